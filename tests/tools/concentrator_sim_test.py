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
GAUGES = ("201000000001", "201000000002", "201000000003")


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


def gateway(fd, orders, done, seen=None, budget=30.0):
    """Poll every 0.1 s like the gateway and answer requests. On idle passes send the orders
    one at a time: the first once the configuration was given, each next one once the one
    before is acknowledged. Runs until done(seen) holds (or `budget` seconds have passed: the
    checks then tell what is missing), however slowly a loaded machine gets there."""
    if seen is None:
        seen = {"frames": [], "merged": [], "acks": [], "config_given": False}
    mid = 0
    end = time.time() + budget
    while not done(seen) and time.time() < end:
        time.sleep(0.1)
        try:
            frame = os.read(fd, 4096)
        except BlockingIOError:
            frame = b""
        if not frame:
            if orders and seen["config_given"] and len(seen["acks"]) == mid:
                resource, value = orders.pop(0)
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

    def realtime(seen):
        return [f for f in seen["frames"] if f[:1] == b"\x40" and f[4:7] == b"\xb2o2"]

    def enough(seen):
        """Every gauge reported twice, the configuration came back, the orders were acked."""
        ids = [fr.decode_realtime(f[8:])["product_id"] for f in realtime(seen)]
        k0 = any(f[:2] == b"\x40\x03" and f[4:7] == b"\xb2k0" for f in seen["frames"])
        return all(ids.count(p) >= 2 for p in GAUGES) and k0 and len(seen["acks"]) == 3

    seen = gateway(fd, [("o3", 1), ("o4", None), ("o5", 1)], enough)
    # Stopped, the simulator still waits for the reply to a request on the line: keep answering
    # until it has ended.
    proc.send_signal(signal.SIGTERM)
    gateway(fd, [], lambda _: proc.poll() is not None, seen)
    out, _ = proc.communicate(timeout=10)
    os.close(fd)
    check(proc.returncode == 0, "exit code 0 on SIGTERM, got %s" % proc.returncode)
    check("final " in out, "final summary line printed")
    check("summary " in out, "periodic summary printed")
    check(not seen["merged"], "every read held one whole frame: %s"
          % [f.hex() for f in seen["merged"]])
    check(seen["frames"] and seen["frames"][0][:2] == b"D2", "version report comes first")
    o2 = realtime(seen)
    ids = [fr.decode_realtime(f[8:])["product_id"] for f in o2]
    check(all(ids.count(p) >= 2 for p in GAUGES) and set(ids) == set(GAUGES),
          "real-time reports of each of the 3 gauges, again and again: %s" % ids)
    for f in o2:
        v = fr.decode_realtime(f[8:])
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
    # Every 1.5 s, the gauges a third of that apart, the first half a second after the start:
    # late on a loaded machine, perhaps, but never early.
    for pid, g in report["gauges"].items():
        times = [r["t"] for r in g["reports"] if r["uri"] == "o2"]
        due = [0.5 + 1.5 * g["index"] / 3 + 1.5 * k for k in range(len(times))]
        check(all(t >= d - 0.002 for t, d in zip(times, due)),
              "gauge %s reports not before they are due: %s, due %s" % (pid, times, due))

    # An order left unanswered on request, and a reply that echoes the wrong product id. The
    # light order sent after it is acknowledged: once its acknowledgement is back, the
    # simulator has read the one before.
    proc, path = start("--gauges", "1", "--interval", "0.6", "--wait-open", "5",
                       "--no-ack", "o4", "--summary-every", "0",
                       "--report", report_path, "--params", "none")
    fd = open_port(path)
    state = {"got": b"", "pending": b"", "orders": [(9, "o4", b""), (10, "o3", b"\x01")],
             "last_write": None}
    light_acked = b"\x60\x41\x00\x0a\xff"

    def serve(done, budget=30.0):
        end = time.time() + budget
        while not done() and time.time() < end:
            if not select.select([fd], [], [], 0.1)[0]:
                # Each order on an idle pass a while after the last write, as a gateway does.
                if state["orders"] and state["last_write"] and time.time() - state["last_write"] > 0.3:
                    mid, resource, payload = state["orders"].pop(0)
                    os.write(fd, fr.build_request(fr.METHOD_PUT, mid, resource, payload))
                    state["last_write"] = time.time()
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            state["got"] += chunk
            # Under load the version report and a real-time report may come in one read: look
            # for every complete real-time report in what has arrived.
            pending = state["pending"] + chunk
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
                state["last_write"] = time.time()
            state["pending"] = pending

    serve(lambda: light_acked in state["got"])
    proc.send_signal(signal.SIGTERM)
    serve(lambda: proc.poll() is not None)
    proc.wait(timeout=10)
    os.close(fd)
    got = state["got"]
    check(proc.returncode == 0, "exit code 0 on SIGTERM, got %s" % proc.returncode)
    check(light_acked in got, "the light order after it acknowledged: read %s" % got.hex())
    check(b"\x60\x41\x00\x09\xff" not in got, "o4 not acknowledged with --no-ack o4")
    with open(report_path) as f:
        report = json.load(f)
    check(report["counters"]["bad_replies"] >= 1, "wrong product id in a reply is noticed: %s, read %s"
          % (report["counters"], got.hex()))
    check(report["orders"]["o4"] == 1 and report["orders"]["o3_on"] == 1,
          "unanswered order still counted: %s" % report["orders"])

    print("concentrator-sim: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
