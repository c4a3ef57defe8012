"""Simulated power cuts of the installed headless gateway between the two simulators.

The gateway runs with the durability layer (powercut/durability_layer.c) preloaded, which keeps
what a power cut would leave of the base folder (only what fsync/fdatasync made durable) and, at a
chosen event, writes that as a folder and kills the gateway. The test then puts that folder in
place of the base folder, starts the gateway on it as usual (with the cloud back and a new
concentrator on the line) and counts, at every crash point:
  lost         answered reports (the concentrator got their reply) missing from his_data
  twice        reports stored more than once
  undelivered  answered reports the cloud never acknowledged (a re-sent duplicate is fine)
and checks that PRAGMA integrity_check says ok and config.ini has every section and key.

"Answered" is counted exactly: the layer counts the bytes the gateway wrote to the serial line
until the cut (and lets no write to it begin after), the concentrator reads everything waiting on
the line before it writes its report (a pty's master hands over what the slave's finished writes
put there), and a crash point whose concentrator read other than those bytes, or met a reply it
could not match, fails. So a reply that went out before its report was durable is a lost report
at every crash point between the reply and the sync, whatever the timing of the run.

Two sites, each traced once without a crash to learn its events:
  fresh  a new install; the cloud silent from the start, so frames wait for their reply and are
         kept for re-sending; covers the first start (journal and WAL creation, config.ini
         rewrites), the first passes and the keeping of unacknowledged frames;
  warm   a site that ran before and was killed with a reading journal, a WAL and unsent frames
         left behind; the cloud answers; covers the start's checkpoint of the WAL, the journal's
         replay and the re-send of the kept frames.
Crash points are chosen by event kind ("<op> <path> <thread>", see the layer) so that every kind
is covered, each kind at ordinals spread over its events in the trace; they run in parallel.

Usage: powercut_test.py --build DIR --cmake PATH --tools DIR --layer SO [--jobs N] [--points N]
  [--point 'SCENARIO:KIND#N'] [--keep DIR]
One crash point alone, for debugging (the table prints each failing point in this form):
  powercut_test.py ... --point 'fresh:dirsync bin handleData#2' --keep /tmp/cut
or by the number of the event of any kind (each failing point's number is printed too, but the
numbers move a little from run to run): --point fresh:76
(or TANKGATE_POWERCUT_POINT=... in the environment; ctest passes it through), which keeps the
run's folders (live base, durable image, logs, simulator reports) in --keep."""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SKIP, Process, answered_reports, forwarded_key, parse_args, point_at_peers,  # noqa: E402
                     set_ini_key, start_cloud)

OPTS = parse_args(sys.argv[1:])
JOBS = int(OPTS.get("jobs", "8"))
POINTS = int(OPTS.get("points", "220"))
GAUGES = 20
RATE = "20"            # real-time reports a second
RESEND_PERIOD = "1"    # [CLOUD] resend_period_s: the kept frames go out again within seconds
LOG_POINTS = 3         # most points at each kind of event on log/ files
SCENARIOS = {
    # name: (site, cloud-sim arguments of the crash run, seconds of the crash run, share of points)
    "fresh": ("fresh", ("--outage", "0:600"), 4.0, 0.6),
    "warm": ("warm", (), 3.0, 0.4),
}


def concentrator(tools, root, name, first, seed):
    """concentrator-sim on the run's line (`root`/line), gauges numbered from `first`."""
    link = os.path.join(root, "line")
    conc = Process(name, [os.path.join(tools, "concentrator-sim"), "--link", link, "--gauges", str(GAUGES),
                          "--arrival-rate", RATE, "--params", "none", "--wait-open", "30", "--reply-timeout", "60",
                          "--summary-every", "0.25", "--seed", str(seed), "--first-id", "20%d" % (1000000000 + first),
                          "--report", os.path.join(root, name + ".json")], root)
    conc.wait_line(r"^link: ")
    return conc, link


