#!/usr/bin/env python3
"""Packs PNG images into one Windows icon file, each image stored as PNG (as Windows Vista and later read them).

usage: make_ico.py OUTPUT.ico IMAGE.png...

Each image must be a square 32-bit PNG of at most 256 pixels; the order of the arguments is the
order in the file.
"""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 0 < width <= 256:
        sys.exit(f"{name}: {width}x{height}: an icon image is square and at most 256 pixels")
    if (depth, colour) != (8, 6):
        sys.exit(f"{name}: not 8-bit RGBA")
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output, names = sys.argv[1], sys.argv[2:]
    images = []
    for name in names:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    for size, data in images:
        # 0 stands for 256 in the one-byte width and height.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(output, "wb") as f:
        f.write(header + directory + b"".join(data for _, data in images))


main()
