#!/usr/bin/python3
"""How long the installed headless gateway takes to end on SIGTERM when the concentrator has
stopped reading: a pty whose far side writes real-time reports (one every 2 ms) until the
gateway's replies fill the line, or the gateway takes no more reports, and never reads. Prints a markdown table, one row per run: the seconds from the
signal to the exit, the exit code, and the error-log lines about the peer taking no bytes.

  bench/link/silent_peer_stop.py --build build [--runs 3]
"""

import argparse
import os
import pty
import signal
import struct
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Site, point_at_peers, start_cloud  # noqa: E402


def report(mid, gauge):
    payload = struct.pack(">IBBhhhhbbbHddfB", gauge, 0, 0, 1000, 523, 1234, -1625, -3, 0, 12, 77,
                          121.47, 31.23, 12.5, 21)
    return bytes([0x40, 0x02]) + struct.pack(">H", mid) + b"\xb2o2\xff" + payload


def run(build, cmake):
    with tempfile.TemporaryDirectory(prefix="tankgate-silent-peer-") as tmp:
        site = Site(build, cmake, tmp)
        cloud, coap_port, https_base, ca_file = start_cloud(os.path.join(ROOT, "tools"), tmp)
        master, slave = pty.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        point_at_peers(site, os.ttyname(slave), coap_port, https_base, ca_file)
        gateway = site.gateway(tmp)
        time.sleep(3)
        # Reports until the line is full both ways: the replies wait on the pty, never read.
        deadline = time.time() + 60
        mid, blocked_since = 1, None
        while time.time() < deadline:
            try:
                os.write(master, report(mid & 0xFFFF, 123456 + mid % 500))
                mid, blocked_since = mid + 1, None
                time.sleep(0.002)  # one report at a time, each answered on its own
            except BlockingIOError:
                blocked_since = blocked_since or time.time()
                if time.time() - blocked_since > 3:  # the gateway reads no more: stalled for good
                    break
                time.sleep(0.01)
            if any("takes no bytes" in line for line in site.log_lines("error.log")):
                break
        time.sleep(1)
        start = time.monotonic()
        try:
            rc = gateway.stop(sig=signal.SIGTERM, timeout=60)
        except AssertionError:
            rc = "killed after 60 s"
        took = time.monotonic() - start
        cloud.stop()
        stalls = sum(1 for line in site.log_lines("error.log") if "takes no bytes" in line)
        os.close(master)
        os.close(slave)
        return mid - 1, took, rc, stalls


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    print("| reports written | SIGTERM to exit, s | exit code | \"takes no bytes\" lines |")
    print("|---|---|---|---|")
    for _ in range(a.runs):
        n, took, rc, stalls = run(os.path.abspath(a.build), a.cmake)
        print("| %d | %.2f | %s | %d |" % (n, took, rc, stalls), flush=True)


if __name__ == "__main__":
    main()