def answered_so_far(conc):
    for line in reversed(conc.lines):
        m = re.search(r"^summary .* answered=(\d+)", line)
        if m:
            return int(m.group(1))
    return 0


def config_shape(path):
    """The sections and keys of an INI file; raises on a line that is not one."""
    shape, section = set(), None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                shape.add((section, None))
                continue
            key, eq, _ = line.partition("=")
            if not eq or section is None:
                raise ValueError("not an INI line: %r" % line)
            shape.add((section, key.strip()))
    return shape


def integrity(bin_dir, scratch):
    """PRAGMA integrity_check on a copy of `bin_dir` (SQLite recovers a WAL or a hot journal
    beside the file on the copy, as the gateway would)."""
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    shutil.copytree(bin_dir, scratch)
    try:
        db = sqlite3.connect(os.path.join(scratch, "data.db"), timeout=10)
        try:
            return ",".join(r[0] for r in db.execute("PRAGMA integrity_check").fetchall())
        finally:
            db.close()
    except sqlite3.Error as exc:
        return "error: %s" % exc


def acknowledged(report_path):
    """(product id, counter) of every forwarded real-time frame the cloud acknowledged."""
    if not os.path.exists(report_path):
        return set()
    with open(report_path) as f:
        frames = json.load(f)["frames"]
    out = set()
    for fr in frames:
        if fr.get("reply") in ("2.04", "2.05"):
            key = forwarded_key(bytes.fromhex(fr["hex"].replace(" ", "")))
            if key:
                out.add(key)
    return out


def answered(report_path):
    with open(report_path) as f:
        return answered_reports(json.load(f))


def line_problems(crashed_note, report_path):
    """Why the concentrator's count of answered reports might not be exact: it read other bytes
    than the gateway had written to the line by the cut, or met a reply it could not match."""
    with open(crashed_note) as f:
        fields = f.read().splitlines()[1].split("\t")
    assert fields[0] == "line", fields
    done, begun = int(fields[1]), int(fields[2])
    with open(report_path) as f:
        counters = json.load(f)["counters"]
    out = []
    if not done <= counters["bytes_in"] <= begun:
        out.append("the concentrator read %d bytes, the gateway had written %d%s to the line by the cut" % (
            counters["bytes_in"], done, "" if begun == done else " (%d begun)" % begun))
    for c in ("late_replies", "bad_replies", "unexpected_frames"):
        if counters[c]:
            out.append("the concentrator counted %d %s" % (counters[c], c.replace("_", " ")))
    return out


class Templates:
    """The installed build (fresh) and a site that ran and was killed (warm), each made once;
    a run's site links the program files and copies the site's own folders."""

    def __init__(self, root):
        self.root = root
        self.certs = os.path.join(root, "certs")
        self.fresh = os.path.join(root, "fresh")
        subprocess.run([OPTS["cmake"], "--install", OPTS["build"], "--prefix", self.fresh], check=True,
                       stdout=subprocess.DEVNULL)
        self.shape = config_shape(os.path.join(self.fresh, "conf", "config.ini"))
        self.warm = os.path.join(root, "warm")
        self._make_warm()

    def site(self, which, root):
        """A base folder for one run in `root`/base, and the environment to run the gateway."""
        base = os.path.join(root, "base")
        src = self.fresh if which == "fresh" else self.warm
        subprocess.run(["cp", "-al", src, base], check=True)
        for own in ("conf", "bin", "log"):
            if os.path.isdir(os.path.join(src, own)):
                shutil.rmtree(os.path.join(base, own))
                shutil.copytree(os.path.join(src, own), os.path.join(base, own), symlinks=True)
        panel = os.path.join(root, "panel.state")
        with open(panel, "w") as f:
            f.write("open_fails = 0\nport.0x304 = 0x0C\nsuperio.1.0xF0 = 0x00\nsuperio.2.0xF0 = 0x00\n")
        return base, dict(os.environ, QVGENERALIO_SIM=panel)

    def cloud(self, root, name, *extra):
        return start_cloud_named(root, name, self.certs, *extra)

    def _make_warm(self):
        """Three seconds of reports with a silent cloud, then kill -9: the site keeps journal
        entries, a WAL and frames waiting for the cloud."""
        root = os.path.join(self.root, "warm-run")
        os.makedirs(root)
        base, env = self.site("fresh", root)
        cloud, coap, https, ca = self.cloud(root, "cloud", "--outage", "0:600")
        conc, link = concentrator(OPTS["tools"], root, "conc", 9000001, 5)
        set_peers(base, link, coap, https, ca)
        gw = Process("tankgate", [os.path.join(base, "tankgate"), "--headless"], root, env=env)
        deadline = time.monotonic() + 30
        while answered_so_far(conc) < 40 and time.monotonic() < deadline:
            assert gw.proc.poll() is None, "the gateway ended: %s" % gw.lines[-5:]
            time.sleep(0.1)
        time.sleep(2.5)  # past the cloud's 2 s wait: frames are kept for re-sending
        gw.kill()
        conc.stop()
        cloud.stop()
        os.rename(base, self.warm)
        shutil.rmtree(root)


