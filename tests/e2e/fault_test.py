"""Faults around the installed headless gateway while 20 gauges report to it as Poisson
arrivals (so reports also come back to back): kill -9 during start-up and reporting, a full
file system, the database held by another program, the serial device gone and back, a cloud
outage, a stop during a cloud outage. In every case no report the gateway answered is missing
from his_data afterwards, and after a stop every forwarded report was acknowledged by the cloud
or is kept in rowdata_send.
Usage: fault_test.py CASE --build DIR --cmake PATH --tools DIR (exit 77: skipped)."""

import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Skipped, run_cases, Process, Site, answered_reports, forwarded_key, parse_args,  # noqa: E402
                     point_at_peers, start_cloud, start_concentrator, stored_reports)

CASE = sys.argv[1]
OPTS = parse_args(sys.argv[2:])
GAUGES = 20
RATE = 4.0  # real-time reports a second, all gauges together
class Run:
    """A site, the two simulators and the gateway between them."""

    def __init__(self, tmp, conc_args=(), cloud_args=()):
        self.tmp = tmp
        self.site = Site(OPTS["build"], OPTS["cmake"], tmp)
        self.cloud, coap_port, https_base, ca_file = start_cloud(OPTS["tools"], tmp, *cloud_args)
        self.report_path = os.path.join(tmp, "concentrator-report.json")
        self.conc, self.link = start_concentrator(
            OPTS["tools"], tmp, "--gauges", str(GAUGES), "--arrival-rate", str(RATE), "--params", "none",
            "--wait-open", "30", "--reply-timeout", "3", "--summary-every", "0.5", "--seed", "11",
            "--report", self.report_path, *conc_args)
        point_at_peers(self.site, self.link, coap_port, https_base, ca_file)
        self.starts = []  # when each gateway was started
        self.gateway = None

    def start_gateway(self):
        self.starts.append(time.time())
        self.answered_at_start = self.answered_so_far()
        self.gateway = Process("tankgate-%d" % len(self.starts), [os.path.join(self.site.base, "tankgate"),
                                                                  "--headless"], self.tmp, env=self.site.env)
        return self.gateway

    def answered_so_far(self):
        for line in reversed(self.conc.lines):
            m = re.search(r"^summary .* answered=(\d+)", line)
            if m:
                return int(m.group(1))
        return 0

    def wait_running(self, timeout=60):
        """Until the gateway started last has answered a report."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.answered_so_far() > self.answered_at_start:
                return
            assert self.gateway.proc.poll() is None, "the gateway ended: %s" % self.gateway.lines[-5:]
            time.sleep(0.1)
        raise AssertionError("the gateway never answered a report")

    def finish(self, killed_runs=False):
        """Ends the run (concentrator first: its last requests still get their answers) and
        checks that every answered report is stored, once. Returns the answered reports.

        With killed_runs, every gateway but the last one was ended by kill -9. The gateway
        answers a real-time report once its record is queued for the database writer, so a
        kill loses what is still queued: the reports a killed gateway answered last. Then the
        check is that the missing ones of a killed gateway all come after the last one of it
        that was stored (the writer keeps the order), and that none of the last gateway's is
        missing."""
        assert self.conc.stop(timeout=20) == 0, "concentrator-sim failed"
        time.sleep(3)
        rc = self.gateway.stop(timeout=30)
        assert rc == 0, "gateway exit code %s" % rc
        assert self.cloud.stop() == 0, "cloud-sim failed"
        answered = self.answered()
        stored = stored_reports(self.site)
        lost = sorted(k for k in answered if k not in stored)
        twice = sorted(k for k, n in stored.items() if n > 1)
        self.queued_at_kill = []
        if killed_runs:
            bounds = self.starts[1:] + [float("inf")]
            for i, end in enumerate(bounds):
                mine = sorted((t, k) for k, t in answered.items() if self.starts[i] <= t < end)
                stored_at = [n for n, (_, k) in enumerate(mine) if k in stored]
                tail = len(mine) - (stored_at[-1] + 1 if stored_at else 0)
                gaps = [k for n, (_, k) in enumerate(mine) if k not in stored and n < len(mine) - tail]
                assert not gaps, "gateway %d: answered reports missing before stored ones: %s" % (i + 1, gaps)
                if i == len(bounds) - 1:
                    assert tail == 0, "the last gateway lost %d answered reports" % tail
                self.queued_at_kill.append(tail)
            lost = []
        assert not lost, "%d of %d answered reports not in his_data: %s" % (len(lost), len(answered), lost[:10])
        assert not twice, "reports stored twice: %s" % twice[:10]
        assert len(answered) >= 40, "too few reports answered to tell: %d" % len(answered)
        return answered

    def answered(self):
        import json
        with open(self.report_path) as f:
            return answered_reports(json.load(f))

    def stop_all(self):
        for p in (self.gateway, self.conc, self.cloud):
            if p is not None:
                p.kill()


def assert_write_episode(site):
    """The gateway saw its writes fail and saw them accepted again (so the fault did happen)."""
    errors = site.log_lines("error.log")
    assert any("database write failed" in l for l in errors), errors[-10:]
    assert any("database accepts writes again" in l for l in site.log_lines("error.log")
               + site.log_lines("data.log")), errors[-10:]


def config_shape(site):
    """The sections and keys of config.ini."""
    return set(site.config())


def case_kill(tmp):
    """kill -9 ten times, at random moments of start-up and of steady reporting: after each the
    database is whole and config.ini has every section and key; after the last start no
    temporary file is left; every answered report is stored but for those a killed gateway had
    not yet written (see Run.finish)."""
    run = Run(tmp)
    shape = config_shape(run.site)
    conf_files = sorted(os.listdir(os.path.dirname(run.site.config_path)))
    rng = random.Random()
    moments = []
    try:
        for i in range(10):
            gw = run.start_gateway()
            if i % 2 == 0:
                delay = rng.uniform(0.0, 1.0)
                moment = "start-up +%.2f s" % delay
            else:
                run.wait_running()
                delay = rng.uniform(1.0, 4.0)
                moment = "reporting +%.2f s" % delay
            time.sleep(delay)
            gw.proc.kill()
            gw.proc.wait()
            moments.append(moment)
            check = run.site.query("PRAGMA integrity_check")
            assert check == [("ok",)], (moment, check)
            assert config_shape(run.site) == shape, (moment, shape ^ config_shape(run.site))
        run.start_gateway()
        run.wait_running()
        time.sleep(5)
        answered = run.finish(killed_runs=True)
    finally:
        run.stop_all()
    assert sorted(os.listdir(os.path.dirname(run.site.config_path))) == conf_files, \
        os.listdir(os.path.dirname(run.site.config_path))
    bin_files = sorted(os.listdir(os.path.dirname(run.site.db_path)))
    assert bin_files == ["data.db", "readings.journal"], bin_files
    print("kill: %d answered reports through 10 kills (%s); answered but still queued at the kills: %s"
          % (len(answered), ", ".join(moments), run.queued_at_kill[:-1]))


def case_full_disk(tmp):
    """The database's file system full for 20 s and back: every answered report stored."""
    if os.geteuid() != 0:
        raise Skipped("a size-limited file system needs root to mount (tmpfs with size=)")
    run = Run(tmp)
    bin_dir = os.path.dirname(run.site.db_path)
    keep = os.path.join(tmp, "data.db.shipped")
    shutil.copy2(run.site.db_path, keep)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=0755", "tankgate-fault", bin_dir],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if mounted.returncode != 0:
        run.stop_all()
        raise Skipped("cannot mount a tmpfs: %s" % mounted.stdout.strip())
    try:
        shutil.copy2(keep, run.site.db_path)
        run.start_gateway()
        run.wait_running()
        time.sleep(8)
        filler = os.path.join(bin_dir, "filler")
        # Unbuffered, so that the last partial write is not retried at the close.
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 65536) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        full_at = time.time()
        time.sleep(20)
        os.remove(filler)
        time.sleep(12)
        answered = run.finish()
        during = sum(1 for t in answered.values() if full_at <= t <= full_at + 20)
        assert during > 0, "no report was answered while the disk was full"
        assert_write_episode(run.site)
        assert run.site.query("PRAGMA integrity_check") == [("ok",)]
    finally:
        run.stop_all()
        subprocess.run(["umount", "-l", bin_dir])
    print("full disk: %d answered reports stored, %d of them answered while the disk was full"
          % (len(answered), during))


