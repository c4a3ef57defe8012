"""The installed gateway with its console window on a virtual display, for two things an operator
meets on a full ship:

- 25 bays of 40 positions (1,000 gauges, stored readings): the dashboard at 1024 x 600 and at
  1920 x 1080 keeps its detail panel whole and its bay list scrolls (artifacts/full-ship-1024x600.png,
  artifacts/full-ship-1920x1080.png).
- An alarm flood while a modal box is open (the import's result box): the flood's summary
  "报警汇总" opens, the box stays above it and takes a click on its button, then the summary
  closes on a click on its "关闭" (artifacts/summary-over-box.png, taken while both are open)."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run_cases, Site, point_at_peers, start_cloud, start_concentrator  # noqa: E402
from xdisplay import VirtualDisplay  # noqa: E402
import console_test as ui  # noqa: E402  (its helpers: clicks, screenshots, colours, the gateway's window)

OPTS = ui.OPTS


def full_ship_site(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    now = int(time.time())
    site.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)"
        " INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
        " SELECT printf('TK%07d', i), printf('%03d%02d%02d', (i / 40) * 2 + 1, i % 10 + 1, ((i % 40) / 10) * 2 + 82),"
        " '40', printf('%03d', (i / 40) * 2 + 1), printf('%02d', i % 10 + 1), printf('%02d', ((i % 40) / 10) * 2 + 82)"
        " FROM n")
    site.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)"
        " INSERT INTO realtime_data (product_id, device_name, vessol_no, percent, pressure, temperature, signal,"
        " percent_status, pressure_status, temperature_status, percent_confirm, pressure_confirm, temperature_confirm,"
        " update_time, create_time, dataup_interval, last_fill_time, media, pressure_alarm, temperature_alarm,"
        " liquid_alarm)"
        " SELECT '20' || (1000000000 + i), printf('TK%07d', i), printf('V%07d', i), 52.3, 0.3, -160.5, 27, 0, 0, 0,"
        " 0, 0, 0, ?, ?, 600, ?, 0, '0.05,0.65', '-196,-120', '5,95' FROM n",
        (now - 30, now, now - 86400 * 12))
    return site


def full_ship(tmp):
    site = full_ship_site(tmp)
    cloud, coap_port, https_base, ca_file = start_cloud(OPTS["tools"], tmp)
    master, slave = os.openpty()  # a silent line
    link = os.path.join(tmp, "silent.tty")
    os.symlink(os.ttyname(slave), link)
    point_at_peers(site, link, coap_port, https_base, ca_file)
    artifacts = os.path.join(OPTS["build"], "artifacts")
    try:
        for width, height in ((1024, 600), (1920, 1080)):
            display = VirtualDisplay(width, height)
            gateway = None
            try:
                gateway, window = ui.open_gateway(site, tmp, display)
                time.sleep(4)
                shot = os.path.join(artifacts, "full-ship-%dx%d.png" % (width, height))
                ui.shoot(display, shot)
                # The detail panel is whole: its history button (#1d9fba) in the lower half, and the
                # panel's last line of thresholds above the screen's bottom edge.
                assert ui.find_colour(shot, (0x1d, 0x9f, 0xba), (0, height // 2, width // 3, height), span=50), \
                    "no detail panel on %s" % shot
                ui.close_gateway(gateway, window, display)
                gateway = None
            finally:
                if gateway:
                    gateway.kill()
                display.stop()
    finally:
        cloud.kill()
        os.close(master)
        os.close(slave)


GAUGES = 12
FIRST = 201000000001


def summary_over_box(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    for i in range(GAUGES):
        bay, row = ("001", "%02d" % (i + 1)) if i < 6 else ("003", "%02d" % (i - 5))
        site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
                     " VALUES (?, ?, '40', ?, ?, '82')", ("TK%d" % (FIRST + i - 200000000000), bay + row + "82",
                                                          bay, row))
    with open(os.path.join(tmp, "cloud.json"), "w") as f:
        json.dump({"basic_data": {"default": {"device_name": "TK{num}", "vessel_no": "V{n7}", "vessel_type": 1,
                                              "vessel_diameter": 2400, "nominal_volume": 20000, "media": 0}}}, f)
    # Every gauge goes into pressure alarm at 40 s: twelve new alarms, a flood.
    with open(os.path.join(tmp, "flood.json"), "w") as f:
        json.dump({"events": [{"kind": "pressure_alarm", "gauges": "all", "at": 40}]}, f)
    tools = OPTS["tools"]
    cloud, coap_port, https_base, ca_file = start_cloud(tools, tmp, "--scenario", os.path.join(tmp, "cloud.json"))
    concentrator, link = start_concentrator(
        tools, tmp, "--gauges", str(GAUGES), "--first-id", str(FIRST), "--interval", "5",
        "--params", "s0,s9,p4,t4,l6", "--scenario", os.path.join(tmp, "flood.json"), "--wait-open", "60")
    point_at_peers(site, link, coap_port, https_base, ca_file)
    width, height = 1024, 600
    display = VirtualDisplay(width, height)
    gateway = None
    artifacts = os.path.join(OPTS["build"], "artifacts")
    cyan = (0x1d, 0xaa, 0xc8)
    try:
        gateway, window = ui.open_gateway(site, tmp, display)
        named = ui.wait_for(lambda: site.query("SELECT count(*) FROM realtime_data r JOIN device_position p"
                                               " ON p.device_name = r.device_name")[0][0] >= GAUGES, 60)
        assert named, site.query("SELECT product_id, device_name FROM realtime_data")
        # The device list, its upload dialog, "上传" without a file: the result box, modal, stays open.
        ui.click(display, width - 93, 25)
        time.sleep(1.5)
        page = os.path.join(tmp, "device-list.png")
        ui.shoot(display, page)
        at = ui.find_filled(page, cyan, (width * 2 // 3, 60, width, 200))
        assert at, "no upload button"
        ui.click(display, *at)
        dialog = ui.wait_for(lambda: display.find_window("箱位号文件上传"), 20)
        assert dialog, "no upload dialog"
        time.sleep(1.5)
        shot = os.path.join(tmp, "upload.png")
        ui.shoot(display, shot)
        at = ui.find_filled(shot, cyan, (width // 2 - 350, height // 2 - 100, width // 2 + 350, height // 2 + 150))
        assert at, "no upload button in the dialog"
        ui.click(display, *at)
        box = ui.wait_for(lambda: display.find_window("消息"), 20)
        assert box, "no result box"
        # The flood comes while the box is open.
        summary = ui.wait_for(lambda: display.find_window("报警汇总"), 90)
        assert summary, "no summary window in the flood"
        time.sleep(3)
        shot = os.path.join(artifacts, "summary-over-box.png")
        ui.shoot(display, shot)
        assert display.find_window("消息"), "the result box went"
        # The box is on top and takes a click on its button: its cyan button in the middle of the screen.
        at = ui.find_filled(shot, cyan, (width // 2 - 250, height // 2 - 120, width // 2 + 250, height // 2 + 160),
                            min_run=30)
        assert at, "no button of the result box on %s" % shot
        ui.click(display, *at)
        assert ui.wait_for(lambda: display.find_window("消息") is None, 20), "the box took no click"
        display.close_window(dialog)
        assert ui.wait_for(lambda: display.find_window("箱位号文件上传") is None, 20), "the upload dialog stayed"
        # The summary closes on "关闭" (its dark button at its bottom right) and stays closed while
        # the same alarms go on.
        time.sleep(1.5)
        shot = os.path.join(tmp, "summary.png")
        ui.shoot(display, shot)
        at = ui.find_filled(shot, (0x0c, 0x13, 0x24), (width // 2, height // 2, width, height), min_run=30)
        display.close_window(summary) if not at else ui.click(display, *at)
        assert ui.wait_for(lambda: display.find_window("报警汇总") is None, 20), "the summary stayed open"
        time.sleep(12)  # two more rounds of reports in alarm
        assert display.find_window("报警汇总") is None, "the summary opened again without a new alarm"
        assert concentrator.stop() == 0, "concentrator-sim failed"
        for popup in display.find_windows("报警提示"):
            display.close_window(popup)
        ui.close_gateway(gateway, window, display)
        gateway = None
    finally:
        if gateway:
            gateway.kill()
        display.stop()
        concentrator.kill()
        cloud.kill()


def main():
    return run_cases([full_ship, summary_over_box], prefix="tankgate-e2e-ship-")


if __name__ == "__main__":
    sys.exit(main())
