#!/usr/bin/env python3
"""Writes PrintPage.png, the page PrintPage.som prints.

The printer is 100 x 50 mm at 100 dpi: a page of mm * dpi * 10 // 254
pixels, white, in points of 1/72 inch: mm * 720 // 254 of them, a logical
point (x, y) landing on pixel (x * pixels // points, y * pixels // points).
A filled rectangle covers its mapped corners (right and bottom excluded).
A one-bit Form printed with colours 0 and 0 shows its ones black and its
zeros white, stretched over its mapped rectangle by the nearest-pixel
rule: destination column i of n takes source column (2i + 1) * m // 2n of
m, rows likewise.  Run from this folder:
    python3 gen_print_page.py
"""
from gen_windows_screen import png

MM, DPI = (100, 50), 100
PIXELS = tuple(mm * DPI * 10 // 254 for mm in MM)
POINTS = tuple(mm * 720 // 254 for mm in MM)
WHITE, BLACK, RED = 0xFFFFFF, 0x000000, 0x0000FF  # 0x00BBGGRR


def device(x, y):
    return x * PIXELS[0] // POINTS[0], y * PIXELS[1] // POINTS[1]


def mapped(x, y, w, h):
    left, top = device(x, y)
    right, bottom = device(x + w, y + h)
    return left, top, right, bottom


PATTERNS = [0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33]
FORM_W, FORM_H = 16, 8


def form_bit(x, y):
    return PATTERNS[y] >> (7 - x % 8) & 1


def page():
    rows = [[WHITE] * PIXELS[0] for _ in range(PIXELS[1])]
    left, top, right, bottom = mapped(20, 30, 60, 20)
    for y in range(top, bottom):
        for x in range(left, right):
            rows[y][x] = RED
    left, top, right, bottom = mapped(100, 40, FORM_W, FORM_H)
    n, m = right - left, bottom - top
    for j in range(m):
        for i in range(n):
            sx, sy = (2 * i + 1) * FORM_W // (2 * n), (2 * j + 1) * FORM_H // (2 * m)
            rows[top + j][left + i] = BLACK if form_bit(sx, sy) else WHITE
    return rows


if __name__ == "__main__":
    rows = page()
    with open("PrintPage.png", "wb") as f:
        f.write(png(PIXELS[0], PIXELS[1], lambda x, y: rows[y][x]))