def case_locked_db(tmp):
    """Another program holds the database with BEGIN EXCLUSIVE for 20 s: nothing lost."""
    run = Run(tmp)
    try:
        run.start_gateway()
        run.wait_running()
        time.sleep(8)
        held = threading.Event()

        def hold():
            db = sqlite3.connect(run.site.db_path, timeout=30, isolation_level=None)
            db.execute("BEGIN EXCLUSIVE")
            held.set()
            time.sleep(20)
            db.execute("COMMIT")
            db.close()
        holder = threading.Thread(target=hold)
        holder.start()
        assert held.wait(30), "the exclusive lock was never taken"
        locked_at = time.time()
        holder.join()
        time.sleep(12)
        answered = run.finish()
        assert_write_episode(run.site)
    finally:
        run.stop_all()
    during = sum(1 for t in answered.values() if locked_at <= t <= locked_at + 20)
    print("locked database: %d answered reports stored, %d of them answered while it was locked"
          % (len(answered), during))


def case_serial_gone(tmp):
    """The concentrator's device goes away for 10 s and comes back (a new pty behind the same
    path): the gateway reopens it, reporting goes on, nothing answered is lost."""
    run = Run(tmp, conc_args=("--drop", "12:10"))
    try:
        run.start_gateway()
        run.wait_running()
        run.conc.wait_line(r"^port dropped", timeout=40)
        gone = time.time()
        run.conc.wait_line(r"^port opened again by the peer", timeout=60)
        time.sleep(8)
        answered = run.finish()
    finally:
        run.stop_all()
    after = sum(1 for t in answered.values() if t > gone + 10)
    assert after > 0, "nothing answered after the device came back"
    print("serial device gone and back: %d answered reports stored, %d after the device came back"
          % (len(answered), after))


