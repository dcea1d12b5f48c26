#!/usr/bin/env python3
"""Draws the application icon, nubrik.ico: a rounded teal square with a white
arrow pointing up and out of a tray (files going out to others), at 16, 32
and 48 pixels. Run it again after changing the drawing; the .ico is kept in
the repository so the build needs no Python."""
import struct
import sys

TEAL = (0x1f, 0x7a, 0x8c, 0xff)
WHITE = (0xff, 0xff, 0xff, 0xff)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, size):
    # Work in a 0..1 square, sampling the pixel centre.
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    r = 0.18  # corner radius
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return CLEAR
    # Arrow head: a triangle from (0.5, 0.16) down to the line v = 0.46.
    if 0.16 <= v <= 0.46 and abs(u - 0.5) <= (v - 0.16) * 0.95:
        return WHITE
    # Arrow shaft.
    if 0.46 <= v <= 0.66 and abs(u - 0.5) <= 0.09:
        return WHITE
    # Tray: a U shape under the arrow.
    if 0.72 <= v <= 0.82 and 0.2 <= u <= 0.8:
        return WHITE
    if 0.56 <= v <= 0.82 and (0.2 <= u <= 0.3 or 0.7 <= u <= 0.8):
        return WHITE
    return TEAL


def image(size):
    # A BMP without file header: BITMAPINFOHEADER with doubled height, the
    # 32-bit colour rows bottom-up, then the 1-bit AND mask rows.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            colour += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if pixel(x, y, size)[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(colour) + bytes(mask)


def main(path):
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "nubrik.ico")
