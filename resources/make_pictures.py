#!/usr/bin/env python3
"""Draws the program's icon and its 16 x 16 pictures and writes them as .ico files.

Python 3 standard library only. The pictures are drawn on a 16-unit grid from a few shapes
(rectangles, circles, polygons, thick lines), antialiased by supersampling, so each one stays
sharp at 16 pixels and scales for the larger sizes of the program icon.

    python3 resources/make_pictures.py            # rewrites resources/DurereDI.ico and resources/pictures/
    python3 resources/make_pictures.py --preview sheet.png   # also a contact sheet to look at
"""

import argparse
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# ----------------------------------------------------------------------------- shapes

class Shape:
    def __init__(self, box):
        self.box = box  # x0, y0, x1, y1 in grid units

    def __sub__(self, other):
        return Difference(self, other)

    def __or__(self, other):
        return Union(self, other)


class Rect(Shape):
    def __init__(self, x0, y0, x1, y1, r=0.0):
        super().__init__((x0, y0, x1, y1))
        self.r = r

    def contains(self, x, y):
        x0, y0, x1, y1 = self.box
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        r = self.r
        if r <= 0:
            return True
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


class Circle(Shape):
    def __init__(self, cx, cy, r):
        super().__init__((cx - r, cy - r, cx + r, cy + r))
        self.cx, self.cy, self.r = cx, cy, r

    def contains(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r ** 2


class Poly(Shape):
    def __init__(self, *points):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        super().__init__((min(xs), min(ys), max(xs), max(ys)))
        self.points = points

    def contains(self, x, y):
        inside = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside


class Line(Shape):
    """A thick segment with round ends."""

    def __init__(self, x0, y0, x1, y1, w):
        h = w / 2
        super().__init__((min(x0, x1) - h, min(y0, y1) - h, max(x0, x1) + h, max(y0, y1) + h))
        self.a = (x0, y0)
        self.b = (x1, y1)
        self.h = h

    def contains(self, x, y):
        (ax, ay), (bx, by) = self.a, self.b
        dx, dy = bx - ax, by - ay
        length = dx * dx + dy * dy
        t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= self.h * self.h


class Difference(Shape):
    def __init__(self, a, b):
        super().__init__(a.box)
        self.a, self.b = a, b

    def contains(self, x, y):
        return self.a.contains(x, y) and not self.b.contains(x, y)


class Union(Shape):
    def __init__(self, *shapes):
        super().__init__((min(s.box[0] for s in shapes), min(s.box[1] for s in shapes),
                          max(s.box[2] for s in shapes), max(s.box[3] for s in shapes)))
        self.shapes = shapes

    def __or__(self, other):
        return Union(*self.shapes, other)

    def contains(self, x, y):
        return any(s.contains(x, y) for s in self.shapes)


# ----------------------------------------------------------------------------- canvas

def rgb(text, alpha=255):
    text = text.lstrip('#')
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


class Canvas:
    """Straight-alpha RGBA pixels; shapes are given on a 16-unit grid."""

    def __init__(self, size, samples=4):
        self.size = size
        self.scale = size / 16.0
        self.samples = samples
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(size)] for _ in range(size)]

    def fill(self, shape, colour):
        """colour: an (r, g, b, a) tuple or a function of (x, y) in grid units giving one."""
        s = self.scale
        n = self.samples
        x0, y0, x1, y1 = shape.box
        px0 = max(0, int(math.floor(x0 * s)))
        py0 = max(0, int(math.floor(y0 * s)))
        px1 = min(self.size, int(math.ceil(x1 * s)) + 1)
        py1 = min(self.size, int(math.ceil(y1 * s)) + 1)
        for py in range(py0, py1):
            for px in range(px0, px1):
                hit = 0
                for sy in range(n):
                    gy = (py + (sy + 0.5) / n) / s
                    for sx in range(n):
                        gx = (px + (sx + 0.5) / n) / s
                        if shape.contains(gx, gy):
                            hit += 1
                if hit == 0:
                    continue
                c = colour((px + 0.5) / s, (py + 0.5) / s) if callable(colour) else colour
                self._blend(px, py, c, hit / (n * n))

    def _blend(self, x, y, c, coverage):
        sr, sg, sb, sa = c
        a = sa / 255.0 * coverage
        dr, dg, db, da = self.px[y][x]
        out = a + da * (1 - a)
        if out <= 0:
            return
        self.px[y][x] = (
            (sr * a + dr * da * (1 - a)) / out,
            (sg * a + dg * da * (1 - a)) / out,
            (sb * a + db * da * (1 - a)) / out,
            out,
        )

    def rgba_rows(self):
        """Rows top to bottom of (r, g, b, a) bytes."""
        rows = []
        for row in self.px:
            rows.append([(int(round(r)), int(round(g)), int(round(b)), int(round(a * 255))) for r, g, b, a in row])
        return rows


