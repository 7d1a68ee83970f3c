#!/usr/bin/env python3
"""Writes Drawing.png, the screen that Drawing.som leaves at exit, and
DrawingAll.png and DrawingAll.out, the screen and output of DrawingAll.som.

The window's frame follows gen_windows_screen.py; the shapes are what the
drawing rules say: a filled rectangle covers origin to origin + extent
(right and bottom excluded), a thin line both its ends, an outline every
pixel of the border from origin to origin + extent, a clip cuts a fill to
the clip rectangle.  Lines and polygons come from the host tests'
rasteriser (a polygon is its even-odd fill alone: fills draw with no pen);
a tiled fill takes the tile's pixel at the client coordinates modulo the
tile's size; a one-bit Form drawn as it is shows ones in the window's
background colour (white) and zeros in its text colour, the last solid
paint it drew with (the polygon's); a stencil shows ones and zeros in its
two colours.  A
window capture gives rows top-down, each pixel the bytes 0, blue, green,
red.  Run from this folder:
    python3 gen_drawing_screen.py
"""
import os
import sys

from gen_bitblt import Form, copy
from gen_windows_screen import DESKTOP, HEIGHT, WIDTH, png, window_colour

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from gen_raster_pictures import polygon, polyline  # noqa: E402

CLIENT = (100, 120, 400, 320)
RED, GREEN, BLUE, YELLOW = 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF
MAGENTA, CYAN, WHITE, BLACK = 0xFF00FF, 0xFFFF00, 0xFFFFFF, 0x000000
CLIENT_WIDTH, CLIENT_HEIGHT = CLIENT[2] - CLIENT[0], CLIENT[3] - CLIENT[1]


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


def fill(picture, x, y, w, h, colour):
    for j in range(y, y + h):
        for i in range(x, x + w):
            picture[(i, j)] = colour


def thin_line(a, b):
    """A thin solid line with both its ends."""
    return polyline([a, b]) | {b}


def all_shapes():
    """Client pixel -> colour for what DrawingAll.som draws, in its order."""
    picture = {}
    fill(picture, 10, 10, 50, 30, RED)
    for a, b in [((10, 60), (100, 60)), ((10, 70), (40, 100)), ((80, 100), (80, 70))]:
        picture.update({p: GREEN for p in thin_line(a, b)})
    picture.update({(x, y): BLUE for x in range(120, 161) for y in range(10, 31)
                    if x in (120, 160) or y in (10, 30)})
    corners = [(170, 40), (250, 60), (190, 90)]
    picture.update({p: MAGENTA for p in polygon(corners, CLIENT_WIDTH, CLIENT_HEIGHT)})
    tile = [[WHITE, CYAN, CYAN], [WHITE, CYAN, RED]]
    for y in range(110, 135):
        for x in range(10, 50):
            picture[(x, y)] = tile[y % 2][x % 3]
    form, bar = Form(20, 10), Form(8, 8)
    copy(form, 15, None, 0, 0, 12, 6, 2, 1)
    copy(bar, 15, None, 0, 0, 4, 8, 0, 0)
    copy(form, 6, bar, 0, 0, 8, 8, 8, 2)
    for y in range(10):
        for x in range(20):
            bit = form.get(x, y)
            picture[(70 + x, 110 + y)] = WHITE if bit else MAGENTA
            picture[(100 + x, 110 + y)] = BLUE if bit else YELLOW
    pixmap = {}
    fill(pixmap, 0, 0, 40, 30, BLACK)
    fill(pixmap, 5, 5, 20, 10, GREEN)
    pixmap.update({p: WHITE for p in thin_line((0, 0), (29, 29))})
    picture.update({(200 + x, 130 + y): c for (x, y), c in pixmap.items()})
    return picture


def capture_checksum(picture):
    total = 0
    for y in range(CLIENT_HEIGHT):
        for x in range(CLIENT_WIDTH):
            c = picture.get((x, y), DESKTOP)
            for byte in (0, c >> 16 & 255, c >> 8 & 255, c & 255):
                total = (total * 31 + byte) % 1000003
    return total


if __name__ == "__main__":
    with open("Drawing.png", "wb") as out:
        out.write(png(WIDTH, HEIGHT, colour_at))
    everything = all_shapes()
    with open("DrawingAll.png", "wb") as out:
        out.write(png(WIDTH, HEIGHT, lambda x, y: window_colour(
            x, y, CLIENT, lambda cx, cy: everything.get((cx, cy), DESKTOP))))
    with open("DrawingAll.out", "w") as out:
        out.write("checksum %d\n" % capture_checksum(everything))
