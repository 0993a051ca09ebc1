#!/usr/bin/env python3
"""Writes chime.wav beside this script: 0.4 s of two sine tones (660 Hz and
990 Hz) at 22,050 Hz, mono, 16-bit, with 10 ms fades at both ends. Only the
standard library is used:

    /usr/bin/python3 example/sounds/make-chime.py
"""
import math
import os
import struct
import wave

RATE = 22050
SECONDS = 0.4
FADE = int(0.010 * RATE)

frames = int(SECONDS * RATE)
samples = bytearray()
for i in range(frames):
    gain = min(1.0, i / FADE, (frames - 1 - i) / FADE)
    value = 0.3 * math.sin(2 * math.pi * 660 * i / RATE) + 0.2 * math.sin(2 * math.pi * 990 * i / RATE)
    samples += struct.pack("<h", int(round(32767 * gain * value)))

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chime.wav")
with wave.open(path, "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(bytes(samples))
