"""Frames of the gauge network, shared by concentrator-sim and cloud-sim.

This module is deliberately independent of the gateway's C++ code: it is written from the
frame and payload descriptions of the device link and the cloud link, so that the simulators
are a second, separate reading of those formats.

Frame shape (device link and cloud link alike), big-endian throughout:
    0x40, method (0x01 GET, 0x02 POST, 0x03 PUT), message id (2 bytes),
    0xB2 or 0xB3 (Uri-Path option, name length 2 or 3), resource name, 0xFF, payload.
A payload starts with the 4-byte product id (the device number; product id text = "20" + digits).
Replies: 0x60, code (0x41 2.01, 0x44 2.04, 0x45 2.05, 0x86 4.06), message id, 0xFF, ...
"""

import math
import struct

METHOD_GET = 0x01
METHOD_POST = 0x02
METHOD_PUT = 0x03
METHOD_NAMES = {METHOD_GET: "GET", METHOD_POST: "POST", METHOD_PUT: "PUT"}

CODE_CREATED = 0x41
CODE_CHANGED = 0x44
CODE_CONTENT = 0x45
CODE_NOT_ACCEPTABLE = 0x86
CODE_NAMES = {CODE_CREATED: "2.01", CODE_CHANGED: "2.04", CODE_CONTENT: "2.05",
              CODE_NOT_ACCEPTABLE: "4.06"}

MISSING = -32768  # the gauges' mark for a reading they did not take

# Resource -> column name of the gateway's URI table (the cloud's "param" of a setting).
URI_COLUMNS = {
    "a0": "motion_switch", "a1": "motion_alarm", "c1": "capacitance_stand",
    "c2": "instrument_capacitance", "d2": "diffpressure_stand", "d3": "diffpressure_d3",
    "i0": "userips", "i1": "myips", "k0": "alarm_interval", "k1": "config_kestrel",
    "l2": "mshow_unit", "l3": "liquid_low_alarm", "l5": "liquid_filter", "l6": "liquid_alarm",
    "l7": "liquid_senor_character", "l8": "senor_sampling_period", "m0": "media",
    "m1": "user_density", "m2": "relative_permittivity", "p2": "pressure_stand",
    "p3": "pressure_stand_full", "p4": "pressure_alarm", "p5": "sampling_period",
    "p6": "pressure_stand_middle", "p8": "pressure_mode", "p10": "out_pressure_stand",
    "p11": "out_pressure_stand_full", "p12": "out_pressure_stand_middle",
    "p13": "out_pressure_alarm", "s0": "dataup_interval", "s1": "report_punctually",
    "s4": "version", "s5": "usermenu_pwd", "s6": "makermenu_pwd", "s8": "sys_switch",
    "s9": "psensor_type", "t1": "temperature_sensor", "t2": "temperature_stand",
    "t4": "temperature_alarm", "v0": "vessel_type", "v1": "nominal_volume",
    "v2": "vessel_diameter", "w0": "imei", "w1": "comm_firmware_version", "w2": "ccid",
    "w4": "work_mode", "w7": "gps_switch", "w8": "myip_switch", "g1": "gps_interval",
    "g4": "sim_type",
}

# Value fields after the product id of every parameter report the gateway accepts.
# Codes: B u8, H u16, I u32, h i16, f f32 (with the number of places the gateway rounds to,
# None = not rounded), "text" every byte after the product id, "raw27" 27 raw bytes.
_F6 = ("f", 6)
UPLINK_FIELDS = {
    "a0": ["B"], "a1": ["B"],
    "c1": [("f", 1)] * 3,
    "d2": [("f", None)],
    "d3": [("f", 3)] * 5,
    "i0": ["B"],             # POST: the gauge's result of taking an "i0" value
    "i1": ["text"],
    "k0": ["H"], "k1": ["raw27"],
    "l2": ["B"], "l5": ["B"], "l6": ["B", "B"], "l7": ["B"], "l8": ["B"],
    "m0": ["B"], "m1": [_F6], "m2": [_F6],
    "p2": ["H"] * 3, "p3": [_F6], "p4": [_F6] * 2, "p5": ["B"], "p6": [_F6], "p8": ["B"],
    "p10": ["H"] * 3, "p11": [_F6], "p12": [_F6], "p13": [_F6] * 2,
    "s0": ["H"], "s1": ["B"], "s4": ["text"], "s5": ["H"], "s6": ["H"], "s8": ["I"],
    "s9": ["B"],
    "t1": ["B"], "t2": ["H"] * 4, "t4": ["h", "h"],
    "v0": ["B"], "v1": ["I"], "v2": ["I"],
    "w4": ["B"], "w7": ["B"], "w8": ["B"], "g1": ["B"], "g4": ["B"],
}

