#!/usr/bin/env python3
"""Writes raster_pictures.inc: the pixels that lines, polygons and filled
rectangles cover on a 24 x 16 canvas, by the raster's documented rules,
from this script's own small rasteriser (exact fractions).  Run from this
folder:  python3 gen_raster_pictures.py
"""
from fractions import Fraction
import math

W, H = 24, 16


def line(pixels, a, b, dashes=None, step=None):
    """The end pixel left out; the nearest pixel across, ties away from the start."""
    (x0, y0), (x1, y1) = a, b
    dx, dy = x1 - x0, y1 - y0
    n = max(abs(dx), abs(dy))
    for i in range(n):
        if abs(dx) >= abs(dy):
            x = x0 + (1 if dx > 0 else -1) * i
            y = y0 + (1 if dy >= 0 else -1) * math.floor(Fraction(i * abs(dy), n) + Fraction(1, 2))
        else:
            y = y0 + (1 if dy > 0 else -1) * i
            x = x0 + (1 if dx >= 0 else -1) * math.floor(Fraction(i * abs(dx), n) + Fraction(1, 2))
        on = True
        if dashes:
            k = step[0] % sum(dashes)
            step[0] += 1
            for j, length in enumerate(dashes):
                if k < length:
                    on = j % 2 == 0
                    break
                k -= length
        if on:
            pixels.add((x, y))


def polyline(points, dashes=None):
    pixels, step = set(), [0]
    for a, b in zip(points, points[1:]):
        line(pixels, a, b, dashes, step)
    return pixels


def polygon(points, width=W, height=H):
    """Even-odd: a pixel centre with an odd number of crossings at or left of it."""
    pixels = set()
    edges = list(zip(points, points[1:] + points[:1]))
    for y in range(height):
        c = Fraction(2 * y + 1, 2)
        xs = []
        for (ax, ay), (bx, by) in edges:
            if ay != by and min(ay, by) <= c < max(ay, by):
                xs.append(ax + (c - ay) * Fraction(bx - ax, by - ay))
        for x in range(width):
            if sum(1 for v in xs if v <= Fraction(2 * x + 1, 2)) % 2:
                pixels.add((x, y))
    return pixels


def rect(x, y, w, h):
    return {(i, j) for i in range(x, x + w) for j in range(y, y + h)}


CASES = [
    ("line x-major down", "line", [(2, 3), (20, 9)], polyline([(2, 3), (20, 9)])),
    ("line backwards", "line", [(20, 14), (3, 1)], polyline([(20, 14), (3, 1)])),
    ("line y-major", "line", [(5, 1), (9, 15)], polyline([(5, 1), (9, 15)])),
    ("line ties", "line", [(1, 2), (5, 4)], polyline([(1, 2), (5, 4)])),
    ("polyline corner", "line", [(1, 1), (22, 1), (22, 14)], polyline([(1, 1), (22, 1), (22, 14)])),
    ("dotted line", "dot", [(0, 8), (23, 8), (23, 15)], polyline([(0, 8), (23, 8), (23, 15)], [3, 3])),
    ("dashed line", "dash", [(0, 3), (23, 3), (0, 12)], polyline([(0, 3), (23, 3), (0, 12)], [18, 6])),
    ("triangle", "polygon", [(2, 2), (20, 5), (8, 14)], polygon([(2, 2), (20, 5), (8, 14)])),
    ("bow tie", "polygon", [(2, 2), (20, 12), (20, 2), (2, 12)], polygon([(2, 2), (20, 12), (20, 2), (2, 12)])),
    ("filled rectangle", "rect", [(3, 4), (10, 5)], rect(3, 4, 10, 5)),
]

# Blits, as characters: '.' white, 'r' red, 'b' blue.  The source of the
# stretches is 3 x 2 one-bit pixels, 0 drawn in the text colour (red) and
# 1 in the background colour (blue); the tile is 5 x 3 colours.
SOURCE = [[1, 0, 1], [0, 1, 1]]
TILE = ["rbbrb", "brrbr", "rrbbb"]


def stretch(x, y, w, h, mirror):
    pixels = {}
    for j in range(h):
        for i in range(w):
            # Nearest: destination i of n takes source (2i + 1) x m / 2n.
            k = Fraction(2 * i + 1, 2 * w) * 3
            c = math.floor(k)
            if mirror:
                c = 2 - c
            r = math.floor(Fraction(2 * j + 1, 2 * h) * 2)
            pixels[(x + i, y + j)] = "b" if SOURCE[r][c] else "r"
    return pixels


def tiled(points, phase_x):
    inside = polygon(points)
    return {(x, y): TILE[y % 3][(x - phase_x) % 5] for (x, y) in inside}


BLITS = [
    ("stretch", stretch(2, 1, 19, 13, False)),
    ("mirror", stretch(2, 1, 19, 13, True)),
    ("tiled triangle", tiled([(2, 2), (20, 5), (8, 14)], -3)),
]


if __name__ == "__main__":
    with open("raster_pictures.inc", "w") as f:
        f.write("// Written by gen_raster_pictures.py: {name, kind, points, rows}.\n")
        for name, kind, points, pixels in CASES:
            pts = ", ".join("{%d, %d}" % p for p in points)
            f.write('{"%s", "%s", {%s},\n {' % (name, kind, pts))
            rows = []
            for y in range(H):
                rows.append('"' + "".join("#" if (x, y) in pixels else "." for x in range(W)) + '"')
            f.write(",\n  ".join(rows))
            f.write("}},\n")

    with open("raster_blits.inc", "w") as f:
        f.write("// Written by gen_raster_pictures.py: {name, rows}.\n")
        for name, pixels in BLITS:
            rows = ['"' + "".join(pixels.get((x, y), ".") for x in range(W)) + '"' for y in range(H)]
            f.write('{"%s",\n {' % name + ",\n  ".join(rows) + "}},\n")
