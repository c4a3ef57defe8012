"""The installed gateway's cloud link against cloud-sim's hostile and refusing replies: a
basic-data reply nested 100,000 levels deep, 4.06 refusals of one gauge's frames, and a
configuration entry that cannot be packed in front of one that can."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run_cases, Site, parse_args, point_at_peers, start_cloud, start_concentrator  # noqa: E402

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


def main():
    return run_cases([run], prefix="tankgate-e2e-cloud-")


if __name__ == "__main__":
    sys.exit(main())
