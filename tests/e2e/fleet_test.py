"""A fleet of 20 gauges for about a minute: the installed gateway, headless, between the
concentrator simulator on a pty and the cloud simulator on 127.0.0.1, with alarms, configuration
from the cloud and a 20 s cloud outage; then SIGTERM."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run_cases, Site, parse_args, point_at_peers, start_cloud, start_concentrator  # noqa: E402

OPTS = parse_args(sys.argv[1:])
RUN = 60            # seconds of traffic
OUTAGE = (25, 20)   # the cloud is silent from 25 s for 20 s
GAUGES = 20
FIRST = 201000000001
PIDS = [str(FIRST + i) for i in range(GAUGES)]

# Configuration the cloud hands down, by product id: (cloud id, uri, column, value).
CONFIGS = {
    PIDS[2]: [(11, "k0", "alarm_interval", "60")],
    PIDS[3]: [(12, "p4", "pressure_alarm", "0.05,0.7")],
    PIDS[4]: [(13, "t4", "temperature_alarm", "-196,-100"), (14, "s0", "dataup_interval", "20")],
}


def scenario(path):
    data = {
        "configs": {pid: [{"cloud_id": c, "uri": u, "param": p, "val": v} for c, u, p, v in entries]
                    for pid, entries in CONFIGS.items()},
        "basic_data": {"default": {"device_name": "TK{num}", "vessel_no": "V{n7}", "vessel_type": 1,
                                   "vessel_diameter": 2400, "nominal_volume": 20000, "media": 0}},
        "last_fill_time": {"default": -86400},
    }
    with open(path, "w") as f:
        json.dump(data, f)


def voyage_report(site, tmp, language="zh_CN"):
    """The voyage report of the ship, from the command line (beside the working gateway): a PDF
    whose text holds every positioned tank, in the site's language (with language = en no Chinese
    character); its first pages are left in artifacts/."""
    pdf = os.path.join(tmp, "voyage-%s.pdf" % language)
    today = time.strftime("%Y-%m-%d")
    yesterday = time.strftime("%Y-%m-%d", time.localtime(time.time() - 86400))
    done = subprocess.run([os.path.join(site.base, "tankgate"), "--voyage-report", yesterday, today, pdf],
                          env=site.env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stderr.strip() == "", (done.returncode, done.stderr)
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True, check=True).stdout
    for i in range(10):
        assert "TK" + PIDS[i][2:] in text, ("TK" + PIDS[i][2:], text[:2000])
    assert "TK" + PIDS[10][2:] not in text  # not positioned
    if language == "en":
        assert "Voyage holding-time report" in text, text[:2000]
        han = [c for c in text if "\u4e00" <= c <= "\u9fff"]
        assert not han, "".join(han[:40])
    else:
        assert "航次维持时间报告" in text, text[:2000]
    artifacts = os.path.join(OPTS["build"], "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "2", pdf,
                    os.path.join(artifacts, "voyage-report-fleet" + ("-en" if language == "en" else ""))],
                   check=True)
    # The report logs nothing into the site's logs.
    assert not any("voyage" in line for line in site.log_lines("error.log"))


def run(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    # Positions for the first ten gauges, under the names the cloud's basic data gives them.
    for i in range(10):
        pos = "%03d%02d%02d" % (1, i, 2)
        site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) "
                     "VALUES (?, ?, '40', ?, ?, ?)", ("TK" + PIDS[i][2:], pos, pos[:3], pos[3:5], pos[5:]))

    scenario(os.path.join(tmp, "cloud.json"))
    cloud, coap_port, https_base, ca_file = start_cloud(
        OPTS["tools"], tmp, "--scenario", os.path.join(tmp, "cloud.json"), "--outage", "%d:%d" % OUTAGE,
        "--report", os.path.join(tmp, "cloud-report.json"), "--summary-every", "5")
    started = time.monotonic()

    concentrator, link = start_concentrator(
        OPTS["tools"], tmp, "--gauges", str(GAUGES), "--first-id", str(FIRST), "--interval", "15",
        "--scenario", "alarms", "--wait-open", "30", "--report", os.path.join(tmp, "concentrator-report.json"),
        "--summary-every", "5", "--seed", "7")

    point_at_peers(site, link, coap_port, https_base, ca_file)
    gateway = site.gateway(tmp)

    time.sleep(RUN)
    voyage_report(site, tmp)
    assert concentrator.stop() == 0, "concentrator-sim failed"
    time.sleep(3)  # the last forwards get their answers
    rc = gateway.stop(timeout=20)
    assert rc == 0, "gateway exit code %s" % rc
    # The site in English: the report reads the language from the site's file.
    site.set_config("DEFAULT", "language", "en")
    voyage_report(site, tmp, "en")
    assert cloud.stop() == 0, "cloud-sim failed"
    elapsed = time.monotonic() - started

    with open(os.path.join(tmp, "concentrator-report.json")) as f:
        conc = json.load(f)
    with open(os.path.join(tmp, "cloud-report.json")) as f:
        cloud_report = json.load(f)
    machex = site.config()[("DEFAULT", "machex")]

    # Every request was answered with the code that fits it.
    realtime_answered = {}
    for pid, gauge in conc["gauges"].items():
        for r in gauge["reports"]:
            assert r["code"] is not None, ("unanswered", pid, r)
            assert r["ok"], ("wrong answer", pid, r)
            if r["uri"] == "o2":
                assert r["code"] in ("2.04", "2.05"), r
                realtime_answered[pid] = realtime_answered.get(pid, 0) + 1
            elif r["method"] == "PUT":
                assert r["code"] == "2.01", r
    assert len(realtime_answered) == GAUGES, realtime_answered
    total_realtime = sum(realtime_answered.values())
    assert total_realtime >= GAUGES * (RUN // 15 - 1), total_realtime  # at least three rounds

    # Every answered real-time report is in his_data, none twice, none lost at SIGTERM.
    stored = dict(site.query("SELECT product_id, count(*) FROM his_data GROUP BY product_id"))
    assert stored == realtime_answered, (stored, realtime_answered)
    assert site.query("SELECT count(*) FROM realtime_data")[0][0] == GAUGES

    # ... and forwarded to the cloud as 64 bytes ending in the machine id (a frame kept through
    # the outage comes again once the cloud answers: count each frame once).
    forwarded = [fr for fr in cloud_report["frames"] if fr.get("resource") == "05"]
    assert len({fr["hex"] for fr in forwarded}) == total_realtime, (len(forwarded), total_realtime)
    for fr in forwarded:
        raw = bytes.fromhex(fr["hex"])
        assert len(raw) == 64 and raw[-12:] == machex.encode(), fr["hex"]

    # Configuration from the cloud went down in 2.05 answers and the gauges' reports closed it.
    for pid, entries in CONFIGS.items():
        received = [c["uri"] for c in conc["gauges"][pid]["configs"]]
        for cloud_id, uri, _, val in entries:
            assert uri in received, (pid, uri, received)
            row = site.query("SELECT status, val, end_time FROM device_config_log WHERE cloud_id = ?", (cloud_id,))
            assert row and row[0][0] == "3" and row[0][2], (cloud_id, row)

    # The light went on for a positioned gauge's alarm and off when it cleared.
    lights = [o["value"] for o in conc["order_log"] if o["resource"] == "o3"]
    assert 1 in lights and 0 in lights[lights.index(1):], lights

    # The outage left the unanswered frames in rowdata_send, each once, until the re-send that
    # follows the cloud's return got an answer for it.
    unanswered = [fr["hex"] for fr in cloud_report["frames"] if fr.get("reply") in (None, "none", "outage")]
    answered_later = {fr["hex"] for fr in cloud_report["frames"] if fr.get("reply") in ("2.04", "2.05", "4.06")}
    kept = [r[0] for r in site.query("SELECT content FROM rowdata_send ORDER BY id")]
    assert unanswered, "no frame fell into the outage"
    assert len(kept) == len(set(kept)), "a frame was kept twice"
    assert set(kept) <= set(unanswered), (len(kept), len(unanswered))
    assert set(unanswered) <= set(kept) | answered_later, (len(kept), len(unanswered))
    assert all(r == ("N",) for r in site.query("SELECT is_send FROM rowdata_send"))

    # The vessel data arrived over HTTPS, so masses were computed.
    assert site.query("SELECT count(*) FROM realtime_data WHERE vessol_no IS NOT NULL")[0][0] == GAUGES
    assert site.query("SELECT count(*) FROM his_data WHERE quality IS NOT NULL")[0][0] > 0

    print("fleet: %d gauges, %d real-time reports stored and forwarded, %d frames kept through the outage, "
          "%d light orders, %.0f s" % (GAUGES, total_realtime, len(kept), len(lights), elapsed))


def main():
    return run_cases([run], prefix="tankgate-e2e-fleet-")


if __name__ == "__main__":
    sys.exit(main())
