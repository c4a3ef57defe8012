"""The installed gateway's cloud link against cloud-sim's hostile and refusing replies: a
basic-data reply nested 100,000 levels deep, 4.06 refusals of one gauge's frames, and a
configuration entry that cannot be packed in front of one that can; and the link over a slow,
lossy relay (tools/udp-relay) through an outage: every answered report reaches the cloud, the
backlog drains, and the error log tells the episode in a few lines."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (run_cases, Site, Process, parse_args, point_at_peers, start_cloud,  # noqa: E402
                     start_concentrator, answered_reports)

OPTS = parse_args(sys.argv[1:])
RUN = 35  # seconds of traffic: three report rounds
FIRST = 201000000001
DEEP, CONFIGURED, REFUSED = (str(FIRST + i) for i in range(3))


def scenario(path):
    data = {
        "configs": {CONFIGURED: [
            # "01" packs one unsigned byte: 300 can never go down to the gauge.
            {"cloud_id": 21, "uri": "01", "param": "restart", "val": "300"},
            {"cloud_id": 22, "uri": "k0", "param": "alarm_interval", "val": "60"},
        ]},
        "deep_body": {DEEP: 100000},
        "reject": [{"uri": "05", "product_id": REFUSED}],
        "basic_data": {"default": {"device_name": "TK{num}", "vessel_no": "V{n7}", "vessel_type": 1,
                                   "vessel_diameter": 2400, "nominal_volume": 20000, "media": 0}},
        "last_fill_time": {"default": -86400},
    }
    with open(path, "w") as f:
        json.dump(data, f)


def run(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    scenario(os.path.join(tmp, "cloud.json"))
    cloud, coap_port, https_base, ca_file = start_cloud(
        OPTS["tools"], tmp, "--scenario", os.path.join(tmp, "cloud.json"),
        "--report", os.path.join(tmp, "cloud-report.json"))

    concentrator, link = start_concentrator(
        OPTS["tools"], tmp, "--gauges", "3", "--first-id", str(FIRST), "--interval", "10",
        "--wait-open", "30", "--report", os.path.join(tmp, "concentrator-report.json"), "--seed", "3")

    point_at_peers(site, link, coap_port, https_base, ca_file)
    gateway = site.gateway(tmp)

    deadline = time.monotonic() + RUN
    while time.monotonic() < deadline:
        assert gateway.proc.poll() is None, "the gateway died: exit %s" % gateway.proc.returncode
        time.sleep(0.5)
    assert concentrator.stop() == 0, "concentrator-sim failed"
    time.sleep(3)  # the last forwards get their answers
    rc = gateway.stop(timeout=20)
    assert rc == 0, "gateway exit code %s" % rc
    assert cloud.stop() == 0, "cloud-sim failed"

    with open(os.path.join(tmp, "cloud-report.json")) as f:
        report = json.load(f)
    errors = site.log_lines("error.log")

    # The deep reply was refused at parse time: logged, nothing stored; the others got their data.
    assert any("nested deeper than 64 levels" in l for l in errors), errors[-20:]
    vessels = dict(site.query("SELECT product_id, vessol_no FROM realtime_data"))
    assert vessels.get(DEEP) is None and vessels.get(CONFIGURED), vessels

    # The entry that cannot be packed was closed as failed once; the one behind it went down and
    # the gauge's report closed it.
    entries = dict((c, (s, e)) for c, s, e in site.query(
        "SELECT cloud_id, status, end_time FROM device_config_log WHERE cloud_id IN (21, 22)"))
    assert entries.get(21, (None,))[0] == "7" and entries[21][1], entries
    assert entries.get(22, (None,))[0] == "3", entries
    assert sum("cannot be packed" in l for l in errors) == 1, [l for l in errors if "packed" in l]

    # Refused frames were handled, not kept for re-sending.
    refused = {fr["hex"] for fr in report["frames"]
               if fr.get("resource") == "05" and fr.get("product_id") == REFUSED}
    kept = {r[0] for r in site.query("SELECT content FROM rowdata_send")}
    assert refused, "no frame of the refused gauge reached the cloud"
    assert not (kept & refused), len(kept & refused)
    assert any("refused the frame with code 4.06" in l for l in errors), errors[-20:]
    print("cloud: deep reply refused, %d refused frames handled, failed entry closed" % len(refused))


def forwarded_key(frame):
    """(product id, report counter) of a forwarded real-time frame ("05"), or None."""
    if len(frame) < 8 + 19 or frame[4] != 0xB2 or frame[5:7] != b"05":
        return None
    return ("20%d" % int.from_bytes(frame[8:12], "big"), int.from_bytes(frame[8 + 17:8 + 19], "big"))


def relay(tmp):
    """A 300 ms round trip losing 5 % of the datagrams each way, and the cloud silent from 8 s
    to 18 s: after it, the frames kept in the outage are re-sent until rowdata_send is empty;
    every report the gateway answered reached the cloud; the outage is at most 10 lines."""
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    cloud, coap_port, https_base, ca_file = start_cloud(
        OPTS["tools"], tmp, "--outage", "8:10", "--report", os.path.join(tmp, "cloud-report.json"))
    relay = Process("udp-relay", [os.path.join(OPTS["tools"], "udp-relay"), "--to", "127.0.0.1:" + coap_port,
                                  "--rtt-ms", "300", "--loss", "0.05", "--seed", "5"], tmp)
    relay_port = relay.wait_line(r"listening on 127\.0\.0\.1:(\d+)").group(1)
    concentrator, link = start_concentrator(
        OPTS["tools"], tmp, "--gauges", "20", "--first-id", str(FIRST), "--interval", "2",
        "--wait-open", "30", "--report", os.path.join(tmp, "concentrator-report.json"), "--seed", "4")
    point_at_peers(site, link, relay_port, https_base, ca_file)
    # A round whose every frame is lost waits for the period: a short one, so that frames lost
    # twice on this lossy link (more often on a loaded machine) are tried again within the wait.
    site.set_config("CLOUD", "resend_period_s", "5")
    gateway = site.gateway(tmp)

    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        assert gateway.proc.poll() is None, "the gateway died: exit %s" % gateway.proc.returncode
        time.sleep(0.5)
    assert concentrator.stop() == 0, "concentrator-sim failed"
    deadline = time.monotonic() + 40
    left = None
    while time.monotonic() < deadline:
        left = site.query("SELECT count(*) FROM rowdata_send")[0][0]
        if left == 0:
            break
        time.sleep(0.5)
    rc = gateway.stop(timeout=20)
    assert rc == 0, "gateway exit code %s" % rc
    assert cloud.stop() == 0, "cloud-sim failed"
    assert relay.stop() == 0, "udp-relay failed"
    assert left == 0, "%d frames still in rowdata_send 40 s after the traffic ended" % left

    with open(os.path.join(tmp, "concentrator-report.json")) as f:
        answered = answered_reports(json.load(f))
    with open(os.path.join(tmp, "cloud-report.json")) as f:
        frames = json.load(f)["frames"]
    reached = set()
    for fr in frames:
        if fr.get("reply") in ("2.04", "2.05"):
            key = forwarded_key(bytes.fromhex(fr["hex"].replace(" ", "")))
            if key:
                reached.add(key)
    missing = [k for k in answered if k not in reached]
    assert answered and not missing, "%d of %d answered reports never reached the cloud: %s" % (
        len(missing), len(answered), missing[:5])
    outage = [fr for fr in frames if fr.get("reply") == "outage"]
    assert outage, "no frame met the outage"
    lines = [l for l in site.log_lines("error.log") if "cloud" in l]
    assert len(lines) <= 10, lines
    assert any("the cloud link is in trouble" in l for l in lines), lines
    print("relay: %d answered reports all reached the cloud over 300 ms and 5 %% loss, %d frames met the "
          "outage, %d error-log lines about the cloud" % (len(answered), len(outage), len(lines)))


def main():
    return run_cases([run, relay], prefix="tankgate-e2e-cloud-")


if __name__ == "__main__":
    sys.exit(main())
