#!/usr/bin/env python3
"""Stamps the PE image checksum into an executable's optional header (the program verifies it
at start-up and before each scan run)."""
import struct
import sys


def checksum_field(image):
    """The offset of the checksum in the optional header; None when the file is no PE image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    return pe + 24 + 64 if image[pe:pe + 4] == b"PE\0\0" else None


def image_checksum(image):
    """The checksum of an image whose checksum field holds zero."""
    total = 0
    padded = image + (b"\0" if len(image) % 2 else b"")
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def stored_checksum_is_true(path):
    """Whether the checksum an image carries is the one of its content."""
    with open(path, "rb") as f:
        image = bytearray(f.read())
    field = checksum_field(image)
    if field is None:
        return False
    stored = struct.unpack_from("<I", image, field)[0]
    struct.pack_into("<I", image, field, 0)
    return stored == image_checksum(bytes(image))


def stamp(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    field = checksum_field(image)
    if field is None:
        sys.exit(f"{path}: no PE image")
    struct.pack_into("<I", image, field, 0)
    struct.pack_into("<I", image, field, image_checksum(bytes(image)))
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        stamp(name)