# How the gateway packs a configuration value for a gauge: single values by their packing code
# (the delivered database's sysinfo_coap rows), composite and text values by resource name.
DOWNLINK_PACK = {
    "01": ["B"], "a0": ["B"], "a1": ["B"], "d2": ["f"], "k0": ["H"],
    "l2": ["B"], "l5": ["B"], "l7": ["B"], "l8": ["B"], "m0": ["B"], "m1": ["f"], "m2": ["f"],
    "p3": ["f"], "p5": ["B"], "p6": ["f"], "p8": ["B"], "p11": ["f"], "p12": ["f"],
    "s0": ["H"], "s1": ["B"], "s5": ["H"], "s6": ["H"], "s8": ["I"], "s9": ["B"], "t1": ["B"],
    "v0": ["B"], "v1": ["I"], "v2": ["I"], "w4": ["B"], "w7": ["B"], "w8": ["B"],
    "g1": ["B"], "g4": ["B"],
    "c1": ["f"] * 3, "d3": ["f"] * 5, "l6": ["B", "B"], "p2": ["H"] * 3, "p10": ["H"] * 3,
    "p4": ["f", "f"], "p13": ["f", "f"], "t2": ["H"] * 4, "t4": ["h", "h"],
    "i0": ["text"], "i1": ["text"], "k1": ["text"],
}

_STRUCT = {"B": ">B", "H": ">H", "I": ">I", "h": ">h", "b": ">b", "f": ">f", "d": ">d"}


class FrameError(ValueError):
    pass


def hexs(data):
    return bytes(data).hex()


def escaped(data):
    """Bytes as text: printable ASCII as itself, anything else as \\xNN."""
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in data)


def product_text(number):
    return "20" + str(number)


def device_number(product_id):
    """Product id text ("20" + digits) -> 32-bit device number."""
    text = str(product_id).strip()
    if not text.startswith("20") or not text[2:].isdigit():
        raise FrameError("product id %r is not '20' followed by digits" % text)
    number = int(text[2:])
    if number > 0xFFFFFFFF:
        raise FrameError("product id %r: device number does not fit 32 bits" % text)
    return number


def number_text(value):
    """Shortest text of a double that reads back to it, at least one digit after the point."""
    value = float(value)
    if math.isnan(value) or math.isinf(value):
        return repr(value)
    text = repr(value)
    if "e" in text:
        mantissa, exponent = text.split("e")
        sign = exponent[0] if exponent[0] in "+-" else "+"
        digits = exponent.lstrip("+-").rjust(2, "0")
        return "%se%s%s" % (mantissa, sign, digits)
    return text


def f32_text(value):
    """Shortest number text that a 32-bit float reads back from, e.g. 0.1 rather than
    0.10000000149011612."""
    if math.isnan(value) or math.isinf(value):
        return repr(value)
    for digits in range(1, 10):
        candidate = float("%.*g" % (digits, value))
        if f32(candidate) == value:
            return number_text(candidate)
    return number_text(value)


def f32(value):
    """The double a value becomes after a trip through a 32-bit float."""
    return struct.unpack(">f", struct.pack(">f", float(value)))[0]


# ---- frames ---------------------------------------------------------------------------------

def build_request(method, mid, resource, payload):
    name = resource.encode("ascii")
    if len(name) not in (2, 3):
        raise FrameError("resource name %r must have 2 or 3 characters" % resource)
    option = 0xB2 if len(name) == 2 else 0xB3
    return bytes([0x40, method]) + struct.pack(">H", mid & 0xFFFF) + bytes([option]) + name \
        + b"\xff" + bytes(payload)


def parse_request(frame):
    """Request frame -> dict(method, mid, resource, payload, product_number). Raises FrameError."""
    frame = bytes(frame)
    if len(frame) < 8 or frame[0] != 0x40:
        raise FrameError("not a request frame (%d bytes)" % len(frame))
    option = frame[4]
    if option == 0xB2:
        name, start = frame[5:7], 8
    elif option == 0xB3:
        name, start = frame[5:8], 9
    else:
        raise FrameError("option byte 0x%02x is not 0xb2 or 0xb3" % option)
    if len(frame) < start:
        raise FrameError("frame too short for its option")
    try:
        resource = name.decode("ascii")
    except UnicodeDecodeError:
        raise FrameError("resource name %s is not ASCII" % hexs(name))
    payload = frame[start:]
    number = struct.unpack(">I", payload[:4])[0] if len(payload) >= 4 else None
    return {"method": frame[1], "mid": struct.unpack(">H", frame[2:4])[0],
            "resource": resource, "payload": payload, "product_number": number,
            "marker": frame[start - 1]}