# The stored frames go out again in rounds; after a round that found the cloud silent (and after
# the start) the next one waits [CLOUD] resend_period_s. The outage tests set it short, so the
# periodic round runs in seconds (300 s as shipped).
RESEND_PERIOD = 4


def case_cloud_outage(tmp):
    """The cloud silent for 15 s: the frames it missed wait in rowdata_send and are all sent
    once it answers again (the first live frame answered starts a round, and the rounds of the
    re-send period go on)."""
    run = Run(tmp, cloud_args=("--outage", "8:15"))
    try:
        run.site.set_config("CLOUD", "resend_period_s", str(RESEND_PERIOD))
        run.start_gateway()
        started = time.monotonic()
        run.wait_running()
        time.sleep(max(0.0, started + 20 - time.monotonic()))
        kept = run.site.query("SELECT count(*) FROM rowdata_send")[0][0]
        assert kept > 0, "no frame was kept through the outage"
        deadline = started + 26 + 60
        while time.monotonic() < deadline and run.site.query("SELECT count(*) FROM rowdata_send")[0][0]:
            time.sleep(1)
        answered = run.finish()
        left = run.site.query("SELECT count(*) FROM rowdata_send")[0][0]
        assert left == 0, "%d of %d kept frames still in rowdata_send" % (left, kept)
        # The outage and its drain are one episode of the error log: its start and its counts.
        errors = run.site.log_lines("error.log")
        rounds = [l for l in errors if "stored frames re-sent" in l]
        assert rounds, "the outage's counts were not logged"
        trouble = [l for l in errors if "the cloud link" in l or "no reply from the cloud" in l]
        assert len(trouble) <= 10, trouble
    finally:
        run.stop_all()
    print("cloud outage: %d frames kept and sent after it, %d lines about the cloud, %d answered reports stored"
          % (kept, len(trouble), len(answered)))


