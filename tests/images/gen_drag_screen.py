#!/usr/bin/env python3
"""Writes the pictures of the drag animation's outlines:

- Drag.png, the screen that Drag.som shows in the middle of its drag: the
  default screen of 1024 x 768 with only the desktop, under the ordinary
  overlay, which shows what lies beneath it; a 1-pixel polyline drawn with
  the inverting mode (R2_NOTXORPEN, black pen) inverts each pixel it
  covers.  The square's anchor (20, 15) sits at the snapped pointer: 263
  on the grid 10 through 5 is 265, 177 is 175 (the script's second move).
- ../windows/anim_outline.png, the part of the screen around the outline
  that test_anim.cpp drags in layered mode: the overlay is white and keyed
  on white, so only the dots of its PS_DOT pen show, in 0x0A0A0A.

The rules are the window system's documented ones, copied here: a
polyline goes from point to point, each end pixel left out; a 1-pixel
PS_DOT pen is 3 pixels on and 3 off, counted over every pixel of the call.
Pure Python and zlib.  Run from this folder:
    python3 gen_drag_screen.py
"""
import struct
import zlib

DESKTOP = (0x00, 0x80, 0x80)          # COLOR_BACKGROUND 0x808000 as RGB


def polyline(points, anchor, at, dotted):
    """The pixels a polyline of the points covers with the anchor at `at`."""
    covered = set()
    step = 0
    ox, oy = at[0] - anchor[0], at[1] - anchor[1]
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        n = max(abs(bx - ax), abs(by - ay))
        sx, sy = (bx > ax) - (bx < ax), (by > ay) - (by < ay)
        for i in range(n):
            if not dotted or (step + i) % 6 < 3:
                covered.add((ox + ax + sx * i, oy + ay + sy * i))
        step += n
    return covered


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


SQUARE = [(0, 0), (40, 0), (40, 30), (0, 30), (0, 0)]

inverted = tuple(255 - c for c in DESKTOP)
line = polyline(SQUARE, (20, 15), (265, 175), False)
png("Drag.png", 1024, 768, lambda x, y: inverted if (x, y) in line else DESKTOP)

# The crop (left, top, width, height) that test_anim.cpp compares.
CROP = (260, 170, 80, 60)
dots = polyline(SQUARE, (20, 15), (300, 200), True)
png("../windows/anim_outline.png", CROP[2], CROP[3],
    lambda x, y: (0x0A, 0x0A, 0x0A) if (CROP[0] + x, CROP[1] + y) in dots else DESKTOP)
