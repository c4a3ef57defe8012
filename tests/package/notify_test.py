"""The gateway as a notify service: the test is its service manager (a unix datagram socket in
NOTIFY_SOCKET, a watchdog interval in WATCHDOG_USEC). READY comes once the database and the serial
port are open, WATCHDOG pings follow at half the interval, and stop when the serial reader's loop
is held (the test build's hook); STOPPING comes with SIGTERM."""

import os
import shutil
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import Process, Site, parse_args, run_cases  # noqa: E402

OPTS = parse_args(sys.argv[1:])
INTERVAL = 1.0  # the watchdog interval given to the gateway; pings are due every 0.5 s


class Manager:
    """The receiving end of the gateway's notices, with the time each arrived."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.messages = []

    def collect(self, seconds, until=None):
        """Messages for `seconds`, or until one contains `until`."""
        deadline = time.monotonic() + seconds
        got = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096).decode()
            except socket.timeout:
                return got
            got.append((time.monotonic(), data))
            self.messages.append(data)
            if until and until in data:
                return got


def pings(messages):
    return [t for t, m in messages if "WATCHDOG=1" in m.split("\n")]


def new_site(tmp, manager_path, hold):
    """A base folder with the test build of the program, its serial port a pty of this test's."""
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    shutil.copy2(OPTS["hooked"], os.path.join(site.base, "tankgate"))
    master, slave = os.openpty()
    site.set_config("SERVER", "serial_port", os.ttyname(slave))
    site.set_config("CLOUD", "coap_host", "127.0.0.1")
    site.env.update(NOTIFY_SOCKET=manager_path, WATCHDOG_USEC=str(int(INTERVAL * 1e6)),
                    TANKGATE_HOLD_SERIAL_LOOP=hold)
    return site, (master, slave)


def case_ready_then_pings_that_stop_with_a_held_serial_loop(tmp):
    manager = Manager(os.path.join(tmp, "notify.sock"))
    hold = os.path.join(tmp, "hold-serial-loop")
    site, pty = new_site(tmp, os.path.join(tmp, "notify.sock"), hold)
    gw = site.gateway(tmp)

    first = manager.collect(20, until="READY=1")
    assert first and "READY=1" in first[-1][1], (first, gw.lines)
    assert not pings(first), "pinged before READY"
    # Ready means open: the start has written its data-log line and opened the port.
    assert site.log_lines("data.log"), "READY before the start sequence ran"

    running = pings(manager.collect(3.0))
    assert len(running) >= 3, running
    gaps = [b - a for a, b in zip(running, running[1:])]
    assert min(gaps) >= INTERVAL / 2 - 0.1, gaps

    open(hold, "w").close()
    manager.collect(1.2)  # a turn already past the hook may still complete one ping
    held = pings(manager.collect(3.0))
    assert held == [], "pings went on with the serial loop held: %d" % len(held)
    assert gw.proc.poll() is None

    os.remove(hold)
    again = pings(manager.collect(3.0))
    assert again, "no ping after the serial loop went on"

    gw.proc.send_signal(signal.SIGTERM)
    stopping = manager.collect(10, until="STOPPING=1")
    assert stopping and "STOPPING=1" in stopping[-1][1], stopping
    assert gw.stop() == 0
    assert not site.log_lines("error.log"), site.log_lines("error.log")
    for fd in pty:
        os.close(fd)


def case_no_watchdog_asked_no_pings(tmp):
    manager = Manager(os.path.join(tmp, "notify.sock"))
    site, pty = new_site(tmp, os.path.join(tmp, "notify.sock"), os.path.join(tmp, "hold"))
    del site.env["WATCHDOG_USEC"]
    gw = site.gateway(tmp)
    first = manager.collect(20, until="READY=1")
    assert first and "READY=1" in first[-1][1], (first, gw.lines)
    assert pings(manager.collect(2.0)) == []
    assert gw.stop() == 0
    for fd in pty:
        os.close(fd)


if __name__ == "__main__":
    sys.exit(run_cases([case_ready_then_pings_that_stop_with_a_held_serial_loop, case_no_watchdog_asked_no_pings],
                       prefix="tankgate-notify-"))