def case_cloud_stop(tmp):
    """SIGTERM while the cloud is silent and frames are in flight: every report the gateway
    answered was either acknowledged by the cloud or is in rowdata_send after the stop."""
    import json
    cloud_report = os.path.join(tmp, "cloud-report.json")
    run = Run(tmp, cloud_args=("--outage", "6:600", "--report", cloud_report))
    try:
        run.site.set_config("CLOUD", "resend_period_s", str(RESEND_PERIOD))
        run.start_gateway()
        started = time.monotonic()
        run.wait_running()
        # Into the outage, with frames waiting for their reply when the stop comes.
        time.sleep(max(0.0, started + 12 - time.monotonic()))
        rc = run.gateway.stop(timeout=30)
        assert rc == 0, "gateway exit code %s" % rc
        assert run.conc.stop(timeout=20) == 0, "concentrator-sim failed"
        assert run.cloud.stop() == 0, "cloud-sim failed"
        answered = run.answered()
        with open(cloud_report) as f:
            frames = json.load(f)["frames"]
        acknowledged = set()
        for fr in frames:
            if fr.get("reply") in ("2.04", "2.05"):
                key = forwarded_key(bytes.fromhex(fr["hex"].replace(" ", "")))
                if key:
                    acknowledged.add(key)
        kept = set()
        for (content,) in run.site.query("SELECT content FROM rowdata_send"):
            key = forwarded_key(bytes.fromhex(content))
            if key:
                kept.add(key)
        lost = sorted(k for k in answered if k not in acknowledged and k not in kept)
        assert not lost, "%d of %d forwarded reports neither acknowledged nor kept: %s" % (
            len(lost), len(answered), lost[:10])
        assert kept, "no frame was kept: the stop did not fall into the outage"
        assert acknowledged, "no frame was acknowledged before the outage"
        stored = stored_reports(run.site)
        missing = sorted(k for k in answered if k not in stored)
        assert not missing, "%d answered reports not in his_data: %s" % (len(missing), missing[:10])
    finally:
        run.stop_all()
    print("cloud stop in an outage: %d reports answered, %d acknowledged by the cloud, %d kept in rowdata_send"
          % (len(answered), len(acknowledged & set(answered)), len(kept)))


def case_kill_journal(tmp):
    """kill -9 ten times at random moments while 20 reports a second arrive: with the reading
    journal no answered report is missing afterwards, none is stored twice, and the database is
    whole after every kill. TANKGATE_KILLS and TANKGATE_KILL_RATE change the number of kills and
    the arrival rate for a longer soak (bench/README.md)."""
    kills = int(os.environ.get("TANKGATE_KILLS", "10"))
    rate = os.environ.get("TANKGATE_KILL_RATE", "20")
    run = Run(tmp, conc_args=("--arrival-rate", rate))
    rng = random.Random()
    moments = []
    try:
        for i in range(kills):
            gw = run.start_gateway()
            run.wait_running()
            delay = rng.uniform(0.2, 2.0)
            time.sleep(delay)
            gw.proc.kill()
            gw.proc.wait()
            moments.append("%.2f" % delay)
            check = run.site.query("PRAGMA integrity_check")
            assert check == [("ok",)], (delay, check)
        run.start_gateway()
        run.wait_running()
        time.sleep(3)
        answered = run.finish()
    finally:
        run.stop_all()
    print("kill with the journal: %d answered reports at %s/s through %d kills (at +%s s of reporting), "
          "0 missing, 0 stored twice" % (len(answered), rate, kills, ", ".join(moments)))


