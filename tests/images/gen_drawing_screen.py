#!/usr/bin/env python3
"""Writes Drawing.png, the screen that Drawing.som leaves at exit.

The window's frame follows gen_windows_screen.py; the shapes are what the
drawing rules say: a filled rectangle covers origin to origin + extent
(right and bottom excluded), a thin line both its ends, an outline every
pixel of the border from origin to origin + extent, a clip cuts a fill to
the clip rectangle.  Run from this folder:
    python3 gen_drawing_screen.py
"""
from gen_windows_screen import DESKTOP, HEIGHT, WIDTH, png, window_colour

CLIENT = (100, 120, 400, 320)
RED, GREEN, BLUE, YELLOW = 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF


def drawn(x, y):
    """The colour the program drew at client (x, y), or None."""
    if 10 <= x < 60 and 10 <= y < 40:
        return RED
    if y == 60 and 10 <= x <= 100:
        return GREEN
    if 120 <= x <= 160 and 10 <= y <= 30 and (x in (120, 160) or y in (10, 30)):
        return BLUE
    if 200 <= x < 260 and 100 <= y < 120:
        return YELLOW
    return None


def colour_at(x, y):
    return window_colour(x, y, CLIENT, lambda cx, cy: drawn(cx, cy) or DESKTOP)


if __name__ == "__main__":
    with open("Drawing.png", "wb") as out:
        out.write(png(WIDTH, HEIGHT, colour_at))
