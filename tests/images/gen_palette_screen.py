#!/usr/bin/env python3
"""Writes PaletteDrawing.png, the screen that PaletteDrawing.som leaves on
an 8-bit screen (HOST_SCREEN=1024x768x8).

The screen palette is the plain colour table's (gen_palette_tables.py):
a pixel drawn in palette index i shows entry i's colour.  The desktop and
the window's frame are drawn in RGB system colours, which an 8-bit screen
shows as the nearest of its 20 static colours.  Run from this folder:
    python3 gen_palette_screen.py
"""
import os
import sys

from gen_windows_screen import ACTIVE_BORDER, ACTIVE_CAPTION, DESKTOP, HEIGHT, WIDTH, png
import gen_windows_screen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from gen_palette_tables import STATIC, TABLES, screen_palette  # noqa: E402

CLIENT = (100, 120, 220, 200)
PALETTE = screen_palette(*TABLES['plain'])


def bgr(rgb):
    return rgb[0] | rgb[1] << 8 | rgb[2] << 16


def nearest_static(c):
    rgb = (c & 255, c >> 8 & 255, c >> 16 & 255)
    best = min(sorted(STATIC), key=lambda i: sum((a - b) ** 2 for a, b in zip(rgb, STATIC[i])))
    return bgr(STATIC[best])


def drawn():
    """Client pixel -> palette index for what PaletteDrawing.som draws."""
    picture = {}
    for index, left, top in [(27, 10, 10), (10, 40, 10), (195, 70, 10), (249, 10, 40)]:
        picture.update({(x, y): index for x in range(left, left + 30) for y in range(top, top + 20)})
    picture.update({(50 + x, 40 + y): 100 + x for x in range(8) for y in range(2)})
    picture.update({(80 + x, 40 + y): 27 if x < 4 else 195 for x in range(8) for y in range(4)})
    return picture


if __name__ == "__main__":
    gen_windows_screen.DESKTOP = nearest_static(DESKTOP)
    gen_windows_screen.ACTIVE_BORDER = nearest_static(ACTIVE_BORDER)
    gen_windows_screen.ACTIVE_CAPTION = nearest_static(ACTIVE_CAPTION)
    picture = drawn()

    def inside(cx, cy):
        index = picture.get((cx, cy))
        return gen_windows_screen.DESKTOP if index is None else bgr(PALETTE[index])

    with open("PaletteDrawing.png", "wb") as out:
        out.write(png(WIDTH, HEIGHT, lambda x, y: gen_windows_screen.window_colour(x, y, CLIENT, inside)))