def build_reply(code, mid_bytes, tail=b""):
    return bytes([0x60, code]) + bytes(mid_bytes) + bytes(tail)


def code_name(code):
    return CODE_NAMES.get(code, "0x%02x" % code)


# ---- values ---------------------------------------------------------------------------------

def _split(value_text, count, resource):
    parts = [p.strip() for p in str(value_text).split(",")]
    if len(parts) != count:
        raise FrameError("%s needs %d comma-separated values, got %r" % (resource, count,
                                                                          value_text))
    return parts


def _int_of(text):
    number = float(text)
    if number != int(number):
        raise FrameError("%r is not a whole number" % text)
    return int(number)


def encode_uplink(resource, value_text):
    """Value text of a parameter -> value bytes of the gauge's report (after the product id)."""
    fields = UPLINK_FIELDS.get(resource)
    if fields is None:
        raise FrameError("no parameter report for resource %r" % resource)
    if fields == ["text"]:
        return str(value_text).encode("utf-8")
    if fields == ["raw27"]:
        raw = str(value_text).encode("utf-8")[:27]
        return raw + b"\0" * (27 - len(raw))
    parts = _split(value_text, len(fields), resource)
    out = b""
    for field, part in zip(fields, parts):
        code = field[0] if isinstance(field, tuple) else field
        try:
            out += struct.pack(_STRUCT[code], float(part) if code == "f" else _int_of(part))
        except (struct.error, ValueError) as exc:
            raise FrameError("%s value %r does not fit %s: %s" % (resource, part, code, exc))
    return out


def uplink_size(resource):
    """Number of value bytes of a fixed-size report, or None for the text reports."""
    fields = UPLINK_FIELDS.get(resource)
    if fields is None or fields == ["text"]:
        return None
    if fields == ["raw27"]:
        return 27
    return sum(struct.calcsize(_STRUCT[f[0] if isinstance(f, tuple) else f]) for f in fields)


def decode_uplink(resource, value_bytes):
    """Value bytes of a parameter report -> the value text the gateway derives from them."""
    fields = UPLINK_FIELDS.get(resource)
    if fields is None:
        raise FrameError("no parameter report for resource %r" % resource)
    value_bytes = bytes(value_bytes)
    if fields == ["text"]:
        return value_bytes.decode("utf-8", "ignore").split(",")[0]
    if fields == ["raw27"]:
        if len(value_bytes) < 27:
            raise FrameError("k1 needs 27 value bytes, got %d" % len(value_bytes))
        return value_bytes[:27].decode("utf-8", "ignore")
    size = uplink_size(resource)
    if len(value_bytes) < size:
        raise FrameError("%s needs %d value bytes, got %d" % (resource, size, len(value_bytes)))
    texts, offset = [], 0
    for field in fields:
        code, places = (field if isinstance(field, tuple) else (field, None))
        width = struct.calcsize(_STRUCT[code])
        number = struct.unpack(_STRUCT[code], value_bytes[offset:offset + width])[0]
        offset += width
        if code == "f":
            texts.append(number_text(round(number, places) if places is not None else number))
        else:
            texts.append(str(number))
    return ",".join(texts)


def canonical_value(resource, value_text):
    """The text the gateway will record when a gauge reports value_text for resource."""
    if resource == "k1":
        return decode_uplink(resource, encode_uplink(resource, value_text)).rstrip("\0")
    return decode_uplink(resource, encode_uplink(resource, value_text))


def decode_config(config):
    """Configuration bytes of a 2.05 answer -> (resource, value bytes, value text or None).

    Header: the resource name padded with zero bytes to 4 bytes; then the packed value."""
    config = bytes(config)
    if len(config) < 4:
        raise FrameError("configuration shorter than its 4-byte header: %s" % hexs(config))
    try:
        resource = config[:4].rstrip(b"\0").decode("ascii")
    except UnicodeDecodeError:
        raise FrameError("configuration header %s is not a resource name" % hexs(config[:4]))
    value = config[4:]
    pack = DOWNLINK_PACK.get(resource)
    text = None
    try:
        if pack == ["text"]:
            text = value.decode("utf-8", "replace")
        elif pack:
            texts, offset = [], 0
            for code in pack:
                width = struct.calcsize(_STRUCT[code])
                number = struct.unpack(_STRUCT[code], value[offset:offset + width])[0]
                offset += width
                texts.append(f32_text(number) if code == "f" else str(number))
            if offset == len(value):
                text = ",".join(texts)
    except struct.error:
        text = None
    return resource, value, text


