#!/usr/bin/python3
"""Saves a screenshot of an X display every few seconds, as PNG files named after their time.

    screen_shots.py DISPLAY FOLDER [SECONDS]      (default every 5 s, until ended)

The demo runs it for DEMO_SHOTS=FOLDER, so that the console on a virtual display (Xvfb) can be
looked at on a machine without a screen. Xlib through ctypes: nothing beyond libX11 is needed."""

import ctypes
import ctypes.util
import os
import struct
import sys
import time
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def shot(dpy, path):
    screen = x11.XDefaultScreen(dpy)
    width, height = x11.XDisplayWidth(dpy, screen), x11.XDisplayHeight(dpy, screen)
    image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    if not image or image.contents.bits_per_pixel != 32:
        raise SystemExit("screen_shots: no 32-bit screen image")
    img = image.contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    rows = []
    for y in range(height):
        line = raw[y * img.bytes_per_line:y * img.bytes_per_line + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(b"\x00" + bytes(rgb))
    x11.XFree(img.data)
    x11.XFree(image)
    with open(path + ".part", "wb") as f:
        f.write(png(width, height, rows))
    os.replace(path + ".part", path)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    display, folder = sys.argv[1], sys.argv[2]
    every = float(sys.argv[3]) if len(sys.argv) == 4 else 5.0
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise SystemExit("screen_shots: cannot open display %s" % display)
    os.makedirs(folder, exist_ok=True)
    while True:
        shot(dpy, os.path.join(folder, time.strftime("screen-%Y%m%d-%H%M%S.png")))
        time.sleep(every)


if __name__ == "__main__":
    main()
