#!/usr/bin/python3
"""Writes the console's alarm tone: one second of two short beeps (880 Hz, then 660 Hz) and a
pause, 16-bit mono PCM at 22050 Hz, which the console loops while an alarm waits.

    make_alarm_wav.py OUTPUT.wav
"""
import math
import struct
import sys
import wave

RATE = 22050
AMPLITUDE = 0.5 * 32767
# (frequency in Hz or 0 for silence, length in seconds)
PARTS = [(880, 0.25), (0, 0.05), (660, 0.25), (0, 0.45)]
FADE = 0.01  # seconds of fade in and out, so a beep does not click


def samples():
    for frequency, length in PARTS:
        n = int(RATE * length)
        fade = int(RATE * FADE)
        for i in range(n):
            if frequency == 0:
                yield 0
                continue
            envelope = min(1.0, i / fade, (n - 1 - i) / fade)
            yield int(AMPLITUDE * envelope * math.sin(2 * math.pi * frequency * i / RATE))


def main(path):
    data = b"".join(struct.pack("<h", s) for s in samples())
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)


if __name__ == "__main__":
    main(sys.argv[1])