def vertical(top, bottom, y0, y1):
    """A vertical gradient between two colours over grid rows y0..y1."""

    def colour(x, y):
        t = 0.0 if y1 == y0 else min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(4))

    return colour


# ----------------------------------------------------------------------------- parts

OUTLINE = rgb('3a3a3a')
PAPER = rgb('ffffff')
RED = rgb('d32f2f')
DARK_RED = rgb('8e1b1b')
ORANGE = rgb('f08c00')
YELLOW = rgb('ffd54f')
GREEN = rgb('2e9e44')
DARK_GREEN = rgb('1b6b2c')
BLUE = rgb('1e6fd9')
DARK_BLUE = rgb('16437e')
TEAL = rgb('1b8a8f')
GREY = rgb('8a8f98')
FOLDER = rgb('f2c14e')
FOLDER_DARK = rgb('b7862a')


def document(c, x0=3, y0=1, x1=13, y1=15, paper=PAPER, edge=OUTLINE, lines=True):
    fold = 4
    c.fill(Poly((x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)), edge)
    c.fill(Poly((x0 + 1, y0 + 1), (x1 - fold, y0 + 1), (x1 - 1, y0 + fold + 0.4), (x1 - 1, y1 - 1), (x0 + 1, y1 - 1)), paper)
    c.fill(Poly((x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)), edge)
    if lines:
        for y in (y0 + 6, y0 + 8, y0 + 10):
            if y < y1 - 1:
                c.fill(Rect(x0 + 2, y, x1 - 2, y + 1), rgb('9aa3ad'))


def folder(c, x0=1, y0=3, x1=15, y1=14, body=FOLDER, edge=FOLDER_DARK):
    c.fill(Rect(x0, y0, x0 + 6, y0 + 3, 1), edge)
    c.fill(Rect(x0, y0 + 2, x1, y1, 1), edge)
    c.fill(Rect(x0 + 1, y0 + 3, x1 - 1, y1 - 1, 0.5), vertical(rgb('ffe08a'), body, y0 + 3, y1))


def virus(c, cx, cy, r, body=RED, edge=DARK_RED):
    for i in range(8):
        a = i * math.pi / 4
        c.fill(Line(cx, cy, cx + math.cos(a) * (r + 1.6), cy + math.sin(a) * (r + 1.6), 1.1), edge)
    c.fill(Circle(cx, cy, r + 0.6), edge)
    c.fill(Circle(cx, cy, r - 0.2), body)
    c.fill(Circle(cx - r * 0.35, cy - r * 0.35, r * 0.3), rgb('ff9e9e'))


def check_mark(c, x, y, size, colour=PAPER, width=1.8):
    c.fill(Line(x, y + size * 0.5, x + size * 0.38, y + size * 0.88, width), colour)
    c.fill(Line(x + size * 0.38, y + size * 0.88, x + size, y, width), colour)


def badge_check(c, cx=11.5, cy=11.5, r=4):
    c.fill(Circle(cx, cy, r), DARK_GREEN)
    c.fill(Circle(cx, cy, r - 0.8), GREEN)
    check_mark(c, cx - 2.2, cy - 1.6, 4.2, PAPER, 1.3)