def start_cloud_named(root, name, certs, *extra):
    """cloud-sim with a report of its own; the certificates in `certs` are made by the first one."""
    cloud = Process(name, [os.path.join(OPTS["tools"], "cloud-sim"), "--coap-port", "0", "--https-port", "0",
                           "--cert-dir", certs, "--reuse-certs", "--summary-every", "0",
                           "--report", os.path.join(root, name + ".json")] + list(extra), root)
    coap = cloud.wait_line(r"^coap: 127\.0\.0\.1:(\d+)").group(1)
    https = cloud.wait_line(r"^https: (https://\S+)").group(1)
    ca = cloud.wait_line(r"^ca: (\S+)").group(1)
    return cloud, coap, https, ca


class Base:
    """What point_at_peers needs of a site: set_config on `base`/conf/config.ini."""

    def __init__(self, base):
        self.path = os.path.join(base, "conf", "config.ini")

    def set_config(self, section, key, value):
        set_ini_key(self.path, section, key, value)


def set_peers(base, link, coap, https, ca):
    site = Base(base)
    point_at_peers(site, link, coap, https, ca)
    site.set_config("CLOUD", "resend_period_s", RESEND_PERIOD)


def layer_env(env, base, root, **more):
    env = dict(env, LD_PRELOAD=os.path.abspath(OPTS["layer"]), TANKGATE_POWERCUT_BASE=base,
               TANKGATE_POWERCUT_STORE=os.path.join(root, "store"), TANKGATE_POWERCUT_IMAGE=os.path.join(root, "image"),
               TANKGATE_POWERCUT_LINE=os.path.join(root, "line"))
    env.update(more)
    return env


def trace(templates, scenario, root):
    """The events of one run without a crash: {kind: count}."""
    which, cloud_args, length, _ = SCENARIOS[scenario]
    base, env = templates.site(which, root)
    cloud, coap, https, ca = templates.cloud(root, "cloud", *cloud_args)
    conc, link = concentrator(OPTS["tools"], root, "conc", 1, 11)
    set_peers(base, link, coap, https, ca)
    trace_path = os.path.join(root, "trace")
    gw = Process("tankgate", [os.path.join(base, "tankgate"), "--headless"], root,
                 env=layer_env(env, base, root, TANKGATE_POWERCUT_TRACE=trace_path))
    time.sleep(length)
    gw.kill()
    conc.kill()
    cloud.kill()
    counts = {}
    with open(trace_path) as f:
        for line in f:
            kind = line.rstrip("\n").split("\t", 1)[1]
            counts[kind] = counts.get(kind, 0) + 1
    return counts


