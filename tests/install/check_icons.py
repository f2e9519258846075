#!/usr/bin/python3
"""Checks an installed hicolor tree: check_icons.py THEME_DIR APP_ID.

Every raster image is filed under its own size and shows something; the scalable image, drawn at
the largest size, looks like the largest raster image (both come from tools/make_icons.py).
"""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)


def premultiplied(pixbuf):
    data, n, stride = pixbuf.get_pixels(), pixbuf.get_n_channels(), pixbuf.get_rowstride()
    out = []
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            p = data[y * stride + x * n:y * stride + x * n + 4]
            out.append((p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255, p[3]))
    return out


def main():
    theme, app = sys.argv[1], sys.argv[2]
    failures = []
    rasters = {}
    for size in SIZES:
        path = f"{theme}/{size}x{size}/apps/{app}.png"
        image = GdkPixbuf.Pixbuf.new_from_file(path)
        if (image.get_width(), image.get_height()) != (size, size) or not image.get_has_alpha():
            failures.append(f"{path}: {image.get_width()} x {image.get_height()}, alpha "
                            f"{image.get_has_alpha()}, expected {size} x {size} with alpha")
            continue
        pixels = premultiplied(image)
        if sum(1 for p in pixels if p[3] == 255) < size * size // 8:
            failures.append(f"{path}: hardly anything opaque")
        rasters[size] = pixels
    largest = max(SIZES)
    scalable = f"{theme}/scalable/apps/{app}.svg"
    drawn = premultiplied(GdkPixbuf.Pixbuf.new_from_file_at_size(scalable, largest, largest))
    if largest in rasters:
        # Mean over the pixels of the largest channel difference (0-255); the drawings differ only
        # in how their edges and gradients are smoothed.
        mean = sum(max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(drawn, rasters[largest])) / len(drawn)
        if mean > 4:
            failures.append(f"{scalable} drawn at {largest} px differs from the raster image by {mean:.1f} on average")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
