#!/usr/bin/python3
"""Writes the seed corpora under fuzz/corpus/<harness>/ from the cases the tests use.

Run it again after changing a harness's input layout; the files are committed. A finding's input
is kept beside them by hand (named after what it caught)."""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
MACHEX = b"a0b1c2d3e4f5"
GAUGE = struct.pack(">I", 123456)


def put(harness, name, data):
    folder = os.path.join(ROOT, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def request(method, mid, resource, payload):
    return bytes([0x40, method]) + struct.pack(">H", mid) + bytes([0xB0 + len(resource)]) + resource + b"\xff" + payload


def realtime_payload(sensor_type=0, sensor=1000, level=523, pressure=1234, temperature=-1625):
    return (GAUGE + bytes([0, sensor_type]) + struct.pack(">hhhh", sensor, level, pressure, temperature)
            + struct.pack(">bbb", -3, 0, 12) + struct.pack(">H", 77) + struct.pack(">dd", 121.4737, 31.2304)
            + struct.pack(">f", 12.5) + bytes([21]))


# ---- number texts
def number_seed(d, places, whole, text):
    return struct.pack(">d", d) + bytes([places]) + struct.pack(">q", whole) + text


for name, seed in {
    "plain": number_seed(12.5, 1, 42, b"42"),
    "tenth": number_seed(0.1, 3, -7, b"  -7 "),
    "small": number_seed(1e-05, 6, 0, b"1.5e3"),
    "large": number_seed(1e16, 0, 2**63 - 1, b"9223372036854775807"),
    "negative_zero": number_seed(-0.0, 2, -2**63, b"-0.0"),
    "nan": number_seed(float("nan"), 1, 1, b"nan"),
    "infinity": number_seed(float("-inf"), 1, 1, b"\t+12\r\n"),
    "tie": number_seed(2.675, 2, 5, b"+0.5"),
    "sign_after_plus": number_seed(1.0, 1, 1, b"+-5"),
}.items():
    put("number_text", name, seed)

# ---- record lists
for name, text in {
    "empty": "[]",
    "blanks": " \t\r\n[ ] \n",
    "empty_record": "[{}]",
    "two": "[{'a':1},{'b':2}]",
    "escapes": r"""[{'t': 'it\'s', "u": "say \"hi\"", 'v': 'a\\b\n\t\r'}]""",
    "unicode": r"[{'t': '\xe9\u4e2d\U0001F600\ud83d\ude00'}]",
    "chinese": "[{'t': '中文 text'}]",
    "numbers": "[{'n': -0.5, 'm': 007, 'big': 9223372036854775807, 'small': -9223372036854775808}]",
    "repeated_key": "[{'a': 1, 'a': 'two'}]",
    "entry": "[{'id': 12, 'product_id': '20123456', 'uri': 'k0', 'param': 'alarm_interval', 'val': '30'}]",
    "unterminated": "[{'id': 'abc}]",
}.items():
    put("record_list", name, text.encode())

# ---- configuration files: the delivered one, and small ones with changes
with open(os.path.join(os.path.dirname(ROOT), "..", "tankgate", "conf", "config.ini.in"), "rb") as f:
    delivered = f.read().replace(b"@TANKGATE_VERSION@", b"1.0.0")
put("config_store", "delivered", delivered + b"\0DEFAULT\0machex\0a0b1c2d3e4f5\0DATA\0lora_check_result\0-1")
put("config_store", "delivered_own_keys", delivered + b"\0\0\x01\0new value\0\0\x05\0\"quoted\"\0\0\x09\0a,b")
put("config_store", "small", b"# site\n[DEFAULT]\nversion = 1.0\nname = 'x'\n\n[DATA]\nmode = 0\n"
    b"\0DATA\0mode\01\0DEFAULT\0added\0 padded \0NOSECTION\0k\0v")
put("config_store", "crlf_bom", b"\xef\xbb\xbf[A]\r\nk = v\r\n; note\r\n\0A\0k\0\xe4\xb8\xad\xe6\x96\x87")
put("config_store", "controls", b"[A]\nk = a\tb\n\0A\0j\0x\ty\n[B]\nz = 1")
put("config_store", "refused", b"[A]\nk = 1\nk = 2\n")
put("config_store", "keys_refused", b"[A]\nk = 1\n\0A\0a=b\0v\0A\0 lead\0v\0A\0#c\0v\0A\0\xff\0v\0A\0ok\0v")

# ---- handlers: every row of the table with a full payload, post_o2 with each configuration answer
table = ["a0", "a1", "c1", "d2", "d3", "i0", "i1", "k0", "k1", "l2", "l5", "l6", "l7", "l8", "m0", "m1", "m2",
         "p2", "p3", "p4", "p5", "p6", "p8", "p10", "p11", "p12", "p13", "s0", "s1", "s4", "s5", "s6", "s8", "s9",
         "t1", "t2", "t4", "v0", "v1", "v2", "w4", "w7", "w8", "g1", "g4"]
for i, uri in enumerate(table):
    payload = GAUGE + struct.pack(">fffff", 0.1, 1.6, -2.25, 1e-7, 3.4e38) + bytes(range(27))
    if uri in ("i1", "s4"):
        payload = GAUGE + "型号,abc".encode()
    put("handlers", "put_" + uri, bytes([i, 0]) + payload)
put("handlers", "short_k0", bytes([7, 0]) + GAUGE + b"\x01")
for mode in range(4):
    put("handlers", "post_o2_config_%d" % mode, bytes([45, mode]) + (b"\x03\x01\x02\x03" if mode == 3 else b"")
        + realtime_payload(sensor_type=mode) + struct.pack(">I", 1700000000))
put("handlers", "post_o2_missing", bytes([45, 0]) + realtime_payload(7, -32768, -32768, -32768, -32768) + bytes(4))
put("handlers", "unknown_name", bytes([200, 0]) + b"get_zz\0" + GAUGE)
put("handlers", "post_o2_by_name", bytes([200, 3, 2, 0xAA, 0xBB]) + b"post_o2\0" + realtime_payload() + bytes(4))


# ---- the serial reader: steps (0 chunk, 4 idle, 5 clock, 6 port failure, 7 toggles)
def chunk(data):
    assert len(data) < 128
    return bytes([0, len(data)]) + data


report = bytes([0x40, 0x02, 0x12, 0x34, 0xB2]) + b"o2" + b"\xff" + realtime_payload()
put("serial_reader", "report", chunk(report) + b"\x04")
put("serial_reader", "two_reports_merged", chunk(report + report))
put("serial_reader", "report_in_pieces", chunk(report[:20]) + chunk(report[20:]))
put("serial_reader", "stale_partial", chunk(report[:20]) + bytes([5, 30]) + chunk(report[20:]))
put("serial_reader", "put_k0", chunk(request(3, 0x0102, b"k0", GAUGE + b"\x00\x1e")))
put("serial_reader", "put_split_header", chunk(bytes([0x40, 0x03, 0x00])) + chunk(request(3, 7, b"p10", GAUGE + bytes(6))[3:]))
put("serial_reader", "get_unknown", chunk(request(1, 9, b"zz", GAUGE)))
put("serial_reader", "version", chunk(b"D2-LoRa-GW v1.2.3456"))
put("serial_reader", "ack", chunk(bytes([0x60, 0x41, 0x00, 0x05, 0xff, 0x01])))
put("serial_reader", "port_fails_and_returns", chunk(report) + b"\x06" + bytes([5, 21]) + b"\x04" + chunk(report))
put("serial_reader", "reopen_fails", b"\x06\x07\x00" + bytes([5, 40]) + b"\x04\x07\x00\x07\x02\x04" + chunk(report))
put("serial_reader", "writes_fail", b"\x07\x01" + chunk(request(3, 1, b"a0", GAUGE + b"\x01")))
put("serial_reader", "noise", chunk(bytes(range(0, 120, 3))))
put("serial_reader", "put_then_report", chunk(request(3, 2, b"k0", GAUGE + b"\x00\x1e") + report))
put("serial_reader", "version_ack_report_put", chunk(b"D2-LoRa-GW v1.2.3456" + bytes([0x60, 0x41, 0x00, 0x05, 0xff, 0x01])
                                                     + report + request(3, 3, b"p4", GAUGE + bytes(8))))
put("serial_reader", "report_45_byte_payload", chunk(report + bytes(5)))

# ---- cloud replies: flag byte (bit 0 a retry), then the datagram
def content(payload):
    return bytes([0x60, 0x45, 0x12, 0x34, 0xFF]) + payload


entry = b"[{'id': 12, 'product_id': '20123456', 'uri': 'k0', 'param': 'alarm_interval', 'val': '30'}]"
offer = (b"[{'id': 77, 'product_id': '" + MACHEX + b"', 'uri': 'hb', 'param': 'hullwatch_back', 'val': '2.0.0'}]")
for name, flags, datagram in [
    ("ack", 0, bytes([0x60, 0x44, 0x12, 0x34])),
    ("ack_retry", 1, bytes([0x60, 0x44, 0x12, 0x34])),
    ("entry", 0, content(entry)),
    ("entry_retry", 1, content(entry)),
    ("offer", 0, content(offer)),
    ("identifier", 0, content(b"20123456abcd")),
    ("no_payload", 0, bytes([0x60, 0x45, 0x12, 0x34, 0xB2, ord("o"), ord("2")])),
    ("marker_only_early", 0, bytes([0x60, 0x45, 0xFF, 0xFF])),
    ("refused", 0, bytes([0x60, 0x86, 0x12, 0x34])),
    ("server_error", 1, bytes([0x60, 0xA0, 0x12, 0x34])),
    ("bad_list", 0, content(b"[{'id': 'x'}]")),
    ("empty", 0, b""),
]:
    put("coap_reply", name, bytes([flags]) + datagram)

# ---- HTTPS replies: service byte, status, body
ok_info = ('{"header": {"code": "000000", "msg": "ok"}, "body": {"product_id": "2012345678", '
           '"vessel_no": "VN-0042", "vessel_type": 2, "vessel_diameter": 2400, "nominal_volume": 40000, '
           '"media": 1, "user_density": 0.45, "device_name": "新名字", "not_a_column": "x", '
           '"nested": {"a": [1, 2]}, "empty": null}}')
for name, service, status, body in [
    ("basic_data", 0, 200, ok_info),
    ("basic_data_failed", 0, 200, '{"header": {"code": "100001"}, "body": {"product_id": "2012345678"}}'),
    ("basic_data_no_header", 0, 200, '{"body": {"product_id": "2012345678", "vessel_no": "X"}}'),
    ("basic_data_no_pid", 0, 200, '{"header": {"code": "000000"}, "body": {"vessel_no": "X"}}'),
    ("fill_time", 1, 200, '{"header": {"code": "000000"}, "body": {"product_id": "20123456", "last_fill_time": 1700000000}}'),
    ("fill_time_big", 1, 200, '{"header": {"code": "000000"}, "body": {"product_id": 20123456, "last_fill_time": 18446744073709551615}}'),
    ("version_url", 2, 200, '{"header": {"code": "000000"}, "body": {"forever_url": "https://x/y.zip"}}'),
    ("version_url_missing", 2, 200, '{"header": {"code": "000000"}, "body": []}'),
    ("not_json", 2, 200, '<html>'),
]:
    put("https_reply", name, bytes([service]) + struct.pack(">H", status) + body.encode())

# ---- workbooks: the first line is the header, then one row per line, cells split at tabs
for name, text in {
    "export": "编号\t名称\t液位\n20123456\t一号罐\t52.3\n20123457\t\t\n",
    "no_header": "\nx\ty\n",
    "long_cell": "h\n" + "\U0001F600" * 130 + "\t" + "a" * 300 + "\n",
    "bad_bytes": "h\n\udcff",
}.items():
    put("xls_workbook", name, text.encode("utf-8", "surrogateescape"))
put("xls_workbook", "too_many_cells", b"h\n" + b"\t" * 300 + b"x\n" + b"after\n")

# ---- CSV
for name, text in {
    "plain": b"a,b,c\r\n1,2,3\r\n",
    "quoted": b'"a,b","say ""hi""","two\nlines"\n',
    "blank_lines": b"\n\r\n\rx\n",
    "lenient": b'ab"c,"d"e\n',
    "unclosed": b'a,"b\n',
    "empty_quoted": b'""\r\n',
    "chinese": "编号,名称\r\n20123456,一号罐\r\n".encode(),
}.items():
    put("csv_reader", name, text)

print("seeds written under", ROOT, file=sys.stderr)


# The alignment property (read from the start of the same input): noise length, noise, N - 1,
# one kind byte per frame (0 report, 1 timed report, 2 PUT k0, 3 PUT p10, 4 PUT s4, 5 GET zz),
# then piece sizes less one.
def alignment(noise, kinds, pieces=()):
    return bytes([len(noise)]) + noise + bytes([len(kinds) - 1]) + bytes(kinds) + bytes(p - 1 for p in pieces)


put("serial_reader", "alignment_torn_report", alignment(report[:20], [0] * 8, [5, 43, 48, 7, 64, 1, 30]))
put("serial_reader", "alignment_noise_every_kind", alignment(bytes(range(0, 255, 7)), [0, 1, 2, 3, 4, 5, 0, 2, 5, 1],
                                                             [1, 2, 3, 5, 8, 13, 21, 34, 55]))
put("serial_reader", "alignment_trailing_starts", alignment(b"\x40\x03\x60\x41D2\x40\x02\x00", [1, 2, 3], [9, 9]))
put("serial_reader", "alignment_one_write", alignment(b"", [0, 0, 0]))
