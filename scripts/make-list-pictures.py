#!/usr/bin/env python3
"""Draws the 16 x 16 pictures of the result lists and writes them as 32-bit icons.

Usage: make-list-pictures.py OUTPUT_FOLDER

One file per picture, named after its ui::Picture enumerator (pic1.ico ... picFileHid.ico).
Pure standard library, so the pictures can be redrawn on any build machine.
"""
import struct
import sys
from pathlib import Path

SIZE = 16
CLEAR = (0, 0, 0, 0)


def rgb(hex_text, alpha=255):
    value = int(hex_text, 16)
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, alpha)


RED, DARK_RED = rgb("d42020"), rgb("7a0c0c")
ORANGE, DARK_ORANGE = rgb("f08a10"), rgb("8a4a00")
YELLOW, DARK_YELLOW = rgb("f5c518"), rgb("8a6d00")
GREEN, DARK_GREEN = rgb("2aa02a"), rgb("125c12")
BLUE, DARK_BLUE = rgb("2a5fd0"), rgb("102a6a")
PURPLE, DARK_PURPLE = rgb("8a3ab0"), rgb("44145c")
GREY, DARK_GREY = rgb("a0a0a0"), rgb("505050")
PAPER, INK, WHITE = rgb("fbfbfb"), rgb("303030"), rgb("ffffff")
FOLDER, DARK_FOLDER = rgb("f2c65a"), rgb("9a7420")


class Canvas:
    def __init__(self):
        self.px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, fill, border=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.put(x, y, border if (edge and border) else fill)

    def disc(self, cx, cy, r, fill, border):
        for y in range(SIZE):
            for x in range(SIZE):
                d = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                if d <= r * r:
                    self.put(x, y, border if d > (r - 1.2) ** 2 else fill)

    def glyph(self, x0, y0, rows, colour):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch == "#":
                    self.put(x0 + dx, y0 + dy, colour)

    def faded(self, alpha):
        for row in self.px:
            for i, (r, g, b, a) in enumerate(row):
                row[i] = (r, g, b, a * alpha // 255)
        return self


EXCLAIM = ["##", "##", "##", "##", "##", "  ", "##"]
QUESTION = [" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "]
CHECK = ["        ##", "       ## ", "##    ##  ", " ##  ##   ", "  ####    ", "   ##     "]
CROSS = ["#   #", " # # ", "  #  ", " # # ", "#   #"]
DIGITS = ["###  #", "# # ##", "# #  #", "# #  #", "###  #"]
LETTERS = [" #  #  ", "# # ### ", "### # #", "# # ###"]


def document(c, border=INK, fill=PAPER):
    c.rect(3, 1, 12, 14, fill, border)
    # the folded top-right corner
    for y in range(1, 5):
        for x in range(9, 13):
            if x - 9 > y - 1:
                c.put(x, y, CLEAR)
    for i in range(4):
        c.put(9 + i, 1 + i, border)
    c.rect(9, 1, 9, 4, border)
    c.rect(9, 4, 12, 4, border)
    return c


def folder(c, fill=FOLDER, border=DARK_FOLDER):
    c.rect(1, 3, 6, 5, fill, border)
    c.rect(1, 5, 14, 13, fill, border)
    return c


def bug(c):
    for x0, y0, x1, y1 in ((2, 4, 4, 6), (11, 4, 13, 6), (1, 9, 3, 9), (12, 9, 14, 9), (2, 12, 4, 13), (11, 12, 13, 13)):
        for x in range(x0, x1 + 1):
            for y in range(y0, y1 + 1):
                if (x + y) % 2 == 0 or y0 == y1:
                    c.put(x, y, DARK_RED)
    c.disc(8, 9, 5.5, RED, DARK_RED)
    c.disc(8, 3.5, 2.5, DARK_RED, DARK_RED)
    c.put(6, 8, WHITE), c.put(10, 8, WHITE)
    return c


def pictures():
    out = {}

    out["pic1"] = bug(Canvas())  # signature match

    c = Canvas()  # heuristic finding
    c.disc(8, 8, 7.5, ORANGE, DARK_ORANGE)
    c.glyph(6, 4, QUESTION, WHITE)
    out["pic2"] = c

    c = document(Canvas())  # infected file
    c.disc(10.5, 10.5, 4.5, RED, DARK_RED)
    c.glyph(8, 8, CROSS, WHITE)
    out["pic3"] = c

    c = document(Canvas())  # further heuristic kinds
    c.disc(10.5, 10.5, 4.5, PURPLE, DARK_PURPLE)
    c.glyph(9, 7, EXCLAIM, WHITE)
    out["pic4"] = c

    c = document(Canvas())
    for y in (6, 8, 10, 12):
        c.rect(5, y, 10, y, INK)
    c.disc(11, 11, 4, ORANGE, DARK_ORANGE)
    c.glyph(10, 8, EXCLAIM, WHITE)
    out["pic5"] = c

    c = Canvas()  # deleted or disinfected
    c.disc(8, 8, 7.5, GREEN, DARK_GREEN)
    c.glyph(3, 5, CHECK, WHITE)
    out["pic6"] = c

    c = Canvas()  # quarantined: behind bars
    c.rect(1, 2, 14, 14, DARK_GREY, INK)
    bug(c)
    for x in (3, 6, 9, 12):
        c.rect(x, 1, x, 15, GREY)
    c.rect(1, 1, 14, 1, INK), c.rect(1, 15, 14, 15, INK)
    out["pic13"] = c

    c = Canvas()  # caution
    for y in range(1, 15):
        half = (y * 7) // 14
        for x in range(7 - half, 9 + half):
            edge = x in (7 - half, 8 + half) or y == 14
            c.put(x, y, DARK_YELLOW if edge else YELLOW)
    c.glyph(7, 5, EXCLAIM, INK)
    out["picCaution"] = c

    def value(fill, border, mark, mark_colour):
        v = Canvas()
        v.rect(0, 2, 15, 13, fill, border)
        v.glyph(*mark, mark_colour)
        return v

    out["pic7"] = value(rgb("fde8e8"), RED, (2, 5, DIGITS), DARK_RED)       # wrong number value
    out["pic8"] = value(rgb("e6f6e6"), GREEN, (2, 5, DIGITS), DARK_GREEN)   # number value reset
    out["pic9"] = value(rgb("fde8e8"), RED, (2, 5, LETTERS), DARK_RED)      # other registry finding
    out["pic10"] = value(rgb("e6f6e6"), GREEN, (2, 5, LETTERS), DARK_GREEN)  # value deleted or reset

    out["pic11"] = document(Canvas()).faded(110)   # hidden file
    out["pic12"] = folder(Canvas()).faded(110)     # hidden folder
    out["picFolHid"] = folder(Canvas())            # folder shown again
    out["picFileHid"] = document(Canvas())         # file shown again

    c = document(Canvas(), border=DARK_BLUE)  # PE layout anomaly
    c.rect(3, 5, 12, 11, BLUE)
    c.glyph(5, 6, ["##  ###", "# # #  ", "##  ## ", "#   #  ", "#   ###"], WHITE)
    out["pic14"] = c
    return out


def ico_bytes(canvas):
    pixels = bytearray()
    for row in reversed(canvas.px):  # bottom-up
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    for row in reversed(canvas.px):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 0x8000 >> x
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder_path = Path(sys.argv[1])
    folder_path.mkdir(parents=True, exist_ok=True)
    for name, canvas in pictures().items():
        (folder_path / f"{name}.ico").write_bytes(ico_bytes(canvas))


if __name__ == "__main__":
    main()
