#!/usr/bin/python3
"""concentrator-sim against a small scripted gateway on its pty.

The peer reads the line the way the gateway does (every poll takes all waiting bytes as one
frame), answers requests, hands one gauge a configuration in a 2.05 answer, gives the three
orders, and then checks what the simulator sent and reported. Usage: TOOLS_DIR."""

import json
import os
import select
import signal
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


def gateway(fd, seconds, orders):
    """Poll every 0.1 s like the gateway; answer requests; send orders on idle passes."""
    seen = {"frames": [], "merged": [], "acks": [], "config_given": False}
    mid = 0
    end = time.time() + seconds
    while time.time() < end:
        time.sleep(0.1)
        try:
            frame = os.read(fd, 4096)
        except BlockingIOError:
            frame = b""
        if not frame:
            if orders and time.time() > orders[0][0]:
                _, resource, value = orders.pop(0)
                mid += 1
                os.write(fd, fr.build_request(fr.METHOD_PUT, mid, resource,
                                              b"" if value is None else bytes([value])))
            continue
        seen["frames"].append(frame)
        if frame[:2] == b"D2":
            check(len(frame) == 20, "version report has 20 bytes")
            continue
        if frame[:2] == b"\x60\x41":
            seen["acks"].append(frame)
            continue
        try:
            req = fr.parse_request(frame)
        except fr.FrameError:
            seen["merged"].append(frame)
            continue
        tail = frame[2:4] + b"\xff" + req["payload"][:4]
        name = req["resource"]
        if req["method"] == fr.METHOD_POST and name == "o2":
            if len(frame) != 48:
                seen["merged"].append(frame)
                continue
            if not seen["config_given"]:
                seen["config_given"] = True
                reply = b"\x60\x45" + tail + b"k0\0\0" + struct.pack(">H", 45)
            else:
                reply = b"\x60\x44" + tail
        elif req["method"] == fr.METHOD_PUT and name in fr.UPLINK_FIELDS:
            size = fr.uplink_size(name)
            if size is not None and len(req["payload"]) != 4 + size:
                seen["merged"].append(frame)
            reply = b"\x60\x41" + tail
        else:
            reply = b"\x60\x86" + tail
        os.write(fd, reply)
    return seen


def main():
    tmp = tempfile.mkdtemp(prefix="csim-test-")
    report_path = os.path.join(tmp, "report.json")
    proc, path = start("--gauges", "3", "--interval", "1.5", "--wait-open", "5",
                       "--seed", "7", "--summary-every", "1", "--report", report_path,
                       "--self-check-result", "2", "--mode-answer", "auto")
    fd = open_port(path)
    now = time.time()
    orders = [(now + 1.0, "o3", 1), (now + 1.6, "o4", None), (now + 2.2, "o5", 1)]
    seen = gateway(fd, 4.5, orders)
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=10)
    os.close(fd)
    check(proc.returncode == 0, "exit code 0 on SIGTERM, got %s" % proc.returncode)
    check("final " in out, "final summary line printed")
    check("summary " in out, "periodic summary printed")
    check(not seen["merged"], "every read held one whole frame: %s"
          % [f.hex() for f in seen["merged"]])
    check(seen["frames"] and seen["frames"][0][:2] == b"D2", "version report comes first")
    o2 = [f for f in seen["frames"] if f[:1] == b"\x40" and f[4:7] == b"\xb2o2"]
    check(len(o2) >= 6, "real-time reports of 3 gauges every 1.5 s: %d" % len(o2))
    for f in o2:
        v = fr.decode_realtime(f[8:])
        check(v["product_id"] in ("201000000001", "201000000002", "201000000003"),
              "product id %s" % v["product_id"])
        check(-165 <= v["temperature"] <= -150, "LNG temperature %s" % v["temperature"])
        check(0 < v["pressure"] < 1.0 and 0 < v["percent"] < 100, "pressure and level sane")
    puts = [fr.parse_request(f) for f in seen["frames"]
            if f[:2] == b"\x40\x03"]
    check(any(p["resource"] == "p4" for p in puts), "parameter reports sent")
    k0 = [p for p in puts if p["resource"] == "k0"]
    check(len(k0) == 1 and k0[0]["payload"][4:] == struct.pack(">H", 45),
          "configuration k0=45 reported back once: %s" % [p["payload"].hex() for p in k0])
    acks = {a[5] for a in seen["acks"]}
    check(len(seen["acks"]) == 3, "three orders acknowledged: %s"
          % [a.hex() for a in seen["acks"]])
    check(acks == {1, 2}, "ack results: light 1, self-check 2, test mode 1: %s" % acks)
    with open(report_path) as f:
        report = json.load(f)
    c = report["counters"]
    check(c["bad_replies"] == 0 and c["wrong_code"] == 0, "all replies accepted: %s" % c)
    check(c["config_received"] == 1 and c["config_confirmed"] == 1, "config counted")
    check(report["orders"]["o3_on"] == 1 and report["orders"]["o4"] == 1
          and report["orders"]["o5_test"] == 1, "orders counted: %s" % report["orders"])
    check(report["light"] == "on", "light state on")
    answered = [r for g in report["gauges"].values() for r in g["reports"] if r["code"]]
    check(len(answered) >= len(o2), "every report listed with its code")
    check(all(r["ok"] for r in answered), "every answered report ok")

    # An order left unanswered on request, and a reply that echoes the wrong product id.
    proc, path = start("--gauges", "1", "--interval", "0.6", "--wait-open", "5",
                       "--no-ack", "o4", "--duration", "4", "--summary-every", "0",
                       "--report", report_path, "--params", "none")
    fd = open_port(path)
    got, pending, end, sent_order, replied_at = [], b"", time.time() + 5, False, None
    while time.time() < end:
        if not select.select([fd], [], [], 0.1)[0]:
            # The order goes out on an idle pass well after a reply, so the two never arrive
            # at the concentrator as one read.
            if not sent_order and replied_at and time.time() - replied_at > 0.3:
                os.write(fd, fr.build_request(fr.METHOD_PUT, 9, "o4", b""))
                sent_order = True
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        got.append(chunk)
        # Under load the version report and a real-time report may come in one read: look for
        # every complete real-time report in what has arrived.
        pending += chunk
        while True:
            at = pending.find(b"\xb2o2\xff")
            if 0 <= at < 4:  # not the start of a frame
                pending = pending[at + 4:]
                continue
            if at < 0 or len(pending) < at - 4 + 48:
                break
            frame = pending[at - 4:at - 4 + 48]
            pending = pending[at - 4 + 48:]
            os.write(fd, b"\x60\x44" + frame[2:4] + b"\xff" + b"\x00\x00\x00\x00")
            replied_at = time.time()
    proc.wait(timeout=10)
    os.close(fd)
    check(proc.returncode == 0, "exit code 0 after --duration")
    check(not any(f[:2] == b"\x60\x41" for f in got), "o4 not acknowledged with --no-ack o4")
    with open(report_path) as f:
        report = json.load(f)
    check(report["counters"]["bad_replies"] >= 1, "wrong product id in a reply is noticed: %s, read %s"
          % (report["counters"], [g.hex() for g in got]))
    check(report["orders"]["o4"] == 1, "unanswered order still counted")

    print("concentrator-sim: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