def cross(c, cx, cy, half, colour=RED, width=2.2):
    c.fill(Line(cx - half, cy - half, cx + half, cy + half, width), colour)
    c.fill(Line(cx - half, cy + half, cx + half, cy - half, width), colour)


def exclamation(c, cx, top, bottom, colour, width=1.8):
    c.fill(Line(cx, top, cx, bottom - 2.6, width), colour)
    c.fill(Circle(cx, bottom - 0.6, width * 0.6), colour)


def reg_block(c, colour):
    c.fill(Rect(1, 1, 15, 15, 2), vertical(colour, tuple(v * 0.7 for v in colour[:3]) + (255,), 1, 15))
    c.fill(Rect(2, 2, 14, 14, 1.4), (255, 255, 255, 40))


def slash(c):
    c.fill(Line(2, 14, 14, 2, 2.4), rgb('ffffff'))
    c.fill(Line(2, 14, 14, 2, 1.4), rgb('5a5f66'))


# ----------------------------------------------------------------------------- pictures

def pic_signature(c):      # a known virus, found by its signature
    virus(c, 8, 8, 4.2)


def pic_heuristic(c):      # found by a heuristic: a magnifier over a suspect
    c.fill(Circle(6.5, 6.5, 5.4), DARK_BLUE)
    c.fill(Circle(6.5, 6.5, 4.1), rgb('cfe3ff'))
    c.fill(Circle(6.5, 6.5, 2.2), ORANGE)
    c.fill(Line(10.3, 10.3, 14.2, 14.2, 2.6), DARK_BLUE)


def pic_infected(c):       # a file carrying a virus
    document(c, 2, 1, 12, 15)
    virus(c, 11.2, 11.2, 2.6)


def pic_heuristic_file(c):  # a file whose layout is suspect
    document(c, 2, 1, 12, 15)
    c.fill(Circle(11.5, 11.5, 4.2), rgb('a85a00'))
    c.fill(Circle(11.5, 11.5, 3.4), ORANGE)
    exclamation(c, 11.5, 9.2, 14.6, PAPER, 1.4)


def pic_script(c):         # a script dropper
    c.fill(Rect(1, 2, 15, 14, 1.5), rgb('2b2f36'))
    c.fill(Rect(1, 2, 15, 4.5, 1.5), rgb('4b5563'))
    c.fill(Line(3.5, 7, 6.5, 9.2, 1.5), ORANGE)
    c.fill(Line(6.5, 9.2, 3.5, 11.4, 1.5), ORANGE)
    c.fill(Rect(8, 10.6, 12.5, 12, 0.3), PAPER)


def pic_deleted(c):        # removed: a waste bin
    c.fill(Rect(3, 2.5, 13, 4.5, 0.8), GREY)
    c.fill(Rect(6, 1, 10, 3, 0.8), GREY)
    c.fill(Poly((3.5, 5), (12.5, 5), (11.5, 15), (4.5, 15)), rgb('5f6670'))
    c.fill(Poly((4.6, 6), (11.4, 6), (10.6, 14), (5.4, 14)), rgb('aeb4bc'))
    for x in (6.4, 8, 9.6):
        c.fill(Line(x, 7.2, x, 12.8, 0.9), rgb('5f6670'))


def pic_quarantined(c):    # locked away: a padlock
    c.fill(Difference(Rect(4, 1, 12, 9, 4), Rect(5.6, 2.6, 10.4, 9, 2.4)), rgb('6b7280'))
    c.fill(Rect(2, 7, 14, 15, 1.5), rgb('a8731a'))
    c.fill(Rect(3, 8, 13, 14, 1), vertical(rgb('ffd97a'), rgb('e0a526'), 8, 14))
    c.fill(Circle(8, 10.6, 1.3), rgb('5a3d08'))
    c.fill(Rect(7.4, 10.6, 8.6, 12.8), rgb('5a3d08'))