def case_stop_locked(tmp):
    """SIGTERM while another program holds the database: the gateway ends at once with exit 0 and
    its last log line says how many answered reports stay in the journal; the next start stores
    every one of them, once."""
    run = Run(tmp, conc_args=("--arrival-rate", "20"))
    try:
        run.start_gateway()
        run.wait_running()
        time.sleep(2)
        held, release = threading.Event(), threading.Event()

        def hold():
            db = sqlite3.connect(run.site.db_path, timeout=30, isolation_level=None)
            db.execute("BEGIN EXCLUSIVE")
            held.set()
            release.wait(60)
            db.execute("COMMIT")
            db.close()
        holder = threading.Thread(target=hold)
        holder.start()
        assert held.wait(30), "the exclusive lock was never taken"
        time.sleep(6)
        answered_before_stop = run.answered_so_far()
        rc = run.gateway.stop(timeout=30)
        assert rc == 0, "gateway exit code %s" % rc
        last = [l for l in run.site.log_lines("error.log") if l.strip()][-1]
        m = re.search(r" - (\d+) answered reports not yet stored stay in the journal .* are stored at the next start$",
                      last)
        assert m and int(m.group(1)) > 0, last
        waiting = int(m.group(1))
        release.set()
        holder.join()
        run.start_gateway()
        run.wait_running()
        time.sleep(3)
        answered = run.finish()
        assert any("stored now" in l for l in run.site.log_lines("error.log")), run.site.log_lines("error.log")[-5:]
    finally:
        run.stop_all()
    print("stop while locked: %d reports waited in the journal at the stop (%d answered by then); "
          "%d answered in all, every one stored once" % (waiting, answered_before_stop, len(answered)))


def case_stop_outage_locked(tmp):
    """SIGTERM with the cloud silent and the database held by another program: the gateway ends
    within 10 s with exit 0 and a last line saying how many answered reports stay in the journal;
    after the next start, with the lock gone and the cloud back, every answered report is stored
    once and every one reached the cloud at least once (duplicates allowed)."""
    import json
    cloud_report = os.path.join(tmp, "cloud-report.json")
    run = Run(tmp, conc_args=("--arrival-rate", "20"), cloud_args=("--outage", "5:25", "--report", cloud_report))
    started = time.monotonic()
    try:
        run.site.set_config("CLOUD", "resend_period_s", str(RESEND_PERIOD))
        run.start_gateway()
        run.wait_running()
        time.sleep(max(0.0, started + 8 - time.monotonic()))  # into the outage
        held, release = threading.Event(), threading.Event()

        def hold():
            db = sqlite3.connect(run.site.db_path, timeout=30, isolation_level=None)
            db.execute("BEGIN EXCLUSIVE")
            held.set()
            release.wait(60)
            db.execute("COMMIT")
            db.close()
        holder = threading.Thread(target=hold)
        holder.start()
        assert held.wait(30), "the exclusive lock was never taken"
        time.sleep(4)
        stop_at = time.monotonic()
        rc = run.gateway.stop(timeout=30)
        took = time.monotonic() - stop_at
        assert rc == 0, "gateway exit code %s" % rc
        assert took <= 10, "the stop took %.1f s" % took
        last = [l for l in run.site.log_lines("error.log") if l.strip()][-1]
        m = re.search(r" - (\d+) answered reports not yet stored stay in the journal .* are stored at the next start$",
                      last)
        assert m and int(m.group(1)) > 0, last
        release.set()
        holder.join()
        run.start_gateway()
        run.wait_running()
        # The cloud is back 30 s after its start; then the re-send rounds empty the outbox.
        time.sleep(max(0.0, started + 30 + 6 * RESEND_PERIOD - time.monotonic()))
        answered = run.finish()
        with open(cloud_report) as f:
            frames = json.load(f)["frames"]
        acknowledged = set()
        for fr in frames:
            if fr.get("reply") in ("2.04", "2.05"):
                key = forwarded_key(bytes.fromhex(fr["hex"].replace(" ", "")))
                if key:
                    acknowledged.add(key)
        never = sorted(k for k in answered if k not in acknowledged)
        assert not never, "%d of %d answered reports never reached the cloud: %s" % (len(never), len(answered), never[:10])
    finally:
        run.stop_all()
    print("stop in an outage with the database held: ended in %.1f s, %s answered reports waited in the journal; "
          "%d answered in all, every one stored once and acknowledged by the cloud" % (took, m.group(1), len(answered)))


