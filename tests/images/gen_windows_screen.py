#!/usr/bin/env python3
"""Writes Windows.png, the screen that Windows.som leaves at exit.

The window system's documented metrics and colours are copied here: the
picture is what they say the screen shows, not what the code draws.  Pure
Python and zlib.  Run from this folder:
    python3 gen_windows_screen.py
"""
import struct
import zlib

WIDTH, HEIGHT = 1024, 768          # the default screen, 32 bits
SIZE_FRAME, CAPTION = 4, 20        # a resizable window's border and caption
DESKTOP = 0x808000                 # COLOR_BACKGROUND, 0xBBGGRR
ACTIVE_BORDER, ACTIVE_CAPTION = 0xC8D0D4, 0x800000

# Window b is left, active: its client area (500, 150) 200 x 150 was never
# painted by the program, so it shows the desktop it was mapped over.
# Window a is closed: the desktop shows again where it was.
CLIENT = (500, 150, 700, 300)


def rgb(c):
    return bytes((c & 255, (c >> 8) & 255, (c >> 16) & 255))


def window_colour(x, y, client, inside):
    """The colour at (x, y) of the screen with one active resizable window
    of that client rectangle, inside(cx, cy) giving its client pixels."""
    left, top, right, bottom = client
    frame = (left - SIZE_FRAME, top - SIZE_FRAME - CAPTION, right + SIZE_FRAME, bottom + SIZE_FRAME)
    if not (frame[0] <= x < frame[2] and frame[1] <= y < frame[3]):
        return DESKTOP
    if left <= x < right and top <= y < bottom:
        return inside(x - left, y - top)
    if left <= x < right and top - CAPTION <= y < top:
        return ACTIVE_CAPTION
    return ACTIVE_BORDER


def colour_at(x, y):
    return window_colour(x, y, CLIENT, lambda cx, cy: DESKTOP)


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(rgb(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open("Windows.png", "wb") as f:
        f.write(png(WIDTH, HEIGHT, colour_at))
