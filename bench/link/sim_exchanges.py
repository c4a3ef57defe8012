#!/usr/bin/python3
"""Exchanges per second of the installed gateway with the concentrator simulator, which waits
for each reply (and --reply-gap after it) before it sends the next request, and a fleet large
enough to keep the line busy all the time. Prints a markdown table, one row per frame gap and
reply gap.

  bench/link/sim_exchanges.py --build build [--seconds 20] [--gauges 1000]
"""

import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Process, Site, point_at_peers, start_cloud  # noqa: E402


def run(build, cmake, gap_ms, reply_gap, seconds, gauges):
    with tempfile.TemporaryDirectory(prefix="tankgate-sim-bench-") as tmp:
        site = Site(build, cmake, tmp)
        cloud, coap_port, https_base, ca_file = start_cloud(os.path.join(ROOT, "tools"), tmp)
        report = os.path.join(tmp, "report.json")
        conc = Process("concentrator-sim", [
            os.path.join(ROOT, "tools", "concentrator-sim"), "--gauges", str(gauges), "--interval", "5",
            "--reply-gap", str(reply_gap), "--wait-open", "30", "--report", report, "--seed", "7",
            "--summary-every", "60"], tmp)
        pty = conc.wait_line(r"^pty: (\S+)").group(1)
        point_at_peers(site, pty, coap_port, https_base, ca_file)
        site.set_config("SERVER", "frame_gap_ms", str(gap_ms))
        gateway = site.gateway(tmp)
        conc.wait_line(r"port opened by the peer", timeout=30)
        time.sleep(2)  # start-up: the version report and the first requests
        t0 = time.monotonic()
        time.sleep(seconds)
        conc.stop()
        elapsed = time.monotonic() - t0
        gateway.stop(timeout=20)
        cloud.stop()
        with open(report) as f:
            data = json.load(f)
        # The requests sent in the measured window (from 2 s after the first one).
        reports = [r for g in data["gauges"].values() for r in g["reports"]]
        first = min(r["t"] for r in reports)
        window = [r for r in reports if first + 2 <= r["t"] <= first + 2 + elapsed]
        answered = sum(1 for r in window if r["code"] is not None)
        return answered / elapsed, len(window) - answered


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--gauges", type=int, default=1000)
    a = p.parse_args()
    print("| frame_gap_ms | simulator --reply-gap | exchanges/s | requests without a reply |")
    print("|---|---|---|---|")
    for gap in (30, 100):
        for reply_gap in (0.0, 0.02):
            rate, lost = run(os.path.abspath(a.build), a.cmake, gap, reply_gap, a.seconds, a.gauges)
            print("| %d | %.0f ms | %.1f | %d |" % (gap, reply_gap * 1000, rate, lost), flush=True)


if __name__ == "__main__":
    main()