# ---- real-time report -----------------------------------------------------------------------

REALTIME_PAYLOAD = 40  # bytes from the gauge; the gateway appends 4 time bytes


def encode_realtime(number, l_sensor_type, l_sensor_raw, percent_raw, pressure_raw,
                    temperature_raw, accel, cnt, lng, lat, speed, signal, spare=0):
    """The 40-byte real-time payload; raw values are the gauge's integer units."""
    def i16(v):
        return max(-32768, min(32767, int(v)))

    def i8(v):
        return max(-128, min(127, int(v)))
    return struct.pack(">IBBhhhhbbbHddfB", number, spare & 0xFF, l_sensor_type & 0xFF,
                       i16(l_sensor_raw), i16(percent_raw), i16(pressure_raw),
                       i16(temperature_raw), i8(accel[0]), i8(accel[1]), i8(accel[2]),
                       int(cnt) & 0xFFFF, float(lng), float(lat), float(speed), int(signal) & 0xFF)


def decode_realtime(payload):
    """Real-time payload (40 or 44 bytes) -> dict of the values in the gateway's units."""
    payload = bytes(payload)
    if len(payload) < REALTIME_PAYLOAD:
        raise FrameError("real-time payload of %d bytes" % len(payload))
    (number, _spare, stype, sraw, praw, presraw, traw, ax, ay, az, cnt, lng, lat, speed,
     signal) = struct.unpack(">IBBhhhhbbbHddfB", payload[:40])

    def scaled(raw, div, places):
        return MISSING if raw == MISSING else round(raw / div, places)
    out = {"product_id": product_text(number), "l_sensor_type": stype,
           "percent": scaled(praw, 10, 1), "pressure": scaled(presraw, 1000, 2),
           "temperature": scaled(traw, 10, 1), "acceleration_xyz": "%d,%d,%d" % (ax, ay, az),
           "cnt": cnt, "lng": number_text(lng), "lat": number_text(lat), "speed": speed,
           "signal": signal}
    if sraw == MISSING:
        out["l_sensor_val"] = MISSING
    elif stype in (0, 1):
        out["l_sensor_val"] = sraw * 0.1
    elif stype in (2, 3):
        out["l_sensor_val"] = sraw * 10
    if len(payload) >= 44:
        out["time"] = struct.unpack(">I", payload[40:44])[0]
    return out


# ---- orders to the concentrator --------------------------------------------------------------

ORDER_RESOURCES = ("o3", "o4", "o5")


def parse_order(frame):
    """Downlink order (0x40 0x03 mid 0xB2 "o3"/"o4"/"o5" 0xFF [value]) -> dict or FrameError."""
    frame = bytes(frame)
    if len(frame) < 8 or frame[0] != 0x40 or frame[1] != METHOD_PUT or frame[4] != 0xB2:
        raise FrameError("not an order frame")
    resource = frame[5:7].decode("ascii", "replace")
    if resource not in ORDER_RESOURCES:
        raise FrameError("unknown order resource %r" % resource)
    value = frame[8] if len(frame) > 8 else None
    return {"mid": struct.unpack(">H", frame[2:4])[0], "mid_bytes": frame[2:4],
            "resource": resource, "value": value}


def build_ack(mid_bytes, result):
    return b"\x60\x41" + bytes(mid_bytes) + b"\xff" + bytes([result & 0xFF])


# ---- the cloud's record lists ---------------------------------------------------------------

def literal_text(value):
    if isinstance(value, bool):
        raise FrameError("a record value is a text or a number, not %r" % value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return number_text(value)
    text = str(value)
    if "'" in text or "\\" in text or "\n" in text:
        raise FrameError("record text %r holds a quote, backslash or line break" % text)
    return "'%s'" % text


def record_list_literal(records):
    """List of dicts -> the cloud's data-literal text, e.g. [{'id': 5, 'uri': 'k0'}]."""
    out = []
    for record in records:
        pairs = ["'%s': %s" % (key, literal_text(val)) for key, val in record.items()]
        out.append("{" + ", ".join(pairs) + "}")
    return "[" + ", ".join(out) + "]"
