#!/usr/bin/env python3
"""Writes option_values.inc: numeric option texts with their expected 64-bit
values, and the range checks of the sized options with their messages.
Values are exact Python integers: one whose magnitude needs more than 64
bits is too large, any other is reduced modulo 2**64; run from this folder."""

M = 2**64

def u(v):
    return v % M

numbers = [
    # text, exact value or None when badly formed
    ("0", 0), ("7", 7), ("+7", 7), ("-7", -7), ("010", 8), ("0777", 0o777), ("08", None),
    ("019", None), ("0x1F", 0x1F), ("0X1f", 0x1F), ("0xFFFFFFFFFFFFFFFF", 2**64 - 1),
    ("0x10000000000000000", 2**64), ("4k", 4 << 10), ("4K", 4 << 10), ("3m", 3 << 20), ("2g", 2 << 30),
    ("0x10g", 0x10 << 30), ("8s", 1 << 8), ("0s", 1), ("63s", 1 << 63), ("64s", 0), ("65s", 0),
    ("k", 0), ("-", None), ("+", None), ("", None), ("0x", None), ("-0x", None), ("12q", None),
    ("4kk", None), ("1 ", None), ("-1", -1), ("-4k", -(4 << 10)), ("-8s", -(1 << 8)),
    ("99999999999999999999", 99999999999999999999),
    ("0x7fffffffffffffffk", 0x7fffffffffffffff << 10),
    ("18446744073709551615", 2**64 - 1), ("18446744073709551616", 2**64),
    ("-18446744073709551615", -(2**64 - 1)), ("-18446744073709551616", -(2**64)),
    ("18014398509482084k", 18014398509482084 << 10), ("18014398509481983k", 18014398509481983 << 10), ("18014398509481984k", 18014398509481984 << 10),
    ("0x3ffffffffg", 0x3ffffffff << 30), ("0x400000000g", 0x400000000 << 30),
    ("01777777777777777777777", 0o1777777777777777777777), ("2000000000000000000000", 2000000000000000000000),
    ("02000000000000000000000", 0o2000000000000000000000),
    # Any magnitude of 64 or more shifts to 0, also one past 64 bits.
    ("18446744073709551615s", 0), ("9223372036854775808s", 0), ("99999999999999999999s", 0),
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
        out.append('  {u"%s", false, false, 0},' % text)
    elif abs(value) >= M:
        out.append('  {u"%s", true, true, 0},' % text)
    else:
        out.append('  {u"%s", true, false, 0x%XULL},' % (text, u(value)))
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
    # Past 64 bits: out of range, shown as written.
    for text in ["18446744073709551616", "-18446744073709551616", "0x10000000000000000k"]:
        msg = "Can't set option '%s' (%s) to %s, should be between %d and %d." % (name, desc, text, lo, hi)
        out.append('  {u"%s", u"%s", false, 0, "%s"},' % (opt, text, msg))
out.append("};")
open("option_values.inc", "w").write("\n".join(out) + "\n")
