#!/usr/bin/python3
"""cloud-sim against a small scripted gateway: forwarded frames over UDP and the three HTTPS
services over TLS verified with the ca.pem it writes. Usage: TOOLS_DIR."""

import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOOLS = sys.argv[1]
sys.path.insert(0, os.path.join(TOOLS, "sim"))
import frames as fr  # noqa: E402

MACHEX = b"a1b2c3d4e5f6"
PID = 1000000001
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def start(tmp, *extra):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(TOOLS, "cloud-sim"),
                             "--coap-port", "0", "--https-port", "0", "--summary-every", "0",
                             "--cert-dir", os.path.join(tmp, "certs")] + list(extra),
                            stdout=subprocess.PIPE, text=True)
    info = {}
    for line in proc.stdout:
        key, _, value = line.strip().partition(": ")
        info[key] = value
        if line.strip() == "ready" or proc.poll() is not None:
            info["ready_at"] = time.time()
            break
    return proc, info


def realtime(mid):
    payload = fr.encode_realtime(PID, 1, 2000, 500, 250, -1600, (1, 2, 63), 5, 122.0, 30.0,
                                 12.0, 25) + struct.pack(">I", 1700000000)
    return fr.build_request(fr.METHOD_POST, mid, "05", payload) + MACHEX


def exchange(sock, port, frame):
    sock.sendto(frame, ("127.0.0.1", port))
    try:
        return sock.recv(20480)
    except socket.timeout:
        return None


def post(url, header, ca):
    inner = json.dumps({"body": {}, "header": header}, separators=(",", ":"))
    body = json.dumps({"data": inner}).encode()
    req = urllib.request.Request(url, data=body, headers={
        "Content-Type": "application/x-www-form-urlencoded"})
    ctx = ssl.create_default_context(cafile=ca)
    with urllib.request.urlopen(req, context=ctx, timeout=3) as r:
        return json.loads(r.read().decode())


def main():
    tmp = tempfile.mkdtemp(prefix="cloudsim-test-")
    scenario = {
        "configs": {"201000000001": [
            {"cloud_id": 5, "uri": "k0", "val": "30"},
            {"cloud_id": 6, "uri": "p4", "param": "pressure_alarm", "val": "0.2,1.6",
             "repeat": "once"}]},
        "version_offer": {"version": "9.9.9", "cloud_id": 900},
        "outages": [{"start": 3.0, "length": 30}],
        "basic_data": {"201000000009": None},
    }
    with open(os.path.join(tmp, "scenario.json"), "w") as f:
        json.dump(scenario, f)
    report_path = os.path.join(tmp, "report.json")
    proc, info = start(tmp, "--scenario", os.path.join(tmp, "scenario.json"),
                       "--reject", "s0", "--report", report_path)
    port = int(info["coap"].rsplit(":", 1)[1])
    base = info["https"]
    ca = info["ca"]
    check(os.path.exists(ca), "ca.pem written into --cert-dir")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(1.0)

    # First real-time frame: 2.05 with both records and the version offer to the machine id.
    reply = exchange(sock, port, realtime(0x1234))
    check(reply is not None and reply[:5] == b"\x60\x45\x12\x34\xff", "2.05 shape: %r" % reply)
    text = reply[5:].decode() if reply else ""
    check(text.startswith("[{") and "'id': 5" in text and "'param': 'alarm_interval'" in text
          and "'id': 6" in text and "'product_id': 'a1b2c3d4e5f6'" in text
          and "'param': 'hullwatch_back'" in text and "'val': '9.9.9'" in text,
          "record list literal: %s" % text)
    # The gauge's report of k0=30 confirms entry 5; p4 was offered once; nothing is left.
    reply = exchange(sock, port, fr.build_request(fr.METHOD_PUT, 7, "k0",
                                                  struct.pack(">IH", PID, 30)))
    check(reply == b"\x60\x44\x00\x07", "2.04 when nothing is due: %r" % reply)
    reply = exchange(sock, port, fr.build_request(fr.METHOD_PUT, 8, "s0",
                                                  struct.pack(">IH", PID, 30)))
    check(reply == b"\x60\x86\x00\x08", "4.06 for a rejected resource: %r" % reply)
    check(exchange(sock, port, b"\x01\x02\x03") is None, "garbage gets no reply")
    reply = exchange(sock, port, realtime(0x1235))
    check(reply == b"\x60\x44\x12\x35", "after confirmation nothing more: %r" % reply)

    # HTTPS, verified against ca.pem with the address 127.0.0.1.
    r = post(base + "/repeaterapp/getinfobyid", {"pid": 201000000001}, ca)
    body = r.get("body", {})
    check(r["header"]["code"] == "000000" and body.get("product_id") == "201000000001"
          and body.get("vessel_no") and body.get("nominal_volume") and "media" in body
          and "vessel_type" in body and "vessel_diameter" in body and body.get("device_name"),
          "basic data: %s" % r)
    r = post(base + "/repeaterapp/getinfobyid", {"pid": 201000000009}, ca)
    check(r["header"]["code"] != "000000", "basic data refused for a null entry")
    r = post(base + "/repeaterapp/getlastfilltime", {"pid": 201000000001,
                                                     "v_time": 1700000000}, ca)
    check(r["header"]["code"] == "000000" and r["body"]["last_fill_time"] < 1700000000,
          "last fill time: %s" % r)
    r = post(base + "/repeaterapp/getupfileurl", {"machex": "a1b2c3d4e5f6",
                                                  "version": "9.9.9",
                                                  "param": "hullwatch_back"}, ca)
    check("9.9.9" in r["body"].get("forever_url", ""), "version url: %s" % r)
    try:
        post(base + "/repeaterapp/nothing", {"pid": 1}, ca)
        check(False, "unknown service answered 200")
    except urllib.error.HTTPError as exc:
        check(exc.code == 404, "unknown service 404")

    # Outage window: silence.
    delay = info["ready_at"] + 3.0 - time.time()
    check(delay > 0, "steps before the outage took less than 3 s")
    if delay > 0:
        time.sleep(delay)
    sock.settimeout(0.3)
    check(exchange(sock, port, realtime(0x1236)) is None, "silence during the outage")

    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=10)
    check(proc.returncode == 0, "exit code 0 on SIGTERM")
    with open(report_path) as f:
        report = json.load(f)
    check(report["counts_by_resource"].get("05") == 3, "counts by resource: %s"
          % report["counts_by_resource"])
    check(report["machex"] == "a1b2c3d4e5f6", "machex learned")
    check(report["frames"][0]["hex"] == realtime(0x1234).hex(), "frame hex kept")
    confirmed = {c["id"]: c["confirmed"] for c in report["configs"]}
    check(confirmed == {5: True, 6: False}, "confirmations: %s" % confirmed)
    first = report["https"][0]
    check(len(report["https"]) == 5 and json.loads(first["body"])["data"]
          == '{"body":{},"header":{"pid":201000000001}}'
          and first["header"] == {"pid": 201000000001}, "https requests with bodies")
    check(report["replies"].get("outage") == 1, "outage counted: %s" % report["replies"])

    # A certificate for another name does not verify.
    proc, info = start(tmp, "--cert-mode", "wrong-name", "--duration", "5")
    try:
        post(info["https"] + "/repeaterapp/getinfobyid", {"pid": 1}, info["ca"])
        check(False, "wrong-name certificate verified")
    except (ssl.SSLError, urllib.error.URLError):
        pass
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=10)
    check(proc.returncode == 0, "exit code 0 on SIGINT")

    print("cloud-sim: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