def choose(counts, budget):
    """Ordinals per kind: every kind gets its share of `budget` (kinds with fewer events give
    theirs to the others; a log file's kinds take at most LOG_POINTS), spread over the first
    80 % of its events in the trace (a crash run is about as long, so they are reached)."""
    reach = {k: max(1, int(n * 0.8)) for k, n in counts.items()}
    for k in reach:
        if category(k) == "logs":
            reach[k] = min(reach[k], LOG_POINTS)  # the logs' writes are mostly moments in time
    share = {k: 0 for k in counts}
    left = budget
    while left > 0:
        open_kinds = [k for k in counts if share[k] < reach[k]]
        if not open_kinds:
            break
        for k in sorted(open_kinds, key=lambda k: reach[k]):
            if left == 0:
                break
            share[k] += 1
            left -= 1
    points = []
    for k, q in share.items():
        if q == 1:
            ordinals = [1]
        else:
            ordinals = sorted({1 + round(i * (reach[k] - 1) / (q - 1)) for i in range(q)})
        points += [(k, n) for n in ordinals]
    return points


def crash_point(templates, scenario, kind, n, root, index=0):
    """One crash point: the crash run, the durable image in place of the base folder, the next
    start, the counts. Returns a result dict. The gauges of run `index` are its own (product
    ids from 1 + 100 * index), so that reports reaching another run's gateway are told apart."""
    gauge0 = 1 + 100 * index
    which, cloud_args, length, _ = SCENARIOS[scenario]
    res = {"scenario": scenario, "kind": kind, "n": n, "lost": 0, "twice": 0, "undelivered": 0, "problems": []}
    procs = []
    try:
        base, env = templates.site(which, root)
        cloud, coap, https, ca = templates.cloud(root, "cloud-1", *cloud_args)
        procs.append(cloud)
        conc, link = concentrator(OPTS["tools"], root, "conc-1", gauge0, 11)
        procs.append(conc)
        set_peers(base, link, coap, https, ca)
        gw = Process("tankgate-1", [os.path.join(base, "tankgate"), "--headless"], root,
                     env=layer_env(env, base, root, TANKGATE_POWERCUT_AT="%s#%d" % (kind, n) if kind else str(n)))
        procs.append(gw)
        try:
            gw.proc.wait(timeout=length * 2 + 5)
        except subprocess.TimeoutExpired:
            pass
        crashed = os.path.join(root, "store", "crashed")
        if gw.proc.poll() != -signal.SIGKILL or not os.path.exists(crashed):
            gw.kill()
            res["reached"] = False
            return res
        res["reached"] = True
        with open(crashed) as f:
            res["event"] = int(f.read().split("\t", 1)[0])
        assert conc.stop(timeout=20) == 0, "concentrator-sim failed"
        assert cloud.stop() == 0, "cloud-sim failed"
        res["problems"] += line_problems(crashed, os.path.join(root, "conc-1.json"))

        # The power cut: only the durable image is left.
        os.rename(base, base + ".live")
        os.rename(os.path.join(root, "image"), base)
        try:
            if config_shape(os.path.join(base, "conf", "config.ini")) != templates.shape:
                res["problems"].append("config.ini lacks sections or keys")
        except (OSError, ValueError, UnicodeDecodeError) as exc:
            res["problems"].append("config.ini: %s" % exc)
        check = integrity(os.path.join(base, "bin"), os.path.join(root, "check"))
        if check != "ok":
            res["problems"].append("integrity_check after the cut: %s" % check[:200])

        # The next start, with the cloud back.
        cloud2, coap2, https2, ca2 = templates.cloud(root, "cloud-2")
        procs.append(cloud2)
        conc2, link2 = concentrator(OPTS["tools"], root, "conc-2", gauge0 + GAUGES, 12)
        procs.append(conc2)
        try:
            set_peers(base, link2, coap2, https2, ca2)
        except (OSError, AssertionError, UnicodeDecodeError) as exc:
            res["problems"].append("config.ini cannot be pointed at the peers: %s" % exc)
            return res
        gw2 = Process("tankgate-2", [os.path.join(base, "tankgate"), "--headless"], root, env=env)
        procs.append(gw2)
        before = answered(os.path.join(root, "conc-1.json"))
        acked_before = acknowledged(os.path.join(root, "cloud-1.json"))
        deadline = time.monotonic() + 10
        first = None
        db_path = os.path.join(base, "bin", "data.db")
        while time.monotonic() < deadline:
            if gw2.proc.poll() is not None and "retried" not in res and any(
                    "is in use by another program" in l for l in gw2.lines):
                # Seen once in a few hundred runs: another process briefly holds the new pty's
                # lock. Not a matter of durability: start once more, and say who held it.
                res["retried"] = "the line was locked by %s" % (holders(link2) or "nobody by then")
                time.sleep(0.5)
                gw2 = Process("tankgate-2b", [os.path.join(base, "tankgate"), "--headless"], root, env=env)
                procs.append(gw2)
                continue
            if gw2.proc.poll() is not None:
                res["problems"].append("the next start ended (exit %s): %s" % (gw2.proc.returncode,
                                                                                " | ".join(gw2.lines[-3:])))
                return res
            if first is None and answered_so_far(conc2) > 0:
                first = time.monotonic()
            if first is not None and time.monotonic() - first > 0.5 and drained(db_path, before, acked_before |
                                                                                   acked_live(cloud2)):
                break
            time.sleep(0.2)
        if first is None:
            res["problems"].append("the next start answered no report")
        assert conc2.stop(timeout=20) == 0, "concentrator-sim failed"
        time.sleep(0.5)
        rc = gw2.stop(timeout=20)
        if rc != 0:
            res["problems"].append("the next start's stop: exit %s" % rc)
        assert cloud2.stop() == 0, "cloud-sim failed"

        want = dict(before)
        want.update(answered(os.path.join(root, "conc-2.json")))
        stored = {}
        db = sqlite3.connect(db_path, timeout=10)
        try:
            for pid, cnt in db.execute("SELECT product_id, cnt FROM his_data"):
                stored[(pid, cnt)] = stored.get((pid, cnt), 0) + 1
        finally:
            db.close()
        acked = acknowledged(os.path.join(root, "cloud-1.json")) | acknowledged(os.path.join(root, "cloud-2.json"))
        res["answered"] = len(want)
        lost = sorted(k for k in want if k not in stored)
        res["lost"] = len(lost)
        res["lost_keys"] = lost
        res["lost_examples"] = ["%s/%d%s" % (k[0], k[1], " (before the cut)" if k in before else "") for k in lost[:3]]
        ours = {"20%d" % (1000000000 + gauge0 + i) for i in range(2 * GAUGES)}
        res["foreign"] = sorted(k for k in stored if k[0] not in ours and not k[0].startswith("20100900"))
        res["twice"] = sum(1 for k, c in stored.items() if c > 1)
        res["undelivered_keys"] = sorted(k for k in want if k not in acked)
        res["undelivered"] = len(res["undelivered_keys"])
        check = integrity(os.path.join(base, "bin"), os.path.join(root, "check"))
        if check != "ok":
            res["problems"].append("integrity_check after the next start: %s" % check[:200])
        return res
    except Exception as exc:  # noqa: BLE001
        res["problems"].append("harness: %s" % exc)
        res["trace"] = traceback.format_exc()
        return res
    finally:
        for p in procs:
            p.kill()


