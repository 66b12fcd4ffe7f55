#!/usr/bin/env python3
"""Draws the notification client's tray icons, animation frames and alert sound into trayclient/.

Standard library only (the drawing canvas of make_images.py, PNG through zlib, WAV through wave).
Run it again after changing a drawing or the tone:

    python3 scripts/make_client_images.py
"""
import math
import os
import struct
import sys
import wave
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_images import BAD, BLUE, GOOD, MEDIUM, OFF, SLATE, SLATE_LIGHT, SS, WHITE, Canvas  # noqa: E402

SIZE = 32


def rgba_pixels(c):
    """Reduces the samples to (r, g, b, a) per pixel, the cover as alpha."""
    out = []
    n = SS * SS
    for y in range(c.h):
        for x in range(c.w):
            r = g = b = 0.0
            covered = 0
            for sy in range(SS):
                row = (y * SS + sy) * c.W + x * SS
                for sx in range(SS):
                    p = c.px[row + sx]
                    if p is not None:
                        r += p[0]
                        g += p[1]
                        b += p[2]
                        covered += 1
            if covered == 0:
                out.append((0, 0, 0, 0))
            else:
                out.append((int(round(r / covered)), int(round(g / covered)), int(round(b / covered)),
                            int(round(255 * covered / n))))
    return out


def write_png(path, w, h, pixels):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixels[y * w + x])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---- the drawings (32 x 32) --------------------------------------------------------------------

def disc(c, colour):
    c.circle(16, 16, 14.5, SLATE)
    c.circle(16, 16, 12.8, colour)


def neutral(c):
    disc(c, OFF)
    c.rect(9, 15, 23, 17.5, WHITE)


def passing(c):
    disc(c, GOOD)
    c.line(9.5, 16.5, 14, 21, 3.2, WHITE)
    c.line(14, 21, 22.5, 11, 3.2, WHITE)


def pending(c):
    disc(c, MEDIUM)
    c.ring(16, 16, 8.5, 6.3, WHITE)
    c.line(16, 16, 16, 10.5, 2.4, WHITE)
    c.line(16, 16, 20, 18, 2.4, WHITE)


def failing(c):
    disc(c, BAD)
    c.line(10.5, 10.5, 21.5, 21.5, 3.4, WHITE)
    c.line(21.5, 10.5, 10.5, 21.5, 3.4, WHITE)


def stopped(c):
    disc(c, SLATE_LIGHT)
    c.rect(11, 11, 21, 21, WHITE)


def busy(step):
    def draw(c):
        c.circle(16, 16, 14.5, SLATE)
        c.circle(16, 16, 12.8, WHITE)
        c.ring(16, 16, 10.5, 7.5, SLATE_LIGHT)
        for k in range(3):
            a = (step - k) * math.pi / 4 - math.pi / 2
            c.circle(16 + 9 * math.cos(a), 16 + 9 * math.sin(a), 2.6 - 0.6 * k, BLUE)
    return draw


IMAGES = {
    "state0.png": neutral,
    "state1.png": passing,
    "state2.png": pending,
    "state3.png": failing,
    "state4.png": stopped,
}
for i in range(8):
    IMAGES["busy%d.png" % i] = busy(i)


def write_alert(path):
    """Two short tones, 880 Hz then 660 Hz, 16-bit mono at 22050 Hz, with soft edges."""
    rate = 22050
    frames = bytearray()
    for freq, length in ((880, 0.18), (0, 0.06), (660, 0.26)):
        n = int(rate * length)
        for i in range(n):
            edge = min(1.0, i / (0.01 * rate), (n - i) / (0.01 * rate))
            v = 0.45 * edge * math.sin(2 * math.pi * freq * i / rate) if freq else 0.0
            frames += struct.pack("<h", int(v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    base = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trayclient")
    for name, draw in IMAGES.items():
        c = Canvas(SIZE, SIZE)
        draw(c)
        write_png(os.path.join(base, "images", name), SIZE, SIZE, rgba_pixels(c))
    write_alert(os.path.join(base, "alert.wav"))


if __name__ == "__main__":
    main()
