"""The installed gateway with its console window on a virtual display, between the concentrator
simulator and the cloud simulator, with a stowage plan of three bays: the window "Varno-Cloud"
appears, the dashboard is saved as screenshots (artifacts/dashboard-alarm.png with the alarm pop-ups,
artifacts/dashboard.png without them, in the build folder),
and closing the window ends the process with code 0. Also the alarm list with a shelved alarm and
the mute button (artifacts/alarm-list-shelved.png)."""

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


def press_key(display_name, keysym):
    """One key press and release through the X server's test extension, to the main window (a
    click on its header's title first gives it the keyboard)."""
    import ctypes.util
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display_name.encode())
    assert dpy, "cannot open display " + display_name
    try:
        # A click on the header's title, which does nothing but give the window the keyboard.
        xtst.XTestFakeMotionEvent(dpy, -1, 500, 28, 0)
        xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
        xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
        x11.XFlush(dpy)
        time.sleep(0.5)
        code = x11.XKeysymToKeycode(dpy, keysym)
        xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


XK_F2 = 0xFFBF


def alarm_list_with_shelved_alarm(tmp):
    """The alarm list (reached with F2) with one alarm waiting and one shelved, and the header's
    mute button: artifacts/alarm-list-shelved.png. No concentrator: the alarms are in the
    database from the start, so no pop-up covers the list."""
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    now = int(time.time())
    alarms = [("201000000101", "0010182", "pressure", 2), ("201000000102", "0010282", "percent", 2)]
    for pid, place, quantity, status in alarms:
        site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
                     " VALUES (?, ?, '40', ?, ?, ?)", ("TK" + pid[2:], place, place[:3], place[3:5], place[5:]))
        site.execute("INSERT INTO realtime_data (product_id, device_name, vessol_no, percent, pressure, temperature,"
                     " percent_status, pressure_status, temperature_status, percent_confirm, pressure_confirm,"
                     " temperature_confirm, update_time, dataup_interval)"
                     " VALUES (?, ?, ?, 50.5, 0.45, -150.5, 0, 0, 0, 0, 0, 0, ?, 600)",
                     (pid, "TK" + pid[2:], "V" + pid[-7:], now - 30))
        site.execute("UPDATE realtime_data SET %s_status = ?, %s_confirm = 1 WHERE product_id = ?"
                     % (quantity, quantity), (status, pid))
    site.execute("INSERT INTO alarm_shelf (product_id, quantity, since, until) VALUES (?, 'pressure', ?, ?)",
                 (alarms[0][0], now, now + 8 * 3600))
    cloud, coap_port, https_base, ca_file = start_cloud(OPTS["tools"], tmp)
    # A silent line: a pseudo-terminal whose other end nobody writes to.
    master, slave = os.openpty()
    point_at_peers(site, os.ttyname(slave), coap_port, https_base, ca_file)

    display = VirtualDisplay()
    gateway = None
    try:
        env = dict(site.env, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
        gateway = Process("tankgate", [os.path.join(site.base, "tankgate")], tmp, env=env)
        window = wait_for(lambda: display.find_window("Varno-Cloud"), 60)
        assert window, "no window titled Varno-Cloud; output: %s" % gateway.lines[-10:]
        time.sleep(3)
        press_key(display.name, XK_F2)
        time.sleep(2)
        shot = os.path.join(OPTS["build"], "artifacts", "alarm-list-shelved.png")
        display.screenshot(shot)
        assert os.path.getsize(shot) > 10000, "screenshot %s looks empty" % shot
        print("screenshot: %s" % shot)

        rc = None
        deadline = time.monotonic() + 30
        while rc is None and time.monotonic() < deadline:
            display.close_window(window)
            try:
                rc = gateway.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        assert rc == 0, rc
        # The shelf still holds, and nothing was confirmed behind the operator's back.
        assert site.query("SELECT count(*) FROM alarm_shelf")[0][0] == 1
        assert site.query("SELECT count(*) FROM alarm_trail")[0][0] == 0
        errors = [l for l in site.log_lines("error.log") if "Traceback" in l or "unknown failure" in l]
        assert not errors, errors
    finally:
        if gateway:
            gateway.kill()
        display.stop()
        cloud.kill()
        os.close(master)
        os.close(slave)


def main():
    return run_cases([run, alarm_list_with_shelved_alarm], prefix="tankgate-e2e-")


if __name__ == "__main__":
    sys.exit(main())