def acked_live(cloud):
    """(product id, counter) of the real-time frames a running cloud-sim has acknowledged so far,
    from its output lines."""
    out = set()
    for line in list(cloud.lines):
        m = re.search(r"^coap \S+ POST 05 .*pid=(\d+) .*cnt=(\d+) .*-> 2\.0[45]", line)
        if m:
            out.add((m.group(1), int(m.group(2))))
    return out


def holders(path):
    """The processes that have the file behind `path` open: "pid (name)", comma-separated."""
    try:
        target = os.path.realpath(path)
    except OSError:
        return ""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) == target for fd in fds):
                with open("/proc/%s/comm" % pid) as f:
                    out.append("%s (%s)" % (pid, f.read().strip()))
        except OSError:
            continue
    return ", ".join(out)


def drained(db_path, before, acked):
    """Every report answered before the cut is stored and acknowledged by the cloud."""
    if not all(k in acked for k in before):
        return False
    try:
        db = sqlite3.connect(db_path, timeout=1)
        try:
            stored = set(db.execute("SELECT product_id, cnt FROM his_data").fetchall())
        finally:
            db.close()
    except sqlite3.Error:
        return False
    return all(k in stored for k in before)


def failed(res):
    return bool(res["lost"] or res["twice"] or res["undelivered"] or res["problems"])


