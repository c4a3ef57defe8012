"""The installed gateway with its console window on a virtual display, between the concentrator
simulator and the cloud simulator, with a stowage plan of three bays: the window "Varno-Cloud"
appears, the dashboard is saved as screenshots (artifacts/dashboard-alarm.png with the alarm pop-ups,
artifacts/dashboard.png without them, in the build folder; a warming tank's holding notice, its detail
panel with the prediction and its trend chart in holding-notice.png, panel-prediction.png and
trend-chart.png),
and closing the window ends the process with code 0."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run_cases, Process, Site, parse_args, point_at_peers, start_cloud, start_concentrator  # noqa: E402
from xdisplay import VirtualDisplay  # noqa: E402

OPTS = parse_args(sys.argv[1:])
GAUGES = 12
FIRST = 201000000001
PIDS = [str(FIRST + i) for i in range(GAUGES)]
# Bay, row, tier of each gauge's container; two more positions carry no gauge.
PLACES = [("001", "02", "82"), ("001", "01", "82"), ("001", "04", "82"), ("001", "03", "82"),
          ("001", "02", "84"), ("001", "01", "84"), ("001", "04", "84"), ("001", "06", "82"),
          ("003", "02", "82"), ("003", "01", "82"), ("005", "02", "82"), ("005", "01", "84")]
EMPTY = [("001", "05", "82"), ("003", "03", "82")]


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


def run(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    for pid, (bay, row, tier) in zip(PIDS, PLACES):
        site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
                     " VALUES (?, ?, '40', ?, ?, ?)", ("TK" + pid[2:], bay + row + tier, bay, row, tier))
    for n, (bay, row, tier) in enumerate(EMPTY):
        site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
                     " VALUES (?, ?, '20', ?, ?, ?)", ("EMPTY%d" % n, bay + row + tier, bay, row, tier))

    with open(os.path.join(tmp, "cloud.json"), "w") as f:
        json.dump({"basic_data": {"default": {"device_name": "TK{num}", "vessel_no": "V{n7}", "vessel_type": 1,
                                              "vessel_diameter": 2400, "nominal_volume": 20000, "media": 0}},
                   "last_fill_time": {"default": -86400 * 12}}, f)
    tools = OPTS["tools"]
    cloud, coap_port, https_base, ca_file = start_cloud(
        tools, tmp, "--scenario", os.path.join(tmp, "cloud.json"))
    concentrator, link = start_concentrator(
        tools, tmp, "--gauges", str(GAUGES), "--first-id", str(FIRST),
        "--interval", "6", "--params", "s0,s9,p4,t4,l6", "--scenario", "alarms", "--wait-open", "60", "--seed", "3")
    point_at_peers(site, link, coap_port, https_base, ca_file)

    display = VirtualDisplay()
    gateway = None
    try:
        env = dict(site.env, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
        gateway = Process("tankgate", [os.path.join(site.base, "tankgate")], tmp, env=env)
        window = wait_for(lambda: display.find_window("Varno-Cloud"), 60)
        assert window, "no window titled Varno-Cloud; output: %s" % gateway.lines[-10:]

        # Every gauge has reported and the dashboard shows the alarms of the scenario.
        reported = wait_for(lambda: site.query("SELECT count(*) FROM realtime_data WHERE update_time IS NOT NULL"
                                               " AND device_name IS NOT NULL")[0][0] >= GAUGES, 90)
        assert reported, site.query("SELECT product_id, device_name FROM realtime_data")
        time.sleep(8)  # one more round of reports, each followed by a refresh notice
        artifacts = os.path.join(OPTS["build"], "artifacts")
        display.screenshot(os.path.join(artifacts, "dashboard-alarm.png"))

        # No more reports, so no new pop-ups; the open ones are dismissed as the system's close
        # command does, and the dashboard is shown alone.
        assert concentrator.stop() == 0, "concentrator-sim failed"
        gone = wait_for(lambda: [display.close_window(p) for p in display.find_windows("报警提示")] == [], 30)
        assert gone, "the alarm pop-ups stayed open"
        time.sleep(1)
        shot = os.path.join(artifacts, "dashboard.png")
        display.screenshot(shot)
        assert os.path.getsize(shot) > 10000, "screenshot %s looks empty" % shot
        print("screenshot: %s" % shot)

        # Closed as the system's close command does; a pop-up that a last stored record still
        # brought up would hold the window, so it is dismissed too.
        rc = None
        deadline = time.monotonic() + 60
        while rc is None and time.monotonic() < deadline:
            for popup in display.find_windows("报警提示"):
                display.close_window(popup)
            display.close_window(window)
            try:
                rc = gateway.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        if rc is None:
            display.screenshot(os.path.join(artifacts, "console-not-closed.png"))
        assert rc is not None, "the gateway did not end after its window was closed"
        gateway.stop()
        assert rc == 0, rc
        assert display.find_window("Varno-Cloud") is None, "the window outlived the process"
        errors = [l for l in site.log_lines("error.log") if "Traceback" in l or "unknown failure" in l]
        assert not errors, errors
    finally:
        if gateway:
            gateway.kill()
        display.stop()
        concentrator.kill()
        cloud.kill()


def run_holding(tmp):
    """A tank warming up: three days of rising pressure before the start, and the rise going on.
    The installed console raises the holding notice's pop-up, its detail panel shows the
    prediction, and the trend chart is drawn on the same display; the screenshots go to
    artifacts/holding-notice.png, panel-prediction.png and trend-chart.png."""
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    pid, name = "201000000001", "TK1000000001"
    site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
                 " VALUES (?, '0010282', '40', '001', '02', '82')", (name,))
    now = int(time.time())
    # Known to the gateway already (an earlier run), so the first round of predictions finds it.
    site.execute("INSERT INTO realtime_data (product_id, device_name, vessol_no, pressure_alarm, pressure,"
                 " pressure_status, percent, percent_status, temperature, temperature_status, update_time,"
                 " dataup_interval) VALUES (?, ?, 'V1000001', '0.05,0.65', 0.5, 0, 60.0, 0, -160.0, 0, ?, 60)",
                 (pid, name, now))
    for i in range(864):
        t = now - (864 - i) * 300
        site.execute("INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status,"
                     " temperature, temperature_status, quality_status, cnt, time, create_time)"
                     " VALUES (?, 60.0, 0, ?, 0, -160.0, 0, 0, ?, ?, ?)",
                     (pid, round(0.35 + 0.05 * i * 300 / 86400, 2), i, t, t))
    with open(os.path.join(tmp, "cloud.json"), "w") as f:
        json.dump({"basic_data": {"default": {"device_name": "TK{num}", "vessel_no": "V{n7}", "vessel_type": 1,
                                              "vessel_diameter": 2400, "nominal_volume": 20000, "media": 0}}}, f)
    with open(os.path.join(tmp, "rise.json"), "w") as f:
        json.dump({"events": [{"kind": "pressure_rise", "gauges": [0], "at": 0, "rate": 0.05, "from": 0.5}]}, f)
    tools = OPTS["tools"]
    cloud, coap_port, https_base, ca_file = start_cloud(tools, tmp, "--scenario", os.path.join(tmp, "cloud.json"))
    concentrator, link = start_concentrator(
        tools, tmp, "--gauges", "1", "--first-id", pid, "--interval", "5", "--params", "s0,s9,p4,t4,l6",
        "--scenario", os.path.join(tmp, "rise.json"), "--wait-open", "60", "--seed", "5")
    point_at_peers(site, link, coap_port, https_base, ca_file)

    display = VirtualDisplay()
    gateway = None
    artifacts = os.path.join(OPTS["build"], "artifacts")
    os.makedirs(artifacts, exist_ok=True)
    try:
        env = dict(site.env, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
        gateway = Process("tankgate", [os.path.join(site.base, "tankgate")], tmp, env=env)
        window = wait_for(lambda: display.find_window("Varno-Cloud"), 60)
        assert window, "no window titled Varno-Cloud; output: %s" % gateway.lines[-10:]
        popup = wait_for(lambda: display.find_window("维持时间预警"), 30)
        assert popup, "no holding notice pop-up"
        time.sleep(1)
        display.screenshot(os.path.join(artifacts, "holding-notice.png"))
        gone = wait_for(lambda: [display.close_window(p) for p in display.find_windows("维持时间预警")] == [], 20)
        assert gone, "the holding notice stayed open"
        # A report or two more: the panel is refreshed with the prediction.
        time.sleep(6)
        for p in display.find_windows("报警提示"):
            display.close_window(p)
        shot = os.path.join(artifacts, "panel-prediction.png")
        display.screenshot(shot)
        assert os.path.getsize(shot) > 10000, "screenshot %s looks empty" % shot
        print("screenshot: %s" % shot)

        # The trend chart, drawn by the console's own widgets on the same display.
        chart_test = os.path.join(OPTS["build"], "tests", "console", "trend", "console_trend_tests")
        if os.path.exists(chart_test):
            r = subprocess.run([chart_test, "saveScreenshot"], env=dict(env, TANKGATE_ARTIFACTS=artifacts),
                               capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, r.stdout[-2000:]
            print("screenshot: %s" % os.path.join(artifacts, "trend-chart.png"))

        rc = None
        deadline = time.monotonic() + 60
        while rc is None and time.monotonic() < deadline:
            for title in ("报警提示", "维持时间预警"):
                for p in display.find_windows(title):
                    display.close_window(p)
            display.close_window(window)
            try:
                rc = gateway.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        assert rc == 0, rc
        gateway.stop()
    finally:
        if gateway:
            gateway.kill()
        display.stop()
        concentrator.kill()
        cloud.kill()


def main():
    return run_cases([run, run_holding], prefix="tankgate-e2e-")


if __name__ == "__main__":
    sys.exit(main())
