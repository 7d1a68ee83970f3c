#!/usr/bin/env python3
"""Writes option_values.inc: numeric option texts with their expected 64-bit
values, and the range checks of the sized options with their messages.
The values are Python integers reduced modulo 2**64; run from this folder."""

M = 2**64

def u(v):
    return v % M

numbers = [
    # text, value or None when badly formed
    ("0", 0), ("7", 7), ("+7", 7), ("-7", u(-7)), ("010", 8), ("0777", 0o777), ("08", None),
    ("019", None), ("0x1F", 0x1F), ("0X1f", 0x1F), ("0xFFFFFFFFFFFFFFFF", 2**64 - 1),
    ("0x10000000000000000", 0), ("4k", 4 << 10), ("4K", 4 << 10), ("3m", 3 << 20), ("2g", 2 << 30),
    ("0x10g", 0x10 << 30), ("8s", 1 << 8), ("0s", 1), ("63s", 1 << 63), ("64s", 0), ("65s", 0),
    ("k", 0), ("-", None), ("+", None), ("", None), ("0x", None), ("-0x", None), ("12q", None),
    ("4kk", None), ("1 ", None), ("-1", u(-1)), ("-4k", u(-(4 << 10))), ("-8s", u(-(1 << 8))),
    ("99999999999999999999", u(99999999999999999999)),
    ("0x7fffffffffffffffk", u(0x7fffffffffffffff << 10)),
    # A value that wraps to a huge unsigned number shifts to 0, never by a negative count.
    ("18446744073709551615s", 0), ("9223372036854775808s", 0),
    ("0xas", 1 << 10), ("017k", 0o17 << 10), ("0x1Fm", 0x1F << 20),
]

ranges = [
    # option text, name, description, minimum, maximum
    ("m1", "m1", "eden space size", 20000, 0x10000000),
    ("m2", "m2", "survivor space size", 5000, 0x8000000),
    ("m3", "m3", "large space size", 0, 0x40000000),
    ("m4", "m4", "stack space size", 100000, 0x2000000),
    ("m5", "m5", "compiled code cache size", 100000, 0x40000000),
    ("m6", "m6", "old space headroom", 100000, 0x40000000),
    ("m7", "m7", "fixed space initial size", 0, 0x40000000),
    ("h", "h", "excess mbytes in heap", 0, 524288000),
    ("z", "z", "size of nmethod zone", 0, 0x1000000),
    ("x", "z", "size of nmethod zone", 0, 0x1000000),
]

def signed(v):
    return v - M if v >= 2**63 else v

out = ["// Written by gen_option_values.py; do not edit.", "static const NumberCase numberCases[] = {"]
for text, value in numbers:
    if value is None:
        out.append('  {u"%s", false, 0},' % text)
    else:
        out.append('  {u"%s", true, 0x%XULL},' % (text, value))
out.append("};")
out.append("static const RangeCase rangeCases[] = {")
for opt, name, desc, lo, hi in ranges:
    values = [lo, hi, hi + 1, 2**32, 2**32 + lo, u(-1)]
    if lo > 0:
        values.append(lo - 1)
    for v in values:
        ok = lo <= v <= hi
        text = str(v) if v < 2**63 else "-1"
        msg = "" if ok else "Can't set option '%s' (%s) to %d, should be between %d and %d." % (
            name, desc, signed(v), lo, hi)
        out.append('  {u"%s", u"%s", %s, 0x%XULL, "%s"},' % (opt, text, "true" if ok else "false", v, msg))
out.append("};")
open("option_values.inc", "w").write("\n".join(out) + "\n")
