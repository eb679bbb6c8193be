#!/usr/bin/env python3
"""Draws Dupliscope's logo: two overlapping photo frames under a lens, on a rounded tile.

Writes ui/public/logo.png (128 x 128, 8-bit RGBA) and config/window_icon_32.rgba (the same
drawing at 32 x 32 as raw RGBA rows, which the window gets as its icon). Only the standard
library is used, so the artwork can be redrawn anywhere; the outputs are committed.
Usage: tools/make_logo.py [repository root]
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def lerp(a, b, t):
    return a + (b - a) * t


def over(dst, src):
    sa = src[3]
    out_a = sa + dst[3] * (1 - sa)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    rgb = [(src[i] * sa + dst[i] * dst[3] * (1 - sa)) / out_a for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], out_a)


def shade(x, y):
    """Colour of the drawing at (x, y) in a 1 x 1 square, straight RGBA in 0..1."""
    px = (0.0, 0.0, 0.0, 0.0)
    # Tile: a diagonal gradient from teal to indigo.
    if rounded_box(x, y, 0.5, 0.5, 0.47, 0.47, 0.2) <= 0:
        t = (x + y) / 2
        px = over(px, (lerp(0.09, 0.33, t), lerp(0.72, 0.30, t), lerp(0.78, 0.86, t), 1.0))
    white = (0.97, 0.98, 1.0)
    # Back frame, offset up-left, half transparent: the duplicate.
    d = rounded_box(x, y, 0.40, 0.40, 0.20, 0.16, 0.04)
    if -0.035 <= d <= 0:
        px = over(px, (*white, 0.55))
    # Front frame with a small mountain inside.
    d = rounded_box(x, y, 0.52, 0.52, 0.20, 0.16, 0.04)
    if d <= 0:
        px = over(px, (*white, 1.0) if d >= -0.035 else (0.16, 0.27, 0.55, 0.55))
        if d < -0.035 and y > 0.60 - 0.6 * max(0.0, 0.12 - abs(x - 0.50)) and y < 0.655:
            px = over(px, (*white, 0.9))
    # Lens: a ring with a handle toward the lower right.
    r = math.hypot(x - 0.66, y - 0.66)
    if 0.085 <= r <= 0.125:
        px = over(px, (1.0, 0.78, 0.25, 1.0))
    elif r < 0.085:
        px = over(px, (1.0, 1.0, 1.0, 0.18))
    hx, hy = x - 0.755, y - 0.755
    along = (hx + hy) / math.sqrt(2)
    across = abs(hx - hy) / math.sqrt(2)
    if 0 <= along <= 0.12 and across <= 0.03:
        px = over(px, (1.0, 0.78, 0.25, 1.0))
    return px


def render(size, samples=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(samples):
                for si in range(samples):
                    x = (i + (si + 0.5) / samples) / size
                    y = (j + (sj + 0.5) / samples) / size
                    c = shade(x, y)
                    for k in range(3):
                        acc[k] += c[k] * c[3]
                    acc[3] += c[3]
            n = samples * samples
            a = acc[3] / n
            rgb = [acc[k] / acc[3] if acc[3] else 0.0 for k in range(3)]
            row += bytes(round(v * 255) for v in (*rgb, a))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    (root / "ui/public/logo.png").write_bytes(png(render(128), 128))
    (root / "config/window_icon_32.rgba").write_bytes(b"".join(render(32, 8)))


if __name__ == "__main__":
    main()
