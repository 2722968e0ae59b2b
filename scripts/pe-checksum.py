#!/usr/bin/env python3
"""Stamps the PE image checksum into an executable's optional header (the program verifies it
at start-up and before each scan run)."""
import struct
import sys


def stamp(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: no PE image")
    field = pe + 24 + 64
    struct.pack_into("<I", image, field, 0)
    total = 0
    padded = image + (b"\0" if len(image) % 2 else b"")
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", image, field, (total + len(image)) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        stamp(name)