def pic_caution(c):        # caution: a warning triangle
    c.fill(Poly((8, 0.8), (15.5, 14.5), (0.5, 14.5)), rgb('8a6d00'))
    c.fill(Poly((8, 2.6), (14, 13.5), (2, 13.5)), YELLOW)
    exclamation(c, 8, 5.6, 13.2, rgb('222222'), 1.7)


def pic_reg_number(c):     # registry: a wrong number value
    reg_block(c, TEAL)
    for x, h in ((4.5, 5), (8, 8), (11.5, 3)):
        c.fill(Rect(x - 1, 12 - h, x + 1, 12), PAPER)


def pic_reg_fixed(c):      # registry: value set right again
    reg_block(c, GREEN)
    check_mark(c, 3.6, 4.2, 8.6, PAPER, 2.2)


def pic_reg_text(c):       # registry: a text value
    reg_block(c, rgb('c2416b'))
    for y, w in ((4.5, 9), (7.5, 7), (10.5, 9)):
        c.fill(Rect(3.5, y, 3.5 + w, y + 1.4, 0.5), PAPER)


def pic_reg_deleted(c):    # registry: value deleted
    reg_block(c, rgb('6b7280'))
    cross(c, 8, 8, 3.4, PAPER, 2.4)


def pic_hidden_file(c):
    document(c, 3, 1, 13, 15, paper=rgb('ffffff', 150), edge=rgb('3a3a3a', 110))
    slash(c)


def pic_hidden_folder(c):
    folder(c, body=rgb('f2c14e', 110), edge=rgb('b7862a', 110))
    slash(c)


def pic_unhidden_folder(c):
    folder(c, 1, 2, 13, 12)
    badge_check(c)


def pic_unhidden_file(c):
    document(c, 2, 1, 11, 14)
    badge_check(c)


def pic_pe_anomaly(c):     # a program whose layout is odd
    c.fill(Rect(1, 2, 15, 14, 1), DARK_BLUE)
    c.fill(Rect(2, 5, 14, 13), PAPER)
    c.fill(Rect(2, 3, 14, 4.6), rgb('5b9bf0'))
    c.fill(Rect(3.5, 7, 8.5, 8), rgb('9aa3ad'))
    c.fill(Rect(3.5, 9.5, 7, 10.5), rgb('9aa3ad'))
    c.fill(Circle(11.5, 10, 2.6), ORANGE)
    exclamation(c, 11.5, 8.2, 12.1, PAPER, 1.1)


def tree_folder(c):
    folder(c)


def tree_folder_open(c):
    c.fill(Rect(1, 3, 7, 6, 1), FOLDER_DARK)
    c.fill(Rect(1, 5, 13, 14, 1), FOLDER_DARK)
    c.fill(Rect(2, 6, 12, 13), rgb('fff4d6'))
    c.fill(Poly((4, 8), (15.5, 8), (13, 14), (1, 14)), FOLDER_DARK)
    c.fill(Poly((4.7, 9), (14.2, 9), (12.3, 13), (2.3, 13)), vertical(rgb('ffe08a'), FOLDER, 9, 13))


def tree_fixed_disk(c):
    c.fill(Rect(1, 5, 15, 12, 1.5), rgb('4b5563'))
    c.fill(Rect(2, 6, 14, 11, 1), vertical(rgb('e5e7eb'), rgb('9ca3af'), 6, 11))
    c.fill(Rect(3, 8.6, 9, 9.6), rgb('6b7280'))
    c.fill(Circle(12, 9, 1.1), rgb('22c55e'))


def tree_cd_drive(c):
    c.fill(Circle(8, 8, 7), rgb('6b7280'))
    c.fill(Circle(8, 8, 6.2), lambda x, y: (200 + 40 * math.sin(x), 200 + 40 * math.sin(y + 2), 230, 255))
    c.fill(Circle(8, 8, 2.4), rgb('6b7280'))
    c.fill(Circle(8, 8, 1.4), PAPER)


