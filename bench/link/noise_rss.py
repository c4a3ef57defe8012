#!/usr/bin/python3
"""Line noise through a pty into the installed gateway: its memory (VmRSS) and the growth of its
two logs over rounds of random bytes. Prints a markdown table, one row per round.

  bench/link/noise_rss.py --build build [--rounds 5] [--mb 10]
"""

import argparse
import os
import random
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Site  # noqa: E402


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--mb", type=float, default=10)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="tankgate-noise-bench-") as tmp:
        site = Site(os.path.abspath(a.build), a.cmake, tmp)
        master, slave = os.openpty()
        tty.setraw(slave)
        site.set_config("SERVER", "serial_port", os.ttyname(slave))
        # No cloud here: whatever the noise forwards goes to a closed port of this machine.
        site.set_config("CLOUD", "coap_host", "127.0.0.1")
        site.set_config("CLOUD", "coap_port", "9")
        site.set_config("CLOUD", "https_base", "https://127.0.0.1:9")
        gw = site.gateway(tmp)
        logs = os.path.join(site.base, "log")
        time.sleep(3)
        pid = gw.proc.pid
        rng = random.Random(8)
        print("| after | VmRSS MB | error.log MB (all files) | data.log MB | s to take the round |")
        print("|---|---|---|---|---|")

        def row(label, seconds):
            err = sum(size(os.path.join(logs, n)) for n in os.listdir(logs) if n.startswith("error.log"))
            print("| %s | %.1f | %.2f | %.1f | %s |" % (label, rss_kb(pid) / 1024.0, err / 1e6,
                  size(os.path.join(logs, "data.log")) / 1e6, seconds), flush=True)

        row("start", "-")
        for r in range(a.rounds):
            data = rng.randbytes(int(a.mb * 1e6))
            t0 = time.monotonic()
            view = memoryview(data)
            while view:
                n = os.write(master, view[:65536])
                view = view[n:]
            termios.tcdrain(master)
            # Taken once nothing waits on the slave side any more.
            while True:
                import fcntl
                import struct
                waiting = struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0\0\0\0"))[0]
                if waiting == 0:
                    break
                time.sleep(0.05)
            took = time.monotonic() - t0
            time.sleep(2)
            row("round %d (%g MB)" % (r + 1, a.mb), "%.1f" % took)
        time.sleep(15)
        row("15 s quiet", "-")
        gw.stop(timeout=20)
        os.close(master), os.close(slave)


if __name__ == "__main__":
    main()
