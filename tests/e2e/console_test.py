"""The installed gateway with its console window on a virtual display, between the concentrator
simulator and the cloud simulator, with a stowage plan of three bays: the window "Varno-Cloud"
appears, the dashboard is saved as screenshots (artifacts/dashboard-alarm.png with the alarm pop-ups,
artifacts/dashboard.png without them, artifacts/alarm-list-waiting.png with the alarm list reached from a
pop-up, in the build folder),
and closing the window ends the process with code 0. Also the alarm list with a shelved alarm and
the mute button (artifacts/alarm-list-shelved.png). A warming tank's holding notice, its detail
panel with the prediction and its trend chart: holding-notice.png, panel-prediction.png and
trend-dialog-1024x600.png.

A second case shows the console on a small panel screen and a large one, from stored readings:
artifacts/dashboard-1024x600.png and artifacts/dashboard-1920x1080.png, and on the small one the
About dialog (artifacts/about-dialog.png) and the device history dialog
(artifacts/history-dialog.png), each opened by a click as an operator would, and the import's
result box for an upload without a file (artifacts/import-result.png)."""

import ctypes
import ctypes.util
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


# The X server's test extension: pointer and key events as a person would make them.
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def _keys(display, window, keysyms):
    """Gives `window` the input focus and types the keys (X keysyms) into it through XTest."""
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
        _keys(display, window, [XK_F2])
        time.sleep(2)
        shoot(display, os.path.join(OPTS["build"], "artifacts", "alarm-list-shelved.png"))
        close_gateway(gateway, window, display)
        gateway = None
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


# ---- screenshots at two screen sizes, with the dialogs ------------------------------------------



def click(display, x, y):
    """A left click at (x, y) of the screen, through the XTEST extension (real input events)."""
    import xdisplay
    _xtst.XTestFakeMotionEvent(display._dpy, 0, int(x), int(y), 0)
    _xtst.XTestFakeButtonEvent(display._dpy, 1, 1, 0)
    _xtst.XTestFakeButtonEvent(display._dpy, 1, 0, 0)
    xdisplay._x11.XFlush(display._dpy)