def tree_removable(c):
    c.fill(Rect(5, 1, 11, 6), rgb('6b7280'))
    c.fill(Rect(6, 2, 10, 5), rgb('d1d5db'))
    c.fill(Rect(6.8, 2.8, 7.8, 3.8), rgb('6b7280'))
    c.fill(Rect(8.2, 2.8, 9.2, 3.8), rgb('6b7280'))
    c.fill(Rect(3.5, 5, 12.5, 15, 1.5), DARK_BLUE)
    c.fill(Rect(4.5, 6, 11.5, 14, 1), vertical(rgb('5b9bf0'), BLUE, 6, 14))


def tree_computer(c):
    c.fill(Rect(1, 1.5, 15, 11.5, 1), rgb('374151'))
    c.fill(Rect(2, 2.5, 14, 10.5), vertical(rgb('7cc4ff'), BLUE, 2.5, 10.5))
    c.fill(Rect(6.5, 11.5, 9.5, 13.5), rgb('6b7280'))
    c.fill(Rect(4, 13.5, 12, 15, 0.6), rgb('374151'))


def tree_system_areas(c):
    shield(c, 1.5, 1, 14.5, 15, BLUE, DARK_BLUE)
    c.fill(Circle(8, 7.5, 2.6), PAPER)
    c.fill(Circle(8, 7.5, 1.2), BLUE)


def tree_processes(c):     # a gear
    teeth = Union(*[Line(8, 8, 8 + 6.6 * math.cos(i * math.pi / 4), 8 + 6.6 * math.sin(i * math.pi / 4), 2.6)
                    for i in range(8)])
    c.fill(teeth, rgb('4b5563'))
    c.fill(Circle(8, 8, 5), rgb('4b5563'))
    c.fill(Circle(8, 8, 4.1), vertical(rgb('d1d5db'), rgb('9ca3af'), 4, 12))
    c.fill(Circle(8, 8, 1.8), rgb('4b5563'))


def tree_registry(c):      # stacked value blocks
    for (x, y, col) in ((1, 8, TEAL), (8, 8, rgb('c2416b')), (4.5, 1.5, BLUE)):
        c.fill(Rect(x, y, x + 7, y + 6.5, 1), tuple(v * 0.65 for v in col[:3]) + (255,))
        c.fill(Rect(x + 1, y + 1, x + 6, y + 5.5, 0.6), col)


def tree_startup(c):       # start: a play button
    c.fill(Circle(8, 8, 7), DARK_GREEN)
    c.fill(Circle(8, 8, 6.1), vertical(rgb('5fd37a'), GREEN, 2, 14))
    c.fill(Poly((6, 4.5), (11.8, 8), (6, 11.5)), PAPER)


def tree_documents(c):
    folder(c, 1, 3, 15, 14)
    c.fill(Rect(4, 1, 11, 9), OUTLINE)
    c.fill(Rect(5, 2, 10, 9), PAPER)
    c.fill(Rect(6, 4, 9, 4.8), rgb('9aa3ad'))
    c.fill(Rect(6, 6, 9, 6.8), rgb('9aa3ad'))
    c.fill(Rect(2, 7, 14, 13, 0.5), vertical(rgb('ffe08a'), FOLDER, 7, 13))


def shield(c, x0, y0, x1, y1, body, edge):
    mid = (x0 + x1) / 2
    h = y1 - y0

    def outline(inset):
        return Poly((mid, y0 + inset), (x1 - inset, y0 + h * 0.18 + inset * 0.6), (x1 - inset, y0 + h * 0.5),
                    (mid, y1 - inset), (x0 + inset, y0 + h * 0.5), (x0 + inset, y0 + h * 0.18 + inset * 0.6))

    c.fill(outline(0), edge)
    light = tuple(min(255, v + 70) for v in body[:3]) + (255,)
    c.fill(outline(h / 14), vertical(light, body, y0, y1))