def case_kill_silent_cloud(tmp):
    """kill -9 ten times at random moments while 20 reports a second arrive and the cloud is
    silent, then the cloud back: every answered report is stored once and reached the cloud at
    least once (duplicates counted). TANKGATE_KILLS changes the number of kills (bench/README.md)."""
    import json
    kills = int(os.environ.get("TANKGATE_KILLS", "10"))
    outage = int(kills * 3.4 + 10)
    cloud_report = os.path.join(tmp, "cloud-report.json")
    run = Run(tmp, conc_args=("--arrival-rate", "20"),
              cloud_args=("--outage", "0:%d" % outage, "--report", cloud_report))
    started = time.monotonic()
    rng = random.Random()
    try:
        run.site.set_config("CLOUD", "resend_period_s", str(RESEND_PERIOD))
        for _ in range(kills):
            gw = run.start_gateway()
            run.wait_running()
            time.sleep(rng.uniform(0.2, 2.0))
            gw.proc.kill()
            gw.proc.wait()
        run.start_gateway()
        run.wait_running()
        # The cloud back, then the re-send rounds empty the outbox.
        time.sleep(max(3.0, started + outage + 10 * RESEND_PERIOD - time.monotonic()))
        answered = run.finish()
        with open(cloud_report) as f:
            frames = json.load(f)["frames"]
        acknowledged = {}
        for fr in frames:
            if fr.get("reply") in ("2.04", "2.05"):
                key = forwarded_key(bytes.fromhex(fr["hex"].replace(" ", "")))
                if key:
                    acknowledged[key] = acknowledged.get(key, 0) + 1
        never = sorted(k for k in answered if k not in acknowledged)
        assert not never, "%d of %d answered reports never reached the cloud: %s" % (len(never), len(answered), never[:10])
        twice = sum(1 for k in answered if acknowledged[k] > 1)
    finally:
        run.stop_all()
    print("kill with a silent cloud: %d answered reports through %d kills, every one stored once and "
          "acknowledged by the cloud after it came back (%d more than once)" % (len(answered), kills, twice))


BURST = 100         # real-time reports in one write to the line
BURST_RATE = 20     # writes a second: about 2,000 reports a second, more than the writer stores
BURST_FOR = 20      # seconds of bursts before each stop


