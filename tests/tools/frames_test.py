#!/usr/bin/python3
"""The simulators' frame module against the documented payload examples. Usage: TOOLS_DIR."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(sys.argv.pop(1), "sim"))
import frames as fr  # noqa: E402


class ParameterValues(unittest.TestCase):
    def test_reports_decode_as_the_gateway_records_them(self):
        cases = [
            ("k0", b"\x00\x1e", "30"),
            ("t4", b"\xff\x9c\x00\x32", "-100,50"),
            ("c1", struct.pack(">fff", 0.25, 1.0, 2.0), "0.2,1.0,2.0"),
            ("p4", struct.pack(">ff", 0.1, 1.6), "0.1,1.6"),
            ("i1", b"10.0.0.1,8080", "10.0.0.1"),
            ("s4", b"V2.1", "V2.1"),
            ("m1", struct.pack(">f", 1e-05), "1e-05"),
        ]
        for resource, raw, text in cases:
            with self.subTest(resource=resource):
                self.assertEqual(fr.decode_uplink(resource, raw), text)

    def test_values_round_trip_through_the_gauge(self):
        for resource, text in [("k0", "30"), ("p4", "0.05,0.65"), ("t4", "-196,-120"),
                               ("l6", "5,95"), ("c1", "100.0,200.0,300.0"), ("s8", "70000"),
                               ("p13", "0.2,1.6"), ("k1", "abc")]:
            with self.subTest(resource=resource):
                self.assertEqual(fr.canonical_value(resource, text), text)

    def test_a_value_the_gauge_cannot_carry_is_refused(self):
        for resource, text in [("k0", "70000"), ("l6", "5"), ("t4", "1.5,2"), ("zz", "1")]:
            with self.subTest(resource=resource):
                with self.assertRaises(fr.FrameError):
                    fr.encode_uplink(resource, text)

    def test_short_report_is_refused(self):
        with self.assertRaises(fr.FrameError):
            fr.decode_uplink("p4", b"\x00" * 7)


class Frames(unittest.TestCase):
    def test_request_layout(self):
        frame = fr.build_request(fr.METHOD_PUT, 0x0102, "k0", b"\x00\x01\xe2\x40\x00\x1e")
        self.assertEqual(frame.hex(), "40030102b26b30ff0001e240001e")
        req = fr.parse_request(frame)
        self.assertEqual((req["mid"], req["resource"], req["product_number"]),
                         (0x0102, "k0", 123456))
        self.assertEqual(fr.parse_request(fr.build_request(2, 1, "p10", b"1234"))["resource"],
                         "p10")
        with self.assertRaises(fr.FrameError):
            fr.parse_request(b"\x40\x02\x00\x01\xb4abc\xff1234")

    def test_realtime_report(self):
        payload = fr.encode_realtime(123456, 1, 1234, 523, 1234, -1625, (-3, 0, 12), 7,
                                     121.5, 31.25, 12.5, 20)
        self.assertEqual(len(fr.build_request(fr.METHOD_POST, 1, "o2", payload)), 48)
        v = fr.decode_realtime(payload + struct.pack(">I", 1700000000))
        self.assertEqual((v["percent"], v["pressure"], v["temperature"]), (52.3, 1.23, -162.5))
        self.assertAlmostEqual(v["l_sensor_val"], 123.4)
        self.assertEqual((v["acceleration_xyz"], v["lng"], v["time"]), ("-3,0,12", "121.5",
                                                                        1700000000))
        missing = fr.decode_realtime(fr.encode_realtime(1, 5, -32768, -32768, 0, 0, (0, 0, 0),
                                                        0, 0, 0, 0, 0))
        self.assertEqual(missing["percent"], -32768)
        self.assertEqual(missing["l_sensor_val"], -32768)

    def test_configuration_bytes(self):
        cases = [
            (b"p4\0\0" + struct.pack(">ff", 0.2, 1.6), "p4", "0.2,1.6"),
            (b"t4\0\0\xff\xd8\x00\x3c", "t4", "-40,60"),
            (b"p13\0" + struct.pack(">ff", 0.2, 1.6), "p13", "0.2,1.6"),
            (b"k0\0\0\x00\x2d", "k0", "45"),
            (b"k1\0\0hello", "k1", "hello"),
        ]
        for config, resource, text in cases:
            with self.subTest(resource=resource):
                res, value, decoded = fr.decode_config(config)
                self.assertEqual(res, resource)
                self.assertEqual(value, config[4:])
                if text:
                    self.assertEqual(decoded, text)

    def test_orders_and_acknowledgements(self):
        order = fr.parse_order(bytes.fromhex("40030001b26f33ff01"))
        self.assertEqual((order["resource"], order["value"], order["mid"]), ("o3", 1, 1))
        self.assertIsNone(fr.parse_order(bytes.fromhex("40030002b26f34ff"))["value"])
        self.assertEqual(fr.build_ack(b"\x00\x02", 2).hex(), "60410002ff02")

    def test_record_list_literal(self):
        text = fr.record_list_literal([{"id": 5, "product_id": "201000000001", "uri": "k0",
                                        "param": "alarm_interval", "val": "30"}])
        self.assertEqual(text, "[{'id': 5, 'product_id': '201000000001', 'uri': 'k0', "
                               "'param': 'alarm_interval', 'val': '30'}]")
        with self.assertRaises(fr.FrameError):
            fr.record_list_literal([{"val": "it's"}])


if __name__ == "__main__":
    unittest.main()