def point_name(res):
    return "%s:%s#%d" % (res["scenario"], res["kind"], res["n"]) if res["kind"] else "%s:%d" % (res["scenario"], res["n"])


def category(kind):
    """The group of a kind in the summary, from its path."""
    path = kind.split(" ")[1]
    if path.startswith("conf"):
        return "config.ini"
    if path.startswith("log"):
        return "logs"
    if re.search(r"(^|/)data\.db", path):
        return "SQLite"
    return "journal and other files"  # bin/readings.journal today


def table(results):
    rows = {}
    for r in results:
        key = (r["scenario"], r["kind"])
        row = rows.setdefault(key, {"points": 0, "unreached": 0, "lost": 0, "twice": 0, "undelivered": 0,
                                    "failing": 0})
        if not r.get("reached"):
            row["unreached"] += 1
            continue
        row["points"] += 1
        for c in ("lost", "twice", "undelivered"):
            row[c] += r[c]
        row["failing"] += failed(r)
    width = max(len("%s %s" % k) for k in rows)
    print("%-*s %6s %5s %6s %11s %7s" % (width, "crash point kind", "points", "lost", "twice", "undelivered",
                                          "failing"))
    for key in sorted(rows, key=lambda k: (k[0], category(k[1]), k[1])):
        row = rows[key]
        print("%-*s %6d %5d %6d %11d %7d%s" % (width, "%s %s" % key, row["points"], row["lost"], row["twice"],
                                                row["undelivered"], row["failing"],
                                                "  (%d not reached)" % row["unreached"] if row["unreached"] else ""))
    print()
    groups = {}
    for r in results:
        if r.get("reached"):
            g = groups.setdefault(category(r["kind"]), [0, 0])
            g[0] += 1
            g[1] += failed(r)
    print("points by group: " + ", ".join("%s %d (%d failing)" % (g, n[0], n[1]) for g, n in sorted(groups.items())))


def run_one(templates, spec_text, keep):
    m = re.match(r"^(\w+):(?:(.+)#)?(\d+)$", spec_text)
    assert m and m.group(1) in SCENARIOS, ("a crash point is SCENARIO:KIND#N or SCENARIO:N (the N-th event of "
                                           "any kind), e.g. 'fresh:sync bin/data.db-wal handleData#3'")
    root = keep or tempfile.mkdtemp(prefix="tankgate-powercut-point-")
    os.makedirs(root, exist_ok=True)
    res = crash_point(templates, m.group(1), m.group(2), int(m.group(3)), root)
    print(json.dumps(res, indent=1))
    print("kept in %s" % root)
    return 1 if failed(res) or not res.get("reached") else 0