def case_burst_stop(tmp):
    """A peer writing 100 reports per write, faster than the database writer stores them, for
    20 s; then SIGTERM, and after the next start the same with kill -9. After each next start
    has drained what was waiting, every report answered so far is stored, none twice, and the
    database is whole. Each stretch has a concentrator of its own (the same link, other gauges),
    so the reports answered before a stop are known at the next start; the next start gets a
    peer reporting at an ordinary pace (the gateway does not start without its line)."""
    burst_args = ("--gauges", str(BURST), "--arrival-rate", str(BURST_RATE), "--burst", str(BURST),
                  "--reply-timeout", "5")
    run = Run(tmp, conc_args=burst_args)
    answered, figures, peers, sent = {}, [], [0], [0, 0]

    def next_peer(*args):
        """A new concentrator on the same link, with gauges of its own."""
        peers[0] += 1
        run.report_path = os.path.join(tmp, "concentrator-report-%d.json" % peers[0])
        run.conc = Process("concentrator-sim-%d" % peers[0], [
            os.path.join(OPTS["tools"], "concentrator-sim"), "--link", run.link, "--params", "none",
            "--wait-open", "30", "--summary-every", "0.5", "--seed", str(20 + peers[0]),
            "--first-id", "2010000%05d" % (1000 * peers[0] + 1), "--report", run.report_path] + list(args), tmp)
        run.conc.wait_line(r"^link: ")

    def end_peer():
        import json
        assert run.conc.stop(timeout=20) == 0, "concentrator-sim failed"
        answered.update(run.answered())
        with open(run.report_path) as f:
            counters = json.load(f)["counters"]
        sent[0] += counters["o2_sent"]
        sent[1] += counters["no_reply"]

    def drain(timeout=60):
        """Until every report answered so far is stored, or nothing more is stored for 8 s."""
        deadline, last, still = time.monotonic() + timeout, -1, time.monotonic()
        while time.monotonic() < deadline:
            assert run.gateway.proc.poll() is None, "the gateway ended: %s" % run.gateway.lines[-5:]
            stored = stored_reports(run.site)
            if all(k in stored for k in answered):
                return stored
            if len(stored) != last:
                last, still = len(stored), time.monotonic()
            elif time.monotonic() - still > 8:
                break
            time.sleep(0.5)
        return stored_reports(run.site)

    def check_after(stop, stored, waited):
        lost = sorted(k for k in answered if k not in stored)
        twice = sorted(k for k, n in stored.items() if n > 1)
        check = run.site.query("PRAGMA integrity_check")
        figures.append("%s: %d sent, %d answered in all (%d without a reply), %d waited unstored at the stop, "
                       "%d missing, %d stored twice" % (stop, sent[0], len(answered), sent[1], waited, len(lost),
                                                         len(twice)))
        print(figures[-1], flush=True)
        assert not lost, "after %s: %d of %d answered reports not in his_data: %s" % (
            stop, len(lost), len(answered), lost[:10])
        assert not twice, "after %s: reports stored twice: %s" % (stop, twice[:10])
        assert check == [("ok",)], (stop, check)

    def burst_then(stop):
        """20 s of bursts, then `stop`: the answered reports not yet stored at the stop."""
        run.start_gateway()
        run.wait_running()
        time.sleep(BURST_FOR)
        if stop == "SIGTERM":
            rc = run.gateway.stop(timeout=30)
            assert rc == 0, "gateway exit code %s after SIGTERM" % rc
        else:
            run.gateway.proc.kill()
            run.gateway.proc.wait()
        before = len(answered)
        end_peer()
        assert len(answered) - before >= BURST * BURST_RATE * BURST_FOR // 4, \
            "too few answered to tell: %d" % (len(answered) - before)
        stored = stored_reports(run.site)
        return sum(1 for k in answered if k not in stored)

    def next_start(stop, waited):
        next_peer("--gauges", str(GAUGES), "--arrival-rate", "20")
        run.start_gateway()
        run.wait_running()
        check_after(stop, drain(), waited)
        rc = run.gateway.stop(timeout=30)
        assert rc == 0, "gateway exit code %s after the drain" % rc
        end_peer()

    try:
        next_start("SIGTERM", burst_then("SIGTERM"))
        next_peer(*burst_args)
        next_start("kill -9", burst_then("kill -9"))
        check_after("the end", stored_reports(run.site), 0)
        assert run.cloud.stop() == 0, "cloud-sim failed"
    finally:
        run.stop_all()
    print("burst stop: %s" % "; ".join(figures))


CASES = {"kill": case_kill, "full_disk": case_full_disk, "locked_db": case_locked_db,
         "serial_gone": case_serial_gone, "cloud_outage": case_cloud_outage, "cloud_stop": case_cloud_stop,
         "kill_journal": case_kill_journal, "stop_locked": case_stop_locked,
         "stop_outage_locked": case_stop_outage_locked, "kill_silent_cloud": case_kill_silent_cloud,
         "burst_stop": case_burst_stop}


def main():
    return run_cases([CASES[CASE]], prefix="tankgate-e2e-fault-")


if __name__ == "__main__":
    sys.exit(main())