def program_icon(c):
    shield(c, 1.2, 0.6, 14.8, 15.4, BLUE, DARK_BLUE)
    check_mark(c, 4.6, 5.2, 6.8, PAPER, 2.0)


# (file name, drawing) in the order of ui::Picture
PICTURES = [
    ('pic1', pic_signature), ('pic2', pic_heuristic), ('pic3', pic_infected), ('pic4', pic_heuristic_file),
    ('pic5', pic_script), ('pic6', pic_deleted), ('pic7', pic_reg_number), ('pic8', pic_reg_fixed),
    ('pic9', pic_reg_text), ('pic10', pic_reg_deleted), ('pic11', pic_hidden_file), ('pic12', pic_hidden_folder),
    ('pic13', pic_quarantined), ('pic14', pic_pe_anomaly), ('picCaution', pic_caution),
    ('picFolHid', pic_unhidden_folder), ('picFileHid', pic_unhidden_file),
    ('treeFolder', tree_folder), ('treeFolderOpen', tree_folder_open), ('treeFixedDisk', tree_fixed_disk),
    ('treeCdDrive', tree_cd_drive), ('treeRemovable', tree_removable), ('treeComputer', tree_computer),
    ('treeSystemAreas', tree_system_areas), ('treeProcesses', tree_processes), ('treeRegistry', tree_registry),
    ('treeStartup', tree_startup), ('treeDocuments', tree_documents),
]

PROGRAM_ICON_SIZES = (16, 24, 32, 48, 256)


# ----------------------------------------------------------------------------- file formats

def png_bytes(rows):
    height = len(rows)
    width = len(rows[0])
    raw = b''.join(b'\x00' + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def bmp_icon_image(rows):
    """A 32-bit icon image: header, BGRA rows bottom-up, then the 1-bit AND mask."""
    size = len(rows)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def ico_bytes(images):
    """images: list of (size, rows); sizes of 256 are stored as PNG."""
    blobs = [png_bytes(rows) if size >= 256 else bmp_icon_image(rows) for size, rows in images]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, _), blob in zip(images, blobs):
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b''.join(blobs)


def render(draw, size):
    canvas = Canvas(size, samples=4 if size <= 64 else 2)
    draw(canvas)
    return canvas.rgba_rows()


def contact_sheet(path, pictures, scale=4):
    cell = 16 * scale + 8
    per_row = 8
    count = len(pictures)
    lines = (count + per_row - 1) // per_row
    width, height = per_row * cell, lines * cell
    sheet = [[(236, 238, 241, 255) for _ in range(width)] for _ in range(height)]
    for i, rows in enumerate(pictures):
        ox = (i % per_row) * cell + 4
        oy = (i // per_row) * cell + 4
        for y in range(16 * scale):
            for x in range(16 * scale):
                r, g, b, a = rows[y // scale][x // scale]
                br, bg, bb, _ = sheet[oy + y][ox + x]
                t = a / 255
                sheet[oy + y][ox + x] = (int(r * t + br * (1 - t)), int(g * t + bg * (1 - t)),
                                         int(b * t + bb * (1 - t)), 255)
    with open(path, 'wb') as f:
        f.write(png_bytes(sheet))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--preview', help='also write a PNG contact sheet of every picture')
    args = parser.parse_args()

    os.makedirs(os.path.join(HERE, 'pictures'), exist_ok=True)
    rendered = []
    for name, draw in PICTURES:
        rows = render(draw, 16)
        rendered.append(rows)
        with open(os.path.join(HERE, 'pictures', name + '.ico'), 'wb') as f:
            f.write(ico_bytes([(16, rows)]))
    program = [(size, render(program_icon, size)) for size in PROGRAM_ICON_SIZES]
    with open(os.path.join(HERE, 'DurereDI.ico'), 'wb') as f:
        f.write(ico_bytes(program))
    if args.preview:
        contact_sheet(args.preview, rendered + [program[0][1]], scale=4)


if __name__ == '__main__':
    main()