def main():
    started = time.monotonic()
    single = OPTS.get("point") or os.environ.get("TANKGATE_POWERCUT_POINT")
    with tempfile.TemporaryDirectory(prefix="tankgate-powercut-") as tmp:
        templates = Templates(tmp)
        if single:
            return run_one(templates, single, OPTS.get("keep"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=JOBS) as pool:
            for s in SCENARIOS:
                os.makedirs(os.path.join(tmp, "trace-" + s))
            traced = {s: pool.submit(trace, templates, s, os.path.join(tmp, "trace-" + s)) for s in SCENARIOS}
            counts = {s: f.result() for s, f in traced.items()}
            points = []
            for s, (_, _, _, share) in SCENARIOS.items():
                points += [(s, k, n) for k, n in choose(counts[s], int(POINTS * share))]
            print("%d crash points over %d kinds of event (traced: %s)" % (
                len(points), sum(len(c) for c in counts.values()),
                ", ".join("%s %d events" % (s, sum(c.values())) for s, c in counts.items())), flush=True)
            futures = []
            for i, (s, k, n) in enumerate(points):
                root = os.path.join(tmp, "point-%03d" % i)
                os.makedirs(root)
                futures.append(pool.submit(crash_point, templates, s, k, n, root, i))
            results = [f.result() for f in futures]
        # A report that one run's concentrator had answered by another run's gateway (which then
        # stored it) is no loss of the gateway's: the harness's ptys crossed.
        foreign = set()
        for r in results:
            foreign.update(r.get("foreign", []))
        for r in results:
            crossed = [k for k in r.get("lost_keys", []) if k in foreign]
            r["undelivered"] -= sum(1 for k in r.get("undelivered_keys", []) if k in foreign)
            if crossed:
                r["lost"] -= len(crossed)
                r["crossed"] = len(crossed)
                r["lost_examples"] = [e for e in r["lost_examples"]
                                      if tuple(e.split(" ")[0].split("/")) not in {(p, str(c)) for p, c in crossed}]
        # The folders of points that lost or doubled reports stay in the build's artifacts.
        kept = os.path.join(OPTS["build"], "artifacts", "powercut")
        shutil.rmtree(kept, ignore_errors=True)
        for i, r in enumerate(results):
            if (r["lost"] or r["twice"]) and i < len(futures):
                os.makedirs(kept, exist_ok=True)
                if len(os.listdir(kept)) < 10:
                    dst = os.path.join(kept, "point-%03d" % i)
                    shutil.copytree(os.path.join(tmp, "point-%03d" % i), dst, symlinks=True,
                                    ignore=shutil.ignore_patterns("tankgate", "static", "KTR-5530", "share"))
                    r["kept"] = dst
        table(results)
        reached = [r for r in results if r.get("reached")]
        bad = [r for r in reached if failed(r)]
        print()
        for r in bad:
            print("FAIL %s (event %s): lost %d%s, twice %d, undelivered %d of %d answered%s%s" % (
                point_name(r), r.get("event"), r["lost"], " (%s)" % ", ".join(r["lost_examples"]) if r["lost"] else "",
                r["twice"], r["undelivered"], r.get("answered", 0),
                "; " + "; ".join(r["problems"]) if r["problems"] else "",
                "; kept in %s" % r["kept"] if r.get("kept") else ""))
            if r.get("trace"):
                print(r["trace"])
        for r in results:
            if r.get("crossed") or r.get("foreign"):
                print("note %s: %s" % (point_name(r), "; ".join(
                    x for x in ("%d answered reports stored by another run's gateway" % r["crossed"] if r.get("crossed")
                                else "", "%d reports of another run's gauges stored here" % len(r["foreign"])
                                if r.get("foreign") else "") if x)))
            if r.get("retried"):
                print("note %s: the next start was refused its line and tried again (%s)" % (point_name(r), r["retried"]))
        print("%d crash points reached of %d chosen, %d failing; %d answered reports lost, %d stored twice, "
              "%d never acknowledged by the cloud, in %.0f s" % (
                  len(reached), len(results), len(bad), sum(r["lost"] for r in reached),
                  sum(r["twice"] for r in reached), sum(r["undelivered"] for r in reached),
                  time.monotonic() - started))
        if len(reached) < 200:
            print("FAILED: fewer than 200 crash points reached")
            return 1
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