def read_png(path):
    """(width, height, rows of RGB bytes) of a PNG as VirtualDisplay.screenshot writes it."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def find_colour(path, colour, box, tolerance=10, span=None):
    """The centre of the pixels of `colour` inside box (x0, y0, x1, y1) of a screenshot, or None;
    with `span`, of those within `span` pixels right of the leftmost one (the first of several
    texts in that colour on one line)."""
    width, height, rows = read_png(path)
    x0, y0, x1, y1 = box
    xs, ys = [], []
    for y in range(max(0, y0), min(height, y1)):
        row = rows[y]
        for x in range(max(0, x0), min(width, x1)):
            r, g, b = row[3 * x:3 * x + 3]
            if abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance:
                xs.append(x)
                ys.append(y)
    if span is not None and xs:
        left = min(xs)
        kept = [(x, y) for x, y in zip(xs, ys) if x <= left + span]
        xs, ys = [x for x, _ in kept], [y for _, y in kept]
    if len(xs) < 5:
        return None
    return (sum(xs) // len(xs), sum(ys) // len(ys))


def find_filled(path, colour, box, tolerance=10, min_run=40):
    """The centre of the largest filled area of `colour` (a button's face) inside `box` of a
    screenshot: rows holding a run of at least `min_run` such pixels, grouped when adjacent; the
    group of most rows wins (a 1-pixel border makes groups of one row). None when there is none."""
    width, height, rows = read_png(path)
    x0, y0, x1, y1 = box
    runs = {}
    for y in range(max(0, y0), min(height, y1)):
        row, best, start, n = rows[y], None, None, 0
        for x in range(max(0, x0), min(width, x1) + 1):
            hit = False
            if x < min(width, x1):
                r, g, b = row[3 * x:3 * x + 3]
                hit = abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance
            if hit:
                start = x if start is None else start
            elif start is not None:
                if x - start >= min_run and (best is None or x - start > best[1] - best[0]):
                    best = (start, x)
                start = None
        if best:
            runs[y] = best
    groups, current = [], []
    for y in sorted(runs):
        if current and y != current[-1] + 1:
            groups.append(current)
            current = []
        current.append(y)
    if current:
        groups.append(current)
    if not groups:
        return None
    group = max(groups, key=len)
    mid = group[len(group) // 2]
    return ((runs[mid][0] + runs[mid][1]) // 2, mid)


def stored_site(tmp):
    """An installed site with the plan and stored readings: what the console shows comes from the
    database alone."""
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    now = int(time.time())
    for n, (pid, (bay, row, tier)) in enumerate(zip(PIDS, PLACES)):
        name = "TK" + pid[2:]
        site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer)"
                     " VALUES (?, ?, '40', ?, ?, ?)", (name, bay + row + tier, bay, row, tier))
        alarm = 2 if n % 5 == 0 else 0
        site.execute("INSERT INTO realtime_data (product_id, device_name, vessol_no, percent, pressure, temperature,"
                     " signal, percent_status, pressure_status, temperature_status, percent_confirm,"
                     " pressure_confirm, temperature_confirm, update_time, create_time, dataup_interval,"
                     " last_fill_time, media, pressure_alarm, temperature_alarm, liquid_alarm)"
                     " VALUES (?, ?, ?, 52.3, ?, -160.5, 27, 0, ?, 0, 0, ?, 0, ?, ?, 600, ?, 0,"
                     " '0.05,0.65', '-196,-120', '5,95')",
                     (pid, name, "V%07d" % n, 0.75 if alarm else 0.3, alarm, 1 if alarm else 0, now - 30, now,
                      now - 86400 * 12))
        for k in range(3):
            site.execute("INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status,"
                         " temperature, temperature_status, cnt, time, create_time)"
                         " VALUES (?, 52.3, 0, 0.3, 0, -160.5, 0, ?, ?, ?)", (pid, 10 + k, now - 600 * k, now))
    return site


def open_gateway(site, tmp, display):
    env = dict(site.env, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
    gateway = Process("tankgate", [os.path.join(site.base, "tankgate")], tmp, env=env)
    window = wait_for(lambda: display.find_window("Varno-Cloud"), 60)
    assert window, "no window titled Varno-Cloud; output: %s" % gateway.lines[-10:]
    return gateway, window


def close_gateway(gateway, window, display):
    rc = None
    deadline = time.monotonic() + 30
    while rc is None and time.monotonic() < deadline:
        display.close_window(window)
        try:
            rc = gateway.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            pass
    gateway.stop()
    assert rc == 0, rc


def shoot(display, path):
    display.screenshot(path)
    assert os.path.getsize(path) > 5000, "screenshot %s looks empty" % path
    print("screenshot: %s" % path)


def open_dialog_by_click(display, at, title, path):
    """Clicks at `at`, waits for the window `title`, saves the screen, closes the dialog."""
    click(display, *at)
    dialog = wait_for(lambda: display.find_window(title), 20)
    assert dialog, "no window %s after a click at %s" % (title, at)
    time.sleep(1.5)  # drawn
    shoot(display, path)
    display.close_window(dialog)
    assert wait_for(lambda: display.find_window(title) is None, 20), "the dialog %s stayed open" % title


def upload_refused(display, width, height, artifacts):
    """The device list (header button left of About), its "箱位号上传" button, then "上传" without
    a file: the import's refusal box is saved as artifacts/import-result.png."""
    cyan = (0x1d, 0xaa, 0xc8)
    click(display, width - 93, 25)
    time.sleep(1.5)
    page = os.path.join(artifacts, "device-list-%dx%d.png" % (width, height))
    shoot(display, page)
    at = find_filled(page, cyan, (width * 2 // 3, 60, width, 200))
    assert at, "no upload button on %s" % page
    click(display, *at)
    dialog = wait_for(lambda: display.find_window("箱位号文件上传"), 20)
    assert dialog, "no upload dialog after a click at %s" % (at,)
    time.sleep(1.5)
    shot = os.path.join(artifacts, "upload-dialog.png")
    shoot(display, shot)
    at = find_filled(shot, cyan, (width // 2 - 350, height // 2 - 100, width // 2 + 350, height // 2 + 150))
    assert at, "no upload button in %s" % shot
    click(display, *at)
    box = wait_for(lambda: display.find_window("消息"), 20)
    assert box, "no result box after a click at %s" % (at,)
    time.sleep(1.5)
    shoot(display, os.path.join(artifacts, "import-result.png"))
    display.close_window(box)
    assert wait_for(lambda: display.find_window("消息") is None, 20), "the result box stayed open"
    display.close_window(dialog)
    assert wait_for(lambda: display.find_window("箱位号文件上传") is None, 20), "the upload dialog stayed open"


def run_screens(tmp):
    site = stored_site(tmp)
    cloud, coap_port, https_base, ca_file = start_cloud(OPTS["tools"], tmp)
    # A silent line: a pty that no concentrator writes to, reached through a link of the test's own.
    master, slave = os.openpty()
    link = os.path.join(tmp, "silent.tty")
    os.symlink(os.ttyname(slave), link)
    point_at_peers(site, link, coap_port, https_base, ca_file)
    artifacts = os.path.join(OPTS["build"], "artifacts")
    try:
        for width, height in ((1024, 600), (1920, 1080)):
            display = VirtualDisplay(width, height)
            gateway = None
            try:
                gateway, window = open_gateway(site, tmp, display)
                time.sleep(3)
                shot = os.path.join(artifacts, "dashboard-%dx%d.png" % (width, height))
                shoot(display, shot)
                if width == 1024:
                    # The About button is the last one of the header, at its right end.
                    open_dialog_by_click(display, (width - 37, 25), "lora-return",
                                         os.path.join(artifacts, "about-dialog.png"))
                    # The history button: the panel's first text in #1d9fba (the trend button follows
                    # it), at the left of the lower half.
                    at = find_colour(shot, (0x1d, 0x9f, 0xba), (0, height // 2, width // 3, height), span=50)
                    assert at, "no history button on %s" % shot
                    open_dialog_by_click(display, at, "历史数据", os.path.join(artifacts, "history-dialog.png"))
                    upload_refused(display, width, height, artifacts)
                close_gateway(gateway, window, display)
                gateway = None
            finally:
                if gateway:
                    gateway.kill()
                display.stop()
        errors = [l for l in site.log_lines("error.log") if "Traceback" in l or "unknown failure" in l]
        assert not errors, errors
    finally:
        cloud.kill()
        os.close(master)
        os.close(slave)


def run_holding(tmp):
    """A tank warming up: three days of rising pressure before the start, and the rise going on.
    The installed console raises the holding notice's pop-up, its detail panel shows the
    prediction, and the trend chart is drawn on the same display; the screenshots go to
    artifacts/holding-notice.png, panel-prediction.png and trend-dialog-1024x600.png."""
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

        # The trend dialog at 1024 x 600, drawn by the console's own widgets on the same display.
        chart_test = os.path.join(OPTS["build"], "tests", "console", "trend", "console_trend_tests")
        if os.path.exists(chart_test):
            r = subprocess.run([chart_test, "saveScreenshot"], env=dict(env, TANKGATE_ARTIFACTS=artifacts),
                               capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, r.stdout[-2000:]
            print("screenshot: %s" % os.path.join(artifacts, "trend-dialog-1024x600.png"))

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
    return run_cases([run, alarm_list_with_shelved_alarm, run_screens, run_holding], prefix="tankgate-e2e-")


if __name__ == "__main__":
    sys.exit(main())
