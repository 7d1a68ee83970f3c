#!/usr/bin/env python3
"""Writes integer_calls.inc: integer and Boolean arguments and results of
call-outs to the identity callees, the expected answers computed here from
the C type widths."""

def signed(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v

def unsigned(v, bits):
    return v & ((1 << bits) - 1)

def word(v):          # what the argument word holds: 32 bits of the value
    return unsigned(v, 32)

def long(v):          # what a 64-bit argument holds
    return unsigned(v, 64)

results = {
    0: lambda w: signed(w, 8), 1: lambda w: unsigned(w, 8),
    2: lambda w: signed(w, 16), 3: lambda w: unsigned(w, 16),
    4: lambda w: signed(w, 32), 5: lambda w: unsigned(w, 32),
    6: lambda w: signed(w, 32), 7: lambda w: unsigned(w, 32),
    24: lambda w: signed(w, 64), 25: lambda w: unsigned(w, 64),
    26: lambda w: (w & 0xFF) != 0, 27: lambda w: (w & 0xFFFF) != 0,
    28: lambda w: (w & 0xFFFFFFFF) != 0, 29: lambda w: (w & 0xFFFFFFFF) != 0,
    30: lambda w: w != 0, 31: lambda w: signed(w, 32), 32: lambda w: unsigned(w, 32),
}

def text(v):
    if v is True: return "true"
    if v is False: return "false"
    return str(v)

# (function, argument code, result code, argument); "$A" is a Character,
# True/False the Booleans.
cases = [
    ("id32", 4, 0, 0x12345680), ("id32", 4, 1, 0x12345680),
    ("id32", 4, 2, 0x1234F001), ("id32", 4, 3, 0x1234F001),
    ("id32", 4, 4, -(1 << 29) - 1), ("id32", 4, 4, -(1 << 29)),
    ("id32", 5, 5, (1 << 32) - 1), ("id32", 1, 5, -1), ("id32", 3, 5, -1),
    ("id32", 0, 6, 1 << 29), ("id32", 4, 7, -1), ("id32", 7, 4, 1 << 31),
    ("id32", 6, 5, -(1 << 31)), ("id32", 0, 4, "$A"),
    ("id64", 24, 24, -1), ("id64", 24, 24, -(1 << 63)), ("id64", 25, 25, -1),
    ("id64", 25, 25, (1 << 64) - 1), ("id64", 24, 25, 1 << 32), ("id64", 24, 24, (1 << 63) - 1),
    ("highWordOf64", 24, 5, -1), ("highWordOf64", 24, 5, 1 << 40), ("lowWordOf64", 25, 5, (1 << 40) + 9),
    ("id32", 4, 26, 0x100), ("id32", 4, 27, 0x100), ("id32", 4, 28, 0), ("id32", 4, 29, 1 << 31),
    ("id32", 26, 4, True), ("id32", 28, 4, False), ("id64", 30, 30, True), ("id64", 24, 30, 1 << 32),
    ("id64", 30, 24, True), ("id32", 4, 31, 5), ("id32", 5, 32, (1 << 32) - 2),
]

def argumentValue(function, code, a):
    if a == "$A": return ord("A")
    if a is True: return 1
    if a is False: return 0
    return long(a) if code in (24, 25) else word(a)

with open("integer_calls.inc", "w") as out:
    out.write("// Written by gen_integer_calls.py.\n")
    for function, argCode, resultCode, a in cases:
        w = argumentValue(function, argCode, a)
        if function == "highWordOf64": w = w >> 32
        elif function == "lowWordOf64": w = w & 0xFFFFFFFF
        expected = results[resultCode](w)
        out.write('{"%s", %d, %d, "%s", "%s"},\n' % (function, argCode, resultCode, text(a) if a != "$A" else a,
                                                     text(expected)))
