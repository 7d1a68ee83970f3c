#!/usr/bin/env python3
"""Writes herald_bitmaps.inc: the BMP files the splash tests write, and the
pixels the splash window must show for each one it accepts.

The files are laid out from the BMP format's documented fields; the
expected pixels come from the colours put in, the window frame from the
window system's documented metrics (fixed frame 3, active border colour
0xC8D0D4) and the white class background.  Pure Python.  Run here:
    python3 gen_herald_bitmaps.py
"""
import struct

WHITE, BORDER = 0xFFFFFF, 0xC8D0D4


def colorref(r, g, b):
    return r | g << 8 | b << 16


def bmp(width, height, bit_count, table, rows, gap=0, used=None, info_size=40, signature=b"BM", offset=None):
    """rows: top row first, each a bytes object of the row's packed pixels."""
    stride = (width * bit_count + 31) // 32 * 4
    bits = b"".join(r.ljust(stride, b"\0") for r in reversed(rows))  # bottom-up
    table_bytes = b"".join(bytes((b, g, r, 0)) for (r, g, b) in table)
    if offset is None:
        offset = 14 + 40 + len(table_bytes) + gap
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bit_count, 0, len(bits), 2835, 2835,
                       len(table) if used is None else used, 0)
    body = info + table_bytes + b"\xEE" * gap + bits
    return signature + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


# An 8-bit bitmap of 4 x 3 with three colours and six bytes between its
# colour table and its bits.
TABLE8 = [(255, 0, 0), (0, 128, 0), (10, 20, 250)]
INDEX8 = [[0, 1, 2, 1], [2, 2, 0, 0], [1, 0, 1, 2]]
EIGHT = bmp(4, 3, 8, TABLE8, [bytes(r) for r in INDEX8], gap=6)
PIXELS8 = [[colorref(*TABLE8[i]) for i in row] for row in INDEX8]

# A 24-bit bitmap of 3 x 2 (rows padded to 12 bytes), no colour table.
RGB24 = [[(1, 2, 3), (200, 100, 50), (0, 255, 0)], [(9, 8, 7), (255, 255, 255), (0, 0, 128)]]
TWENTYFOUR = bmp(3, 2, 24, [], [b"".join(bytes((b, g, r)) for (r, g, b) in row) for row in RGB24])
PIXELS24 = [[colorref(*p) for p in row] for row in RGB24]

REFUSED = {
    "BadSignature": b"BA" + EIGHT[2:],
    "Truncated": EIGHT[:-3],
    "Short": EIGHT[:53],
    "CoreHeader": bmp(4, 3, 8, TABLE8, [bytes(r) for r in INDEX8], info_size=12),
    "BitsOutside": bmp(4, 3, 8, TABLE8, [bytes(r) for r in INDEX8], offset=len(EIGHT) - 4),
    # 0x40000001 colours: four times that is 4 in 32 bits.
    "ColoursOutside": bmp(4, 3, 8, TABLE8, [bytes(r) for r in INDEX8], used=0x40000001),
}


def frame_pixels(content_w, content_h, pixels):
    """The herald's frame: content plus 2 x (3 + 1) each way; the client
    (frame less the fixed frame of 3) white but for the bitmap at (0, 0)."""
    w, h = content_w + 8, content_h + 8
    out = []
    for y in range(h):
        row = []
        for x in range(w):
            cx, cy = x - 3, y - 3
            if not (0 <= cx < w - 6 and 0 <= cy < h - 6):
                row.append(BORDER)
            elif cy < len(pixels) and cx < len(pixels[0]):
                row.append(pixels[cy][cx])
            else:
                row.append(WHITE)
        out.append(row)
    return w, h, out


def c_bytes(name, data):
    body = ",".join(str(b) for b in data)
    return "static const unsigned char %s[] = {%s};\n" % (name, body)


def c_pixels(name, rows):
    flat = ",".join("0x%06X" % p for row in rows for p in row)
    return "static const unsigned %s[] = {%s};\n" % (name, flat)


if __name__ == "__main__":
    out = ["// Written by gen_herald_bitmaps.py; do not edit.\n"]
    out.append(c_bytes("bmpEight", EIGHT))
    out.append(c_pixels("pixelsEight", PIXELS8))
    out.append(c_bytes("bmpTwentyFour", TWENTYFOUR))
    out.append(c_pixels("pixelsTwentyFour", PIXELS24))
    for name, data in REFUSED.items():
        out.append(c_bytes("bmp" + name, data))
    w, h, rows = frame_pixels(4, 3, PIXELS8)
    out.append("static const int frameEightWidth = %d, frameEightHeight = %d;\n" % (w, h))
    out.append(c_pixels("frameEight", rows))
    with open("herald_bitmaps.inc", "w") as f:
        f.write("".join(out))
