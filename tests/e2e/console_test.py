"""The installed gateway with its console window on a virtual display, between the concentrator
simulator and the cloud simulator, with a stowage plan of three bays: the window "Varno-Cloud"
appears, the dashboard is saved as screenshots (artifacts/dashboard-alarm.png with the alarm pop-ups,
artifacts/dashboard.png without them, artifacts/alarm-list-waiting.png with the alarm list reached from a
pop-up, in the build folder),
and closing the window ends the process with code 0."""

import ctypes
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


_xtst = None


def _keys(display, window, keysyms):
    """Gives `window` the input focus and types the keys (X keysyms) into it through XTest."""
    global _xtst
    if _xtst is None:
        _xtst = ctypes.CDLL("libXtst.so.6")
        _xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XFlush.argtypes = [ctypes.c_void_p]
    dpy = display._dpy
    x11.XRaiseWindow(dpy, window)
    x11.XSetInputFocus(dpy, window, 2, 0)  # RevertToParent, CurrentTime
    x11.XFlush(dpy)
    time.sleep(0.5)
    for keysym in keysyms:
        code = x11.XKeysymToKeycode(dpy, keysym)
        _xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        _xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XFlush(dpy)
        time.sleep(0.3)


def alarm_list_shot(display, window, site, artifacts):
    """From an alarm pop-up to the alarm list: every pop-up but one is dismissed, the last one's
    "报警列表" (Tab from "确定", then Space) opens the list, which shows the waiting confirmations in
    the alarm look; saved as artifacts/alarm-list-waiting.png."""
    waiting = site.query("SELECT count(*) FROM realtime_data WHERE pressure_confirm = 1 OR percent_confirm = 1"
                         " OR temperature_confirm = 1")[0][0]
    assert waiting > 0, "the scenario left no alarm waiting for a confirmation"
    popups = wait_for(lambda: display.find_windows("报警提示"), 30)
    assert popups, "no alarm pop-up to lead to the alarm list"
    for popup in popups[:-1]:
        display.close_window(popup)
    _keys(display, popups[-1], [0xff09, 0x20])  # Tab, space
    gone = wait_for(lambda: popups[-1] not in display.find_windows("报警提示"), 10)
    assert gone, "报警列表 did not close the pop-up"
    # Pop-ups of later reports are dismissed as they come, so the list is seen whole.
    for _ in range(3):
        for popup in display.find_windows("报警提示"):
            display.close_window(popup)
        time.sleep(0.5)
    shot = os.path.join(artifacts, "alarm-list-waiting.png")
    display.screenshot(shot)
    assert os.path.getsize(shot) > 10000, "screenshot %s looks empty" % shot
    print("screenshot: %s" % shot)
    # Back to the dashboard: the header's home button is the first control of the window's focus
    # chain that the alarm list shows.
    with open(shot, "rb") as f:
        listed = f.read()
    _keys(display, window, [0x20])  # space
    back = os.path.join(artifacts, "after-alarm-list.png")
    display.screenshot(back)
    with open(back, "rb") as f:
        assert f.read() != listed, "the home button did not bring the dashboard back"
    os.remove(back)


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
        alarm_list_shot(display, window, site, artifacts)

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


def main():
    return run_cases([run], prefix="tankgate-e2e-")


if __name__ == "__main__":
    sys.exit(main())
