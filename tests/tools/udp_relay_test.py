"""udp-relay between a sender and an echoing cloud on 127.0.0.1: each answer comes back no
sooner than the round trip, from the relay's port, and a set loss drops about that share of the
datagrams each way (the same ones for the same seed)."""
import os
import socket
import subprocess
import sys
import time

TOOLS = sys.argv[1]


def run(rtt_ms, loss, n):
    cloud = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    cloud.bind(("127.0.0.1", 0))
    relay = subprocess.Popen([sys.executable, os.path.join(TOOLS, "udp-relay"), "--to",
                              "127.0.0.1:%d" % cloud.getsockname()[1], "--rtt-ms", str(rtt_ms),
                              "--loss", str(loss), "--seed", "7"], stdout=subprocess.PIPE, text=True)
    try:
        first = relay.stdout.readline()
        port = int(first.split("127.0.0.1:")[1].split(",")[0])
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.settimeout(0.05)
        cloud.settimeout(0.05)
        sent = {}
        got = {}
        for i in range(n):
            sent[i] = time.monotonic()
            sender.sendto(b"f%d" % i, ("127.0.0.1", port))
            deadline = time.monotonic() + (0.02 if loss else 0.0)
            while True:  # the cloud echoes what reaches it
                try:
                    data, source = cloud.recvfrom(100)
                    cloud.sendto(data, source)
                except socket.timeout:
                    if time.monotonic() >= deadline:
                        break
            try:
                while True:
                    data, source = sender.recvfrom(100)
                    assert source == ("127.0.0.1", port), source
                    got[int(data[1:])] = time.monotonic()
            except socket.timeout:
                pass
        end = time.monotonic() + 1 + rtt_ms / 1000.0
        while time.monotonic() < end:
            try:
                data, source = cloud.recvfrom(100)
                cloud.sendto(data, source)
            except socket.timeout:
                pass
            try:
                data, source = sender.recvfrom(100)
                got[int(data[1:])] = time.monotonic()
            except socket.timeout:
                pass
        return sent, got
    finally:
        relay.terminate()
        out = relay.communicate(timeout=10)[0]
        assert relay.returncode == 0 and "udp-relay: end:" in out, (relay.returncode, out)


sent, got = run(200, 0.0, 20)
assert len(got) == 20, "lost without loss: %d of 20" % (20 - len(got))
fastest = min(got[i] - sent[i] for i in got)
assert fastest >= 0.195, "an answer came back after %.3f s, before the 200 ms round trip" % fastest

sent, got = run(0, 0.2, 300)
answered = len(got) / 300.0
# Two datagrams per exchange, each kept with 0.8: about 64 %.
assert 0.5 < answered < 0.78, "answered %.2f with a loss of 0.2 each way" % answered
print("udp-relay: round trip at least %.3f s; %d of 300 answered at loss 0.2" % (fastest, len(got)))
