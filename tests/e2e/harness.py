"""Pieces of the end-to-end tests: an installed gateway in a fresh base folder, the two
simulators, and the processes' output kept for the failure report."""

import atexit
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import traceback


def set_ini_key(path, section, key, value):
    """Changes one existing key of an INI file in place, as a site engineer would by hand."""
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    current, done = None, False
    for i, line in enumerate(lines):
        s = line.strip()
        if s.startswith("["):
            current = s[1:-1]
        elif current == section and s.split("=", 1)[0].strip() == key:
            lines[i] = "%s = %s\n" % (key, value)
            done = True
    assert done, (section, key)
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


_started = []


@atexit.register
def _kill_leftovers():
    """A case that failed half-way leaves no gateway or simulator running after the test."""
    for p in _started:
        p.kill()


class Process:
    """A child process whose output lines are collected (and kept in a log file)."""

    def __init__(self, name, argv, log_dir, env=None, cwd=None):
        self.name = name
        self.lines = []
        self._cond = threading.Condition()
        self.log_path = os.path.join(log_dir, name + ".out")
        self._log = open(self.log_path, "w")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env, cwd=cwd, text=True,
                                     errors="replace")
        _started.append(self)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._log.write(line)
            self._log.flush()
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_line(self, pattern, timeout=20):
        """The first match of `pattern` in the output; fails after `timeout`."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError("%s never printed %r; output: %s" % (self.name, pattern, self.lines[-20:]))
                self._cond.wait(min(left, 0.2))

    def stop(self, sig=signal.SIGTERM, timeout=15):
        """Sends `sig` and waits for the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
            raise AssertionError("%s did not end within %s s after signal %s" % (self.name, timeout, sig))
        self._reader.join(timeout=5)
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Site:
    """A fresh base folder made by installing the build."""

    def __init__(self, build_dir, cmake, root):
        self.root = root
        self.base = os.path.join(root, "base")
        subprocess.run([cmake, "--install", build_dir, "--prefix", self.base], check=True,
                       stdout=subprocess.DEVNULL)
        # The gateway must never reach real port hardware: rs485on always gets the simulated one.
        self.panel_state = os.path.join(root, "panel.state")
        with open(self.panel_state, "w") as f:
            f.write("open_fails = 0\nport.0x304 = 0x0C\nsuperio.1.0xF0 = 0x00\nsuperio.2.0xF0 = 0x00\n")
        self.env = dict(os.environ, QVGENERALIO_SIM=self.panel_state)

    def move_to(self, root):
        """Moves the whole site to `root` (cmake --install turns backslashes in a prefix into '/',
        so a folder name holding one is made by moving an installed site)."""
        os.rename(self.root, root)
        self.root = root
        self.base = os.path.join(root, "base")
        self.panel_state = os.path.join(root, "panel.state")
        self.env = dict(self.env, QVGENERALIO_SIM=self.panel_state)

    @property
    def config_path(self):
        return os.path.join(self.base, "conf", "config.ini")

    @property
    def db_path(self):
        return os.path.join(self.base, "bin", "data.db")

    def log_lines(self, name):
        path = os.path.join(self.base, "log", name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\n") for l in f]

    def config(self):
        values, section = {}, None
        with open(self.config_path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                if line.startswith("["):
                    section = line[1:-1]
                    continue
                key, _, value = line.partition("=")
                value = value.strip()
                if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
                    value = value[1:-1]
                values[(section, key.strip())] = value
        return values

    def set_config(self, section, key, value):
        """Changes one existing key of the file (by hand, as a site engineer would)."""
        set_ini_key(self.config_path, section, key, value)

    def query(self, sql, params=()):
        db = sqlite3.connect(self.db_path, timeout=10)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()

    def execute(self, sql, params=()):
        db = sqlite3.connect(self.db_path, timeout=10)
        try:
            db.execute(sql, params)
            db.commit()
        finally:
            db.close()

    def gateway(self, log_dir, args=("--headless",)):
        return Process("tankgate", [os.path.join(self.base, "tankgate")] + list(args), log_dir, env=self.env)


def parse_args(argv):
    """--build DIR --tools DIR --cmake PATH"""
    opts = {}
    it = iter(argv)
    for a in it:
        opts[a.lstrip("-")] = next(it)
    return opts


def report_failure(tmp, exc):
    print("FAILED: %s" % exc)
    for name in sorted(os.listdir(tmp)):
        if name.endswith(".out"):
            print("---- %s (last lines)" % name)
            with open(os.path.join(tmp, name), errors="replace") as f:
                for line in f.readlines()[-25:]:
                    print("  " + line.rstrip())
    err = os.path.join(tmp, "base", "log", "error.log")
    if os.path.exists(err):
        print("---- error.log (last lines)")
        with open(err, errors="replace") as f:
            for line in f.readlines()[-25:]:
                print("  " + line.rstrip())


# ---- the two simulators ----------------------------------------------------------------------

def start_cloud(tools, log_dir, *extra):
    """cloud-sim on free ports: (process, coap port, https base, CA file)."""
    cloud = Process("cloud-sim", [os.path.join(tools, "cloud-sim"), "--coap-port", "0", "--https-port", "0",
                                  "--cert-dir", os.path.join(log_dir, "certs")] + list(extra), log_dir)
    coap_port = cloud.wait_line(r"^coap: 127\.0\.0\.1:(\d+)").group(1)
    https_base = cloud.wait_line(r"^https: (https://\S+)").group(1)
    ca_file = cloud.wait_line(r"^ca: (\S+)").group(1)
    return cloud, coap_port, https_base, ca_file


def start_concentrator(tools, log_dir, *extra):
    """concentrator-sim on a new pty, reached through a link of its own in `log_dir`:
    (process, link path). The gateway is given the link, never the /dev/pts name: the
    simulator removes the link before its pty goes away, so a gateway that reopens its port
    after the simulator ended finds nothing, not another test's new pty of the same number."""
    link = os.path.join(log_dir, "concentrator.tty")
    conc = Process("concentrator-sim", [os.path.join(tools, "concentrator-sim"), "--link", link] + list(extra),
                   log_dir)
    conc.wait_line(r"^link: ")
    return conc, link


def point_at_peers(site, serial_port, coap_port, https_base, ca_file):
    site.set_config("SERVER", "serial_port", serial_port)
    site.set_config("CLOUD", "coap_host", "127.0.0.1")
    site.set_config("CLOUD", "coap_port", coap_port)
    site.set_config("CLOUD", "https_base", https_base)
    site.set_config("CLOUD", "ca_file", ca_file)


def answered_reports(report):
    """Real-time reports the gateway answered, from the concentrator's report:
    {(product id, report counter): time of the reply, seconds since the epoch}."""
    out = {}
    for pid, gauge in report["gauges"].items():
        for r in gauge["reports"]:
            if r["uri"] == "o2" and r["code"] in ("2.04", "2.05"):
                out[(pid, r["cnt"])] = report["started"] + r["t"] + r.get("latency", 0)
    return out


def forwarded_key(frame):
    """(product id, report counter) of a forwarded real-time frame ("05"), or None."""
    if len(frame) < 8 + 19 or frame[4] != 0xB2 or frame[5:7] != b"05":
        return None
    number = int.from_bytes(frame[8:12], "big")
    cnt = int.from_bytes(frame[8 + 17:8 + 19], "big")
    return ("20%d" % number, cnt)


def stored_reports(site):
    """{(product id, report counter): rows} of his_data."""
    out = {}
    for pid, cnt in site.query("SELECT product_id, cnt FROM his_data"):
        out[(pid, cnt)] = out.get((pid, cnt), 0) + 1
    return out


def process_sample(pid):
    """(resident set in kB, threads, open descriptors) of a running process, from /proc."""
    rss = threads = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads, len(os.listdir("/proc/%d/fd" % pid))


SKIP = 77  # the tests' SKIP_RETURN_CODE


class Skipped(Exception):
    """A case that cannot run on this machine; the reason is printed."""


def run_cases(cases, prefix="tankgate-e2e-"):
    """Runs each case (a function of a fresh temporary folder), printing a line per case and the
    counts; a failed case's report includes the processes' output kept in its folder. Returns the
    exit code: 1 when a case failed, SKIP when every case was skipped, 0 otherwise."""
    passed = failed = skipped = 0
    for case in cases:
        with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
            try:
                case(tmp)
                passed += 1
                print("ok   %s" % case.__name__)
            except Skipped as why:
                skipped += 1
                print("skip %s: %s" % (case.__name__, why))
            except Exception as exc:  # noqa: BLE001
                failed += 1
                print("FAIL %s" % case.__name__)
                traceback.print_exc()
                report_failure(tmp, exc)
                if os.environ.get("TANKGATE_E2E_KEEP"):
                    import shutil as _sh
                    _sh.copytree(tmp, os.environ["TANKGATE_E2E_KEEP"], dirs_exist_ok=True, ignore_dangling_symlinks=True)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return SKIP if skipped and not passed else 0
