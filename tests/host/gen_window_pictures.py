#!/usr/bin/env python3
"""Writes the expected screen pictures of hostWindowPictureTest.cpp.

The window system's documented metrics and colours are copied here, not
taken from its code: the pictures are what the documentation says the
screen shows.  Pure Python and zlib.  Run from this folder:
    python3 gen_window_pictures.py
"""
import struct
import zlib

# Metrics (hostWindowMetrics.cpp's table, as documented).
CAPTION, SMALL_CAPTION, SIZE_FRAME, FIXED_FRAME, BORDER = 20, 16, 4, 3, 1
# System colours, 0xBBGGRR.
DESKTOP = 0x808000
ACTIVE_BORDER, INACTIVE_BORDER = 0xC8D0D4, 0xB4B4B4
ACTIVE_CAPTION, INACTIVE_CAPTION = 0x800000, 0x808080
HIGHLIGHT = 0x6A240A

WS_POPUP, WS_CAPTION, WS_BORDER, WS_DLGFRAME, WS_THICKFRAME = 0x80000000, 0x00C00000, 0x00800000, 0x00400000, 0x00040000
WS_EX_TOOLWINDOW = 0x80


def insets(style, ex):
    caption_bits = style & WS_CAPTION
    if style & WS_THICKFRAME:
        border = SIZE_FRAME
    elif caption_bits in (WS_DLGFRAME, WS_CAPTION):
        border = FIXED_FRAME
    elif style & WS_BORDER:
        border = BORDER
    else:
        border = 0
    caption = 0
    if caption_bits == WS_CAPTION:
        caption = SMALL_CAPTION if ex & WS_EX_TOOLWINDOW else CAPTION
    return border, caption


def rgb(c):
    return (c & 255, (c >> 8) & 255, (c >> 16) & 255)


def stored(c, depth):
    """What the framebuffer keeps of a colour, read back as 8-bit channels."""
    r, g, b = rgb(c)
    if depth == 16:
        widen = lambda v: ((v >> 3) << 3) | ((v >> 3) >> 2)
        return (widen(r), widen(g), widen(b))
    return (r, g, b)


# The scene, bottom of the Z order first: frame, style, extended style,
# active, client colour, 1-pixel frames (client rectangle, colour).
SCENE = [
    ((10, 10, 110, 90), 0x00CF0000, 0, False, 0x214365, [((5, 5, 30, 20), HIGHLIGHT)]),
    ((60, 50, 140, 110), WS_POPUP | WS_BORDER, 0, True, 0x3264C8, []),
    ((0, 70, 50, 120), WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, False, 0x00FFFF, []),
]
WIDTH, HEIGHT = 160, 120


def picture(depth):
    px = [[stored(DESKTOP, depth)] * WIDTH for _ in range(HEIGHT)]

    def fill(l, t, r, b, colour):
        for y in range(max(t, 0), min(b, HEIGHT)):
            for x in range(max(l, 0), min(r, WIDTH)):
                px[y][x] = stored(colour, depth)

    for (l, t, r, b), style, ex, active, client, frames in SCENE:
        border, caption = insets(style, ex)
        fill(l, t, r, b, ACTIVE_BORDER if active else INACTIVE_BORDER)
        fill(l + border, t + border, r - border, t + border + caption, ACTIVE_CAPTION if active else INACTIVE_CAPTION)
        cl, ct, cr, cb = l + border, t + border + caption, r - border, b - border
        fill(cl, ct, cr, cb, client)
        for (fl, ft, fr, fb), colour in frames:
            for (a, bb, c, d) in ((fl, ft, fr, ft + 1), (fl, fb - 1, fr, fb), (fl, ft, fl + 1, fb), (fr - 1, ft, fr, fb)):
                fill(max(cl, cl + a), max(ct, ct + bb), min(cr, cl + c), min(cb, ct + d), colour)
    return px


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    for depth in (16, 24, 32):
        with open("windowPictures/frames%d.png" % depth, "wb") as f:
            f.write(png(picture(depth)))
