"""Soak run of the installed headless gateway between the two simulators (see soak.sh).

Usage: soak.py MINUTES GAUGES BUILD_DIR CMAKE
The concentrator's gauges report every 300 s as Poisson arrivals (GAUGES / 300 a second, so
reports also come back to back). Every 10 s one table row: the gateway's resident set, threads
and open descriptors (from /proc), reports answered so far (the simulator's summary), rows in
his_data, and the age of the newest row (the gateway's backlog shows there, its queues not
being visible from outside). At the end the verdict."""

import json
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import (Site, answered_reports, point_at_peers, process_sample, start_cloud,  # noqa: E402
                     start_concentrator, stored_reports)

REPORT_PERIOD = 300.0   # seconds between two reports of one gauge
SAMPLE_EVERY = 10.0


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q / 100.0 * (len(values) - 1))))]


def answered_so_far(conc):
    for line in reversed(conc.lines):
        m = re.search(r"^summary .* answered=(\d+)", line)
        if m:
            return int(m.group(1))
    return 0


def main(argv):
    minutes, gauges, build, cmake = float(argv[0]), int(argv[1]), argv[2], argv[3]
    tools = os.path.join(build, "tools")
    tmp = tempfile.mkdtemp(prefix="tankgate-soak-")
    print("soak: %g min, %d gauges (%.2f reports/s), site and logs in %s" % (
        minutes, gauges, gauges / REPORT_PERIOD, tmp), flush=True)
    site = Site(build, cmake, os.path.join(tmp, "site"))
    logs = os.path.join(tmp, "logs")
    os.makedirs(logs)
    cloud, coap_port, https_base, ca_file = start_cloud(tools, logs, "--summary-every", "60",
                                                        "--max-frames", "1000")
    report_path = os.path.join(logs, "concentrator-report.json")
    conc, link = start_concentrator(
        tools, logs, "--gauges", str(gauges), "--arrival-rate", "%.6f" % (gauges / REPORT_PERIOD),
        "--wait-open", "60", "--reply-timeout", "5", "--summary-every", "1",
        "--params", "none", "--seed", "1", "--report", report_path)
    point_at_peers(site, link, coap_port, https_base, ca_file)
    gateway = site.gateway(logs)
    pid = gateway.proc.pid

    rows = []
    header = "%8s %9s %8s %6s %9s %9s %10s" % ("t (s)", "RSS (MB)", "threads", "fds", "answered",
                                                 "stored", "newest (s)")
    print(header, flush=True)
    start = time.monotonic()
    end = start + minutes * 60.0
    next_sample = start + SAMPLE_EVERY
    while time.monotonic() < end:
        time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
        if gateway.proc.poll() is not None:
            print("the gateway ended with %s" % gateway.proc.returncode, flush=True)
            break
        if time.monotonic() < next_sample:
            continue
        next_sample += SAMPLE_EVERY
        rss, threads, fds = process_sample(pid)
        answered = answered_so_far(conc)
        stored, newest = site.query("SELECT count(*), max(create_time) FROM his_data")[0]
        age = time.time() - newest if newest else float("nan")
        row = (time.monotonic() - start, rss / 1024.0, threads, fds, answered, stored, age)
        rows.append(row)
        print("%8.0f %9.1f %8d %6d %9d %9d %10.1f" % row, flush=True)

    conc.stop(timeout=30)
    time.sleep(3)  # the last forwards get their answers
    rc = gateway.stop(timeout=60)
    cloud.stop()
    with open(report_path) as f:
        report = json.load(f)
    answered = answered_reports(report)
    stored = stored_reports(site)
    latencies = [r["latency"] for g in report["gauges"].values() for r in g["reports"]
                 if r.get("latency") is not None]
    c = report["counters"]
    lost = [k for k in answered if k not in stored]
    twice = [k for k, n in stored.items() if n > 1]

    verdict = []
    q = len(rows) // 4
    if q >= 1:
        second = sum(r[1] for r in rows[q:2 * q]) / q
        last = sum(r[1] for r in rows[-q:]) / q
        verdict.append(("RSS flat (last quarter %.1f MB within 5 %% of the second %.1f MB)" % (last, second),
                        abs(last - second) <= 0.05 * second))
        # Descriptors come and go with the HTTPS requests: the least number open is the base.
        fd_second, fd_last = min(r[3] for r in rows[q:2 * q]), min(r[3] for r in rows[-q:])
        verdict.append(("no descriptor growth (at least %d open in the last quarter, %d in the second)"
                        % (fd_last, fd_second), fd_last <= fd_second))
    else:
        verdict.append(("at least 4 samples for the RSS and descriptor checks", False))
    verdict.append(("every report answered (%d sent, %d unanswered, %d late replies, %d bad)"
                    % (c["o2_sent"], c["no_reply"], c["late_replies"], c["bad_replies"] + c["wrong_code"]),
                    c["o2_sent"] > 0 and c["no_reply"] == 0 and c["late_replies"] == 0
                    and c["bad_replies"] == 0 and c["wrong_code"] == 0))
    verdict.append(("every answered report stored (%d answered, %d stored rows, %d missing, %d twice)"
                    % (len(answered), sum(stored.values()), len(lost), len(twice)), not lost and not twice))
    verdict.append(("gateway ended cleanly on SIGTERM (exit %s)" % rc, rc == 0))
    print("reply latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d replies)" % (
        1000 * percentile(latencies, 50), 1000 * percentile(latencies, 99),
        1000 * max(latencies or [float("nan")]), len(latencies)))
    for text, ok in verdict:
        print("%s  %s" % ("ok  " if ok else "FAIL", text))
    good = all(ok for _, ok in verdict)
    print("verdict: %s (logs in %s)" % ("PASS" if good else "FAIL", tmp))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
