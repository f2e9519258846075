#!/usr/bin/python3
"""Draws the program's images into config/icons: the built-in 32 x 32 tray states, and the
application icon in the hicolor theme's layout at every size a desktop asks for, and as a scalable
image. One drawing serves all of them: a shaded disc with a faint glow (and, for the application, a
ring), its measures given for a 32-pixel square and scaled to the size drawn.

Run from the repository root: /usr/bin/python3 tools/make_icons.py [DIRECTORY]
"""
import math
import struct
import sys
import zlib
from pathlib import Path

APP_ID = "com.tolvik.quellmar"
APP_SIZES = (16, 24, 32, 48, 64, 128, 256)
TRAY_SIZE = 32
# Measures on a 32-pixel square.
BASE = 32
RADIUS = 9.0  # the disc, about 18 pixels across
RING = (RADIUS + 2.5, RADIUS + 4.0)  # the application's ring, inner and outer radius
RING_ALPHA = 200
GLOW_ALPHA = 70
# The disc's shading runs along the diagonal, light upper-left to darker lower-right.
LIGHT, DARK = 1.18, 0.82

TRAY = {"tray-online.png": (0x46, 0xCD, 0xA3), "tray-relayed.png": (0xDB, 0xA6, 0x4C),
        "tray-offline.png": (0x73, 0x81, 0x89)}
APP = (0x2C, 0xC6, 0xD6)


def shade(rgb, factor):
    return tuple(max(0, min(255, round(c * factor))) for c in rgb)


def glow_reach(size):
    """How far past the disc's edge the glow fades out, in pixels of an image `size` across."""
    scale = size / BASE
    return size / 2 - RADIUS * scale + scale


def draw(rgb, size, ring=False):
    """Rows of RGBA pixels of the image `size` across. Edges are smoothed over one pixel."""
    scale = size / BASE
    radius = RADIUS * scale
    inner, outer = RING[0] * scale, RING[1] * scale
    reach = glow_reach(size)
    centre = (size - 1) / 2.0
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            dx, dy = x - centre, y - centre
            d = math.hypot(dx, dy)
            t = (dx + dy) / (2 * radius)
            colour = shade(rgb, LIGHT - (LIGHT - DARK) * (t + 1) / 2)
            if d <= radius - 0.5:
                alpha = 255
            elif d <= radius + 0.5:
                alpha = round(255 * (radius + 0.5 - d))
            else:
                alpha = 0
            if alpha < 255:
                glow = max(0.0, 1.0 - (d - radius) / reach)
                galpha = round(GLOW_ALPHA * glow * glow)
                if galpha > alpha:
                    colour, alpha = rgb, galpha
            if ring:
                cover = min(1.0, max(0.0, d - inner + 0.5)) * min(1.0, max(0.0, outer + 0.5 - d))
                if cover > 0 and round(RING_ALPHA * cover) >= alpha:
                    colour, alpha = shade(rgb, 0.9), round(RING_ALPHA * cover)
            row += bytes(colour) + bytes([alpha])
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def svg(rgb):
    """The application icon as a scalable image, on the 32-unit square the measures are given on."""
    hexa = lambda c: "#%02x%02x%02x" % c  # noqa: E731
    centre = BASE / 2
    reach = glow_reach(BASE)
    outer = RADIUS + reach
    # The glow starts at the disc's edge, its alpha falling off with the square of the distance.
    stops = "".join(
        f'<stop offset="{(RADIUS + i / 8 * reach) / outer:.4f}" stop-color="{hexa(rgb)}" '
        f'stop-opacity="{GLOW_ALPHA * (1 - i / 8) ** 2 / 255:.4f}"/>' for i in range(9))
    glow = (f'<radialGradient id="glow" cx="{centre}" cy="{centre}" r="{outer:.4f}" '
            f'gradientUnits="userSpaceOnUse">{stops}</radialGradient>')
    body = (f'<linearGradient id="body" x1="{centre - RADIUS}" y1="{centre - RADIUS}" x2="{centre + RADIUS}" '
            f'y2="{centre + RADIUS}" gradientUnits="userSpaceOnUse">'
            f'<stop offset="0" stop-color="{hexa(shade(rgb, LIGHT))}"/>'
            f'<stop offset="0.5" stop-color="{hexa(shade(rgb, (LIGHT + DARK) / 2))}"/>'
            f'<stop offset="1" stop-color="{hexa(shade(rgb, DARK))}"/></linearGradient>')
    ring_radius, ring_width = (RING[0] + RING[1]) / 2, RING[1] - RING[0]
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{BASE}" height="{BASE}" '
            f'viewBox="0 0 {BASE} {BASE}">\n'
            f'<defs>{glow}{body}</defs>\n'
            f'<circle cx="{centre}" cy="{centre}" r="{outer:.4f}" fill="url(#glow)"/>\n'
            f'<circle cx="{centre}" cy="{centre}" r="{ring_radius}" fill="none" '
            f'stroke="{hexa(shade(rgb, 0.9))}" stroke-opacity="{RING_ALPHA / 255:.4f}" '
            f'stroke-width="{ring_width}"/>\n'
            f'<circle cx="{centre}" cy="{centre}" r="{RADIUS}" fill="url(#body)"/>\n'
            '</svg>\n').encode()


def images():
    """{path under the output directory: file contents}."""
    out = {name: png(draw(rgb, TRAY_SIZE)) for name, rgb in TRAY.items()}
    for size in APP_SIZES:
        out[f"hicolor/{size}x{size}/apps/{APP_ID}.png"] = png(draw(APP, size, ring=True))
    out[f"hicolor/scalable/apps/{APP_ID}.svg"] = svg(APP)
    return out


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "config/icons")
    for name, data in images().items():
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
