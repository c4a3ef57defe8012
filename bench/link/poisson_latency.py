#!/usr/bin/python3
"""Reply latency of the installed gateway with the concentrator simulator in Poisson mode: real-time
reports arrive at R a second without waiting for replies, so some reach the gateway back to back
or while it still reads the one before. Latency is the simulator's: from a report's last byte
written to its reply read. Prints a markdown table, one row per rate.

  bench/link/poisson_latency.py --build build [--seconds 60] [--rates 3.3,10,20]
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


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def run(build, cmake, rate, seconds, gauges):
    with tempfile.TemporaryDirectory(prefix="tankgate-poisson-bench-") as tmp:
        site = Site(build, cmake, tmp)
        cloud, coap_port, https_base, ca_file = start_cloud(os.path.join(ROOT, "tools"), tmp)
        report = os.path.join(tmp, "report.json")
        conc = Process("concentrator-sim", [
            os.path.join(ROOT, "tools", "concentrator-sim"), "--gauges", str(gauges),
            "--arrival-rate", str(rate), "--wait-open", "30", "--report", report, "--seed", "7",
            "--summary-every", "60"], tmp)
        pty = conc.wait_line(r"^pty: (\S+)").group(1)
        point_at_peers(site, pty, coap_port, https_base, ca_file)
        gateway = site.gateway(tmp)
        conc.wait_line(r"port opened by the peer", timeout=30)
        time.sleep(seconds)
        conc.stop()
        gateway.stop(timeout=20)
        cloud.stop()
        with open(report) as f:
            data = json.load(f)
        reports = [r for g in data["gauges"].values() for r in g["reports"] if r["uri"] == "o2"]
        reports = [r for r in reports if r["t"] >= 2]  # after the start-up
        lat = [r["latency"] * 1000 for r in reports if r.get("latency") is not None and r["code"] is not None]
        lost = sum(1 for r in reports if r["code"] is None)
        return len(reports), lat, lost


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--gauges", type=int, default=200)
    p.add_argument("--rates", default="3.3,10,20")
    a = p.parse_args()
    print("| arrivals/s | reports | p50 ms | p90 ms | p99 ms | max ms | unanswered |")
    print("|---|---|---|---|---|---|---|")
    for rate in (float(r) for r in a.rates.split(",")):
        n, lat, lost = run(os.path.abspath(a.build), a.cmake, rate, a.seconds, a.gauges)
        print("| %g | %d | %.1f | %.1f | %.1f | %.1f | %d |" % (
            rate, n, percentile(lat, 0.5), percentile(lat, 0.9), percentile(lat, 0.99), max(lat), lost), flush=True)


if __name__ == "__main__":
    main()
