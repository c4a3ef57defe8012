#!/usr/bin/python3
"""Real-time reports in bursts against the installed gateway: the concentrator simulator writes
--burst reports in one write at each Poisson arrival, without waiting for replies, so the reader
takes many reports a pass and its passes are cut wherever the bytes stand. Counts every report
the simulator wrote by the reply it got: answered (2.04/2.05), refused by a rule (4.06), none.
Prints a markdown table, one row per run.

  bench/link/burst_alignment.py --build build [--seconds 20] [--arrivals 500] [--burst 8]
"""

import argparse
import collections
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Process, Site, point_at_peers, start_cloud  # noqa: E402


def run(build, cmake, arrivals, burst, seconds, gauges):
    with tempfile.TemporaryDirectory(prefix="tankgate-burst-bench-") as tmp:
        site = Site(build, cmake, tmp)
        cloud, coap_port, https_base, ca_file = start_cloud(os.path.join(ROOT, "tools"), tmp)
        report = os.path.join(tmp, "report.json")
        conc = Process("concentrator-sim", [
            os.path.join(ROOT, "tools", "concentrator-sim"), "--gauges", str(gauges),
            "--arrival-rate", str(arrivals), "--burst", str(burst), "--wait-open", "30",
            "--report", report, "--seed", "7", "--summary-every", "60", "--reply-timeout", "5"], tmp)
        pty = conc.wait_line(r"^pty: (\S+)").group(1)
        point_at_peers(site, pty, coap_port, https_base, ca_file)
        gateway = site.gateway(tmp)
        conc.wait_line(r"port opened by the peer", timeout=30)
        time.sleep(seconds)
        conc.stop()
        gateway.stop(timeout=30)
        cloud.stop()
        if os.environ.get("BURST_KEEP"):
            import shutil
            shutil.copytree(tmp, os.environ["BURST_KEEP"], dirs_exist_ok=True, ignore_dangling_symlinks=True)
        with open(report) as f:
            data = json.load(f)
        with open(os.path.join(site.base, "log", "error.log"), errors="replace") as f:
            notes = collections.Counter()
            for line in f:
                for kind in ("NOT_ACCEPTABLE count:", "the O2 length is not right", "takes no bytes",
                             "data parse error"):
                    if kind in line:
                        notes[kind] += 1
        reports = [r for g in data["gauges"].values() for r in g["reports"] if r["uri"] == "o2"]
        codes = collections.Counter(r["code"] for r in reports)
        return len(reports), codes, notes


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--arrivals", type=float, default=500)
    p.add_argument("--burst", type=int, default=8)
    p.add_argument("--gauges", type=int, default=1000)
    p.add_argument("--runs", type=int, default=1)
    a = p.parse_args()
    print("| reports/s | bursts of | s | reports written | answered 2.04/2.05 | refused 4.06 | no reply | notes |")
    print("|---|---|---|---|---|---|---|---|")
    for _ in range(a.runs):
        n, codes, notes = run(os.path.abspath(a.build), a.cmake, a.arrivals, a.burst, a.seconds, a.gauges)
        answered = sum(v for k, v in codes.items() if k in ("2.04", "2.05"))
        refused = codes.get("4.06", 0)
        print("| %g | %d | %g | %d | %d | %d | %d | %s |" % (
            a.arrivals * a.burst, a.burst, a.seconds, n, answered, refused, codes.get(None, 0),
            ", ".join("%s %d" % kv for kv in sorted(notes.items())) or "none"), flush=True)
        others = {k: v for k, v in codes.items() if k not in ("2.04", "2.05", "4.06", None)}
        if others:
            print("other codes:", others, flush=True)


if __name__ == "__main__":
    main()
