#!/usr/bin/env python3
"""Writes hashCases.inc: content hashes of byte strings and scrambled oop
hashes, computed with Python integers.

Byte hash: h = n; h = (h + unit) * 1664525 mod 2^32 per unit; answer h & 0x0FFFFFFF.
Units are bytes (1700), mapped bytes T[b] (1701) or little-endian 16-bit units (1702).
"""
import random

M = 1664525
MASK32 = 0xFFFFFFFF


def content_hash(units, count):
    if count == 0:
        return 0
    h = count
    for u in units:
        h = ((h + u) * M) & MASK32
    return h & 0x0FFFFFFF


def mapping(b):
    return (b * 40503 + 12345) & 0xFFFF


rng = random.Random(1747)
sizes = [0, 1, 2, 3, 4, 5, 7, 8, 16, 255, 256, 511, 2014, 2015, 2016, 2017, 4099]
lines = []
for n in sizes:
    for fill in ("random", "ff"):
        if fill == "ff" and n not in (1, 2, 3, 2016):
            continue
        data = bytes([0xFF] * n) if fill == "ff" else bytes(rng.randrange(256) for _ in range(n))
        plain = content_hash(data, n)
        mapped = content_hash([mapping(b) for b in data], n)
        if n % 2:
            two = -1
        else:
            two = content_hash([data[i] | data[i + 1] << 8 for i in range(0, n, 2)], n // 2)
        lines.append('{"%s", %du, %du, %d},' % (data.hex(), plain, mapped, two))

with open("hashCases.inc", "w") as f:
    f.write("// Written by genHashCases.py: bytes, 1700, 1701 with (b * 40503 + 12345) & 0xFFFF, 1702 (-1 odd).\n")
    f.write("\n".join(lines) + "\n")

oops = [0, 3, 7, 1, 5, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFC, 0x80000000, 0x20000000, 0x2000000C,
        0x12345678, 0xDEADBEEC, 0x00010001, 0x3FFFFFFF]
oops += [rng.randrange(1 << 32) & ~3 for _ in range(8)]
with open("oopHashCases.inc", "w") as f:
    f.write("// Written by genHashCases.py: oop, its hash value ((oop >> 2) * 6658100 mod 2^32) >> 2, limited to 28 bits.\n")
    for o in oops:
        v = ((((o >> 2) * 6658100) & MASK32) >> 2) & 0x0FFFFFFF
        f.write("{0x%08Xu, %d},\n" % (o, v))

# Byte swaps: each whole unit of width w reversed, the tail past the last whole unit kept.
with open("byteSwapCases.inc", "w") as f:
    f.write("// Written by genHashCases.py: primitive, input bytes 0x10, 0x11, 0x12 ... of the given count, result.\n")
    for prim, w in ((1750, 2), (1751, 4), (1752, 8), (1753, 16)):
        for n in (0, 1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 31, 33):
            data = bytes(range(0x10, 0x10 + n))
            whole = n // w * w
            out = b"".join(data[i:i + w][::-1] for i in range(0, whole, w)) + data[whole:]
            f.write('{%d, %d, "%s"},\n' % (prim, n, out.hex()))
