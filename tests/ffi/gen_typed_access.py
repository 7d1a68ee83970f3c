#!/usr/bin/env python3
"""Writes typed_access.inc: a value stored by a C type code, the
little-endian bytes it leaves and what a load of those bytes by the same
code answers, computed here from the widths and signedness of the codes."""
import struct

codes = {  # code: (bytes, signed) for the integers; Booleans separately
    0: (1, True), 1: (1, False), 2: (2, True), 3: (2, False),
    4: (4, True), 5: (4, False), 6: (4, True), 7: (4, False),
    24: (8, True), 25: (8, False),
}
booleans = {26: 1, 27: 2, 28: 4, 29: 4, 30: 8}

cases = [
    (0, -1), (0, 200), (1, 511), (1, -1), (2, 0x18000), (2, -2), (3, 0x18000), (3, -1),
    (4, -(1 << 31)), (4, (1 << 32) - 1), (5, (1 << 32) - 1), (5, -1), (6, 1 << 29), (7, -(1 << 29) - 1),
    (24, -1), (24, -(1 << 63)), (24, (1 << 40) + 5), (25, -1), (25, (1 << 64) - 1),
    (26, True), (27, False), (28, True), (29, True), (30, True), (30, False),
]

def stored(code, v):
    if code in booleans:
        return (1 if v else 0).to_bytes(booleans[code], "little")
    n, _ = codes[code]
    if n < 8:
        # Narrow codes take the value's low 32 bits, then their own width.
        v &= 0xFFFFFFFF
    return (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")

def loaded(code, b):
    if code in booleans:
        return "true" if int.from_bytes(b, "little") else "false"
    return str(int.from_bytes(b, "little", signed=codes[code][1]))

def text(v):
    return "true" if v is True else "false" if v is False else str(v)

with open("typed_access.inc", "w") as out:
    out.write("// Written by gen_typed_access.py.\n")
    for code, v in cases:
        b = stored(code, v)
        out.write('{%d, "%s", "%s", "%s"},\n' % (code, text(v), b.hex(), loaded(code, b)))
