#!/usr/bin/env python3
"""Writes BitBlt.out: the steps of BitBlt.som done pixel by pixel on Python
lists, each source rectangle read whole before the destination changes.
Run from this folder."""


class Form:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.raster = (width + 31) // 32
        self.bits = bytearray(self.raster * 4 * height)

    def get(self, x, y):
        return self.bits[y * self.raster * 4 + x // 8] >> (7 - x % 8) & 1

    def put(self, x, y, v):
        i, bit = y * self.raster * 4 + x // 8, 0x80 >> (x % 8)
        self.bits[i] = self.bits[i] | bit if v else self.bits[i] & ~bit


def combine(rule, s, d):
    return rule >> (3 - (2 * s + d)) & 1


def copy(dest, rule, source, sx, sy, w, h, dx, dy):
    pixels = [[1 if source is None else source.get(sx + j, sy + i) for j in range(w)] for i in range(h)]
    for i in range(h):
        for j in range(w):
            dest.put(dx + j, dy + i, combine(rule, pixels[i][j], dest.get(dx + j, dy + i)))


def pattern(dest, rule, pat, px, py, w, h, dx, dy):
    for i in range(h):
        for j in range(w):
            s = pat.get((px + j) % 32, (py + i) % 32)
            dest.put(dx + j, dy + i, combine(rule, s, dest.get(dx + j, dy + i)))


seed = 1


def fill(form):
    global seed
    for i in range(len(form.bits)):
        seed = (seed * 75 + 74) % 65537
        form.bits[i] = seed % 256


def checksum(form):
    total = 0
    for byte in form.bits:
        total = (total * 31 + byte) % 1000003
    return total


lines = []


def show(text, form):
    lines.append("%s %d" % (text, checksum(form)))


if __name__ == "__main__":
    a, b, p = Form(70, 12), Form(45, 9), Form(32, 32)
    fill(a)
    fill(b)
    fill(p)
    show("start", a)
    copy(a, 6, b, 3, 2, 40, 6, 17, 4)
    show("xor", a)
    copy(a, 10, None, 0, 0, 33, 5, 30, 1)
    show("invert", a)
    copy(a, 3, a, 0, 0, 69, 11, 1, 1)
    show("down right", a)
    copy(a, 7, a, 1, 1, 60, 10, 0, 0)
    show("up left", a)
    pattern(a, 6, p, 5, -3, 50, 12, 9, 0)
    show("pattern", a)
    for r in range(16):
        copy(a, r, b, r % 10, r % 3, 20 + r, 4, r * 2, r % 8)
    show("rules", a)
    show("source", b)
    with open("BitBlt.out", "w") as out:
        out.write("\n".join(lines) + "\n")
