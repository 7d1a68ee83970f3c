#!/usr/bin/env python3
"""Writes Subscripts.out: what Subscripts.som prints, by the subscript
rules: an index that is not a SmallInteger fails with element 3, one
outside 1..size with element 6, a value out of the element's range with
element 3, a store into an immutable object with element 23 (element i is
-(i + 1)).  Run from this folder."""

from gen_expected import write

BAD_KIND, BAD_INDEX, IMMUTABLE = -4, -7, -24


def indexes(n):
    return [0, 1, n, n + 1, -1, 1.5, None]


def text(i):
    return "nil" if i is None else str(i)


def check(i, n):
    if not isinstance(i, int) or isinstance(i, bool):
        return BAD_KIND
    return None if 1 <= i <= n else BAD_INDEX


def byte_lines(name, n):
    out = []
    for i in indexes(n):
        r = check(i, n)
        for op in ("put", "at", "char"):
            out.append("%s %s %s: %s" % (name, op, text(i), 200 if r is None else r))
    if n > 0:
        out += ["%s value %d: %s" % (name, v, v if 0 <= v <= 255 else BAD_KIND) for v in (255, 256, -1)]
    if n > 1:
        out += ["%s word %d: %s" % (name, v, v if v <= 65535 else BAD_KIND) for v in (65535, 65536)]
        out += ["%s word at: 65535" % name, "%s word past: %d" % (name, BAD_INDEX)]
    if n > 0:
        out += ["%s frozen put: %d" % (name, IMMUTABLE), "%s frozen at: 9" % name]
    return out


def cell_lines(name, n):
    out = []
    for i in indexes(n):
        r = check(i, n)
        out += ["%s %s %s: %s" % (name, op, text(i), "v" if r is None else r) for op in ("put", "get")]
    if n > 0:
        out += ["%s frozen put: %d" % (name, IMMUTABLE), "%s frozen get: 9" % name]
    return out


lines = []
for n in (0, 2, 1024, 1025, 2015, 2016):
    lines += byte_lines("bytes %d" % n, n)
for n in (0, 2, 2015, 2016):
    lines += byte_lines("fixed %d" % n, n)
for n in (0, 2, 503, 504):
    lines += cell_lines("cells %d" % n, n)
write("Subscripts", lines)
