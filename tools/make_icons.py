#!/usr/bin/python3
"""Draws the built-in 32 x 32 RGBA images (tray states and the window icon) into config/icons.

Run from the repository root: /usr/bin/python3 tools/make_icons.py
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
CENTRE = (SIZE - 1) / 2.0
RADIUS = 9.0  # a disc about 18 pixels across


def shade(rgb, factor):
    return tuple(max(0, min(255, round(c * factor))) for c in rgb)


def draw(rgb, ring=False):
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            dx, dy = x - CENTRE, y - CENTRE
            d = math.hypot(dx, dy)
            # light upper-left, darker lower-right
            t = (dx + dy) / (2 * RADIUS)
            colour = shade(rgb, 1.18 - 0.36 * (t + 1) / 2)
            if d <= RADIUS - 0.5:
                alpha = 255
            elif d <= RADIUS + 0.5:
                alpha = round(255 * (RADIUS + 0.5 - d))
            else:
                alpha = 0
            if alpha < 255:
                # faint glow fading towards the edges
                glow = max(0.0, 1.0 - (d - RADIUS) / (SIZE / 2 - RADIUS + 1))
                galpha = round(70 * glow * glow)
                if galpha > alpha:
                    colour, alpha = rgb, galpha
            if ring and RADIUS + 2.5 <= d <= RADIUS + 4.0:
                colour, alpha = shade(rgb, 0.9), 200
            row += bytes(colour) + bytes([alpha])
        rows.append(bytes(row))
    return rows


def png(rows):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "config/icons")
    out.mkdir(parents=True, exist_ok=True)
    images = {
        "tray-online.png": draw((0x46, 0xCD, 0xA3)),
        "tray-relayed.png": draw((0xDB, 0xA6, 0x4C)),
        "tray-offline.png": draw((0x73, 0x81, 0x89)),
        "app.png": draw((0x2C, 0xC6, 0xD6), ring=True),
    }
    for name, rows in images.items():
        (out / name).write_bytes(png(rows))


if __name__ == "__main__":
    main()
