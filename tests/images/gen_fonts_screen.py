#!/usr/bin/env python3
"""Writes Fonts.png and Fonts.out, the screen and output of Fonts.som.

Text is drawn from System's committed glyph table (src/host/hostSystemFace.inc,
read here as data): each glyph's rows are (width + 7) / 8 bytes, leftmost
pixel in bit 7, its top row `top` rows above the baseline and its first
column `left` pixels right of the pen, which then moves by the advance.
Every code outside ISO 8859-1 is the replacement glyph, entry 256.  A
negative height chooses the size of that pixel size (the largest not above
it, else the smallest); a raster size is listed by its cell height, ascent
+ descent.  The window's frame follows gen_windows_screen.py; text is
drawn over the client area the program never painted, which shows the
desktop.  Run from this folder:
    python3 gen_fonts_screen.py
"""
import os
import re

from gen_windows_screen import DESKTOP, HEIGHT, WIDTH, png, window_colour

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "host", "hostSystemFace.inc")
CLIENT = (100, 120, 400, 320)
RED, BLUE = 0x0000FF, 0xFF0000
LINES = [("Hello, world!", (10, 30), RED), ("Fonts on the engine: {q} [j] 0-9", (10, 60), BLUE)]
FIRST, LAST = 32, 126


def numbers(text):
    return [int(n, 0) for n in re.findall(r"-?(?:0x[0-9A-Fa-f]+|\d+)", text)]


def read_table(path):
    """[(pixels, ascent, descent, glyphs, bits)] in the table's order; a
    glyph is (advance, left, top, width, rows, offset)."""
    source = open(path).read()
    bits = {m.group(1): bytes(numbers(m.group(2)))
            for m in re.finditer(r"systemBits(\d+)\[\] = \{(.*?)\};", source, re.S)}
    glyphs = {}
    for m in re.finditer(r"systemGlyphs(\d+)\[257\] = \{(.*?)\n\};", source, re.S):
        glyphs[m.group(1)] = [tuple(numbers(g)) for g in re.findall(r"\{([^{}]*)\}", m.group(2))]
    sizes = re.search(r"systemSizes\[\] = \{(.*?)\n\};", source, re.S).group(1)
    table = []
    for entry in re.findall(r"\{([^{}]*)\}", sizes):
        pixels, ascent, descent = numbers(entry.split("systemGlyphs")[0])
        name = re.search(r"systemGlyphs(\d+)", entry).group(1)
        table.append((pixels, ascent, descent, glyphs[name], bits[name]))
    return table


def size_for(table, height):
    chosen = table[0]
    for size in table:
        if size[0] <= -height:
            chosen = size
    return chosen


def glyph_of(size, code):
    return size[3][code if code < 256 else 256]


def draw(picture, size, text, origin, colour):
    x, y = origin
    for ch in text:
        advance, left, top, width, rows, offset = glyph_of(size, ord(ch))
        row_bytes = (width + 7) // 8
        for r in range(rows):
            for c in range(width):
                if size[4][offset + r * row_bytes + c // 8] >> (7 - c % 8) & 1:
                    picture[(x + left + c, y - top + r)] = colour
        x += advance


def output(table, size):
    lines = ["System~%d~400~0~0~0~ansi~1" % (s[1] + s[2]) for s in table]
    lines.append("System~0~400~0~0~0~ansi~1")
    lines.append("ascent %d descent %d" % (size[1], size[2]))
    lines.append("widths " + " ".join(str(glyph_of(size, c)[0]) for c in range(FIRST, LAST + 1)))
    lines.append("cursor square")
    lines.append("clipboard Gr\u00fcn 252")
    return "".join(line + "\n" for line in lines)


if __name__ == "__main__":
    table = read_table(TABLE)
    size = size_for(table, -14)
    picture = {}
    for text, origin, colour in LINES:
        draw(picture, size, text, origin, colour)
    with open("Fonts.png", "wb") as out:
        out.write(png(WIDTH, HEIGHT, lambda x, y: window_colour(
            x, y, CLIENT, lambda cx, cy: picture.get((cx, cy), DESKTOP))))
    with open("Fonts.out", "w", encoding="utf-8") as out:
        out.write(output(table, size))
