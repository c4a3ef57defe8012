#!/usr/bin/python3
"""concentrator-sim's Poisson arrivals (--arrival-rate) and its port drop (--drop), against a
small scripted gateway on its pty. Usage: TOOLS_DIR."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

TOOLS = sys.argv[1]
sys.path.insert(0, os.path.join(TOOLS, "sim"))
import frames as fr  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def start(*extra):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(TOOLS, "concentrator-sim")]
                            + list(extra), stdout=subprocess.PIPE, text=True)
    first = proc.stdout.readline().strip()
    check(first.startswith("pty: /dev/"), "first line names the pty: %r" % first)
    return proc, first[5:]


def open_port(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def reports_in(buf):
    """The whole 48-byte real-time reports at the start of `buf`, and the rest."""
    out = []
    while len(buf) >= 48 and buf[:2] == b"\x40\x02" and buf[4:8] == b"\xb2o2\xff":
        out.append(buf[:48])
        buf = buf[48:]
    return out, buf


def reply_tail(frame):
    return frame[2:4] + b"\xff" + frame[8:12]


def case_poisson_arrivals(tmp):
    """Reports come without waiting for replies, several in one read; replies given out of
    order (and a 2.05 followed by a 2.04 in one write) are matched by message id and product
    id; the report left unanswered is counted as such."""
    report_path = os.path.join(tmp, "poisson.json")
    proc, path = start("--gauges", "4", "--arrival-rate", "25", "--duration", "4",
                       "--wait-open", "5", "--seed", "3", "--reply-timeout", "1",
                       "--summary-every", "0", "--report", report_path)
    fd = open_port(path)
    buf, seen, reads, unanswered, config_given = b"", [], [], None, False
    while proc.poll() is None:
        time.sleep(0.1)  # slow polls: reports pile up between reads
        try:
            buf += os.read(fd, 65536)
        except (BlockingIOError, OSError):
            pass
        if buf[:2] == b"D2" and len(buf) >= 20:
            buf = buf[20:]
        frames, buf = reports_in(buf)
        if not frames:
            continue
        reads.append(len(frames))
        seen += frames
        replies = []
        for frame in reversed(frames):
            if unanswered is None and len(seen) >= 5:
                unanswered = frame
                continue
            if not config_given and len(frames) >= 2:
                config_given = True
                replies.append(b"\x60\x45" + reply_tail(frame) + b"k0\0\0" + struct.pack(">H", 45))
            else:
                replies.append(b"\x60\x44" + reply_tail(frame))
        os.write(fd, b"".join(replies))
    os.close(fd)
    check(proc.returncode == 0, "exit code 0 after --duration, got %s" % proc.returncode)
    check(max(reads or [0]) >= 2, "several reports in one read: %s" % reads)
    check(len(seen) >= 40, "about 25 reports a second for 3.5 s: %d" % len(seen))
    with open(report_path) as f:
        report = json.load(f)
    c = report["counters"]
    check(c["o2_sent"] == len(seen), "o2_sent %d, %d seen" % (c["o2_sent"], len(seen)))
    check(c["put_sent"] == 0 and c["config_confirmed"] == 0, "only real-time reports: %s" % c)
    check(c["late_replies"] == 0 and c["bad_replies"] == 0 and c["wrong_code"] == 0,
          "every reply matched its request: %s" % c)
    check(c["no_reply"] == 1 and report["replies"].get("none") == 1, "one unanswered: %s" % c)
    check(report["replies"].get("2.05") == 1, "the 2.05 counted: %s" % report["replies"])
    sent = {(fr.decode_realtime(f[8:])["product_id"], struct.unpack(">H", f[2:4])[0]):
            fr.decode_realtime(f[8:])["cnt"] for f in seen}
    listed = {(pid, r["mid"]): r for pid, g in report["gauges"].items() for r in g["reports"]}
    check(set(listed) == set(sent), "every report listed once")
    for key, r in listed.items():
        check(r["cnt"] == sent[key], "counter of %s listed as sent" % (key,))
        if unanswered is not None and key == (fr.decode_realtime(unanswered[8:])["product_id"],
                                              struct.unpack(">H", unanswered[2:4])[0]):
            check(r["code"] is None and not r["ok"], "the unanswered one: %s" % r)
        else:
            check(r["code"] in ("2.04", "2.05") and r["ok"] and r["latency"] >= 0,
                  "answered and ok: %s" % r)
    order = [fr.decode_realtime(f[8:])["product_id"] for f in seen]
    check(order[:8] == order[:4] * 2 and len(set(order[:4])) == 4, "gauges take turns: %s" % order[:8])


def case_port_drop(tmp):
    """--drop closes the pty and removes the link; a new pty appears behind the same link and
    reporting goes on once the peer has opened it."""
    report_path = os.path.join(tmp, "drop.json")
    link = os.path.join(tmp, "concentrator.tty")
    proc, _ = start("--gauges", "1", "--interval", "0.4", "--link", link, "--drop", "1.5:1.5",
                    "--duration", "6", "--wait-open", "5", "--params", "none",
                    "--summary-every", "0", "--report", report_path)
    deadline = time.time() + 5
    while not os.path.islink(link) and time.time() < deadline:
        time.sleep(0.05)
    fd, buf, opens, link_gone = open_port(link), b"", 1, False
    while proc.poll() is None:
        time.sleep(0.05)
        if fd is None:
            if not os.path.lexists(link):
                link_gone = True
            elif link_gone:
                fd, buf, opens = open_port(link), b"", opens + 1
            continue
        try:
            data = os.read(fd, 4096)
        except BlockingIOError:
            continue
        except OSError:  # EIO: the other side went away
            data = b""
        if not data:
            os.close(fd)
            fd = None
            continue
        buf += data
        if buf[:2] == b"D2" and len(buf) >= 20:
            buf = buf[20:]
        frames, buf = reports_in(buf)
        os.write(fd, b"".join(b"\x60\x44" + reply_tail(f) for f in frames))
    if fd is not None:
        os.close(fd)
    check(proc.returncode == 0, "exit code 0 after --duration, got %s" % proc.returncode)
    check(link_gone and opens == 2, "link gone during the drop, opened twice: %s %d" % (link_gone, opens))
    check(not os.path.lexists(link), "link removed at exit")
    with open(report_path) as f:
        report = json.load(f)
    check(report["counters"]["port_drops"] == 1, "one drop: %s" % report["counters"])
    times = [r["t"] for g in report["gauges"].values() for r in g["reports"] if r["code"] == "2.04"]
    check(any(t < 1.5 for t in times) and any(t > 3.0 for t in times),
          "answered before and after the drop: %s" % times)


def case_pressure_rise(tmp):
    """A pressure_rise event raises one gauge's pressure at its rate from its start value; the
    other gauge keeps its own walk."""
    scenario = os.path.join(tmp, "rise.json")
    with open(scenario, "w") as f:
        # 8640 MPa a day is 0.1 MPa a second: plain to see over a few reports.
        json.dump({"events": [{"kind": "pressure_rise", "gauges": [0], "at": 0, "rate": 8640,
                               "from": 0.2}]}, f)
    report_path = os.path.join(tmp, "report.json")
    proc, path = start("--gauges", "2", "--interval", "0.5", "--wait-open", "5", "--seed", "3",
                       "--duration", "3", "--scenario", scenario, "--report", report_path,
                       "--params", "none")
    fd = open_port(path)
    buf = b""
    while proc.poll() is None:
        time.sleep(0.05)
        try:
            buf += os.read(fd, 4096)
        except (BlockingIOError, OSError):
            pass
        if buf[:2] == b"D2" and len(buf) >= 20:
            buf = buf[20:]
        frames, buf = reports_in(buf)
        try:
            os.write(fd, b"".join(b"\x60\x44" + reply_tail(f) for f in frames))
        except OSError:
            break  # the simulator has ended and closed its side
    proc.wait()
    os.close(fd)
    check(proc.returncode == 0, "exit code 0 after --duration, got %s" % proc.returncode)
    with open(report_path) as f:
        report = json.load(f)
    rising, other = [[(r["t"], r["values"]["pressure"]) for r in g["reports"] if r["uri"] == "o2"]
                     for g in sorted(report["gauges"].values(), key=lambda g: g["index"])]
    check(len(rising) >= 4, "reports of the rising gauge: %s" % rising)
    # Thousandths of MPa: 200 at the start, then 100 more each second (noise 2 thousandths).
    t0 = rising[0][0]
    check(all(abs(p - (200 + 100 * (t - t0))) < 30 for t, p in rising), "rise at its rate: %s" % rising)
    check(all(p < 600 for _, p in other), "the other gauge does not rise: %s" % other)


def case_burst(tmp):
    """--burst: each arrival is N reports in one write, the gauges in turn; every one is matched
    to its reply and listed. Refused without --arrival-rate."""
    refused = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "concentrator-sim"),
                              "--burst", "3", "--duration", "0.5"], capture_output=True, text=True)
    check(refused.returncode == 1 and "--burst" in refused.stdout,
          "--burst without --arrival-rate refused: %s %r" % (refused.returncode, refused.stdout))
    report_path = os.path.join(tmp, "burst.json")
    proc, path = start("--gauges", "7", "--arrival-rate", "4", "--burst", "5", "--duration", "3",
                       "--wait-open", "5", "--seed", "5", "--reply-timeout", "1",
                       "--summary-every", "0", "--report", report_path)
    fd = open_port(path)
    buf, seen, reads = b"", [], []
    while proc.poll() is None:
        time.sleep(0.01)
        try:
            buf += os.read(fd, 65536)
        except (BlockingIOError, OSError):
            pass
        if buf[:2] == b"D2" and len(buf) >= 20:
            buf = buf[20:]
        frames, buf = reports_in(buf)
        if not frames:
            continue
        reads.append(len(frames))
        seen += frames
        os.write(fd, b"".join(b"\x60\x44" + reply_tail(f) for f in frames))
    os.close(fd)
    check(proc.returncode == 0, "exit code 0 after --duration, got %s" % proc.returncode)
    check(len(seen) >= 25 and all(n % 5 == 0 for n in reads),
          "whole bursts of 5 in each read: %s" % reads)
    with open(report_path) as f:
        report = json.load(f)
    c = report["counters"]
    check(c["o2_sent"] == len(seen) and c["bursts_sent"] * 5 == len(seen),
          "%d reports in %d bursts, %d seen" % (c["o2_sent"], c["bursts_sent"], len(seen)))
    check(c["late_replies"] == 0 and c["bad_replies"] == 0 and c["no_reply"] == 0,
          "every reply matched its request: %s" % c)
    listed = [r for g in report["gauges"].values() for r in g["reports"]]
    check(len(listed) == len(seen) and all(r["code"] == "2.04" and r["ok"] for r in listed),
          "every report listed as answered: %d listed" % len(listed))
    order = [fr.decode_realtime(f[8:])["product_id"] for f in seen]
    check(len(set(order[:7])) == 7 and order[7:14] == order[:7],
          "gauges take turns across bursts: %s" % order[:14])


def main():
    for case in (case_poisson_arrivals, case_port_drop, case_pressure_rise, case_burst):
        with tempfile.TemporaryDirectory(prefix="csim-modes-") as tmp:
            case(tmp)
    print("concentrator-sim modes: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
