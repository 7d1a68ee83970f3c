#!/usr/bin/env python3
"""Writes DoubleJoins.out: the program's methods with Python floats and
ints, twice (IEEE mode off, then on: the answers are the same)."""
from gen_expected import double_text, write


def text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    return str(v) if isinstance(v, int) else double_text(v)


def nan():
    x = 1.0
    for _ in range(300):
        x *= 10.0
    return x * x - x * x


def squares(z, n):
    for _ in range(n):
        z = z * z
    return text(z)


def doubles(z, n):
    w = 0
    for _ in range(n):
        z = z + z
        w = w + (z - z)
    return text(z) + " " + text(w)


def same(z):
    return " ".join([text(z < z), text(z <= z), text(1 if z < z else 0), text(1 if z <= z else 0)])


def orbit(cr, limit, n):
    zr, zi, k = 0.0, 0.0, 0
    while k < n and zr * zr + zi * zi <= limit:
        tr = zr * zr - zi * zi + cr
        zi = 2.0 * zr * zi + 0.25
        zr = tr
        k += 1
    return text(k) + " " + text(zr)


def greater(a, b):
    """The class library's > of Doubles: not <=, so true with a NaN."""
    return not a <= b


def count(x, s, limit):
    k = 0
    while not (k >= 60 or greater(x * x, limit)):
        x, k = x + s, k + 1
    return text(k) + " " + text(x)


def both(a, b):
    r = a < b and b <= 4.0
    return text(r) + (" yes" if r else " no")


def either(a, b):
    r = a < b or b <= 4.0
    return text(r) + (" yes" if r else " no")


def lines():
    n = nan()
    return [squares(1.5, 20), squares(1.0000001, 12), squares(3, 8), squares(65536, 3), squares(0.5, 11),
            doubles(1.5, 1030), doubles(3, 40), same(2.5), same(7), same(n), same(1073741824),
            orbit(-0.5, 4.0, 50), orbit(0.3, 4.0, 50), orbit(0.3, 4, 50), orbit(0.3, 1073741824, 50),
            orbit(0.3, n, 50), orbit(1.0, 4.0, 1073741824),
            count(0.5, 0.25, 100.0), count(1, 1, 1000), count(1, 1073741823, 1.0e30), count(0.5, 0.5, n),
            both(1.0, 2.0), both(3.0, 2.0), both(1.0, 5.0), both(1, 2), both(1073741824, 1073741825), both(n, 2.0),
            either(3.0, 2.0), either(3.0, 5.0), either(1.0, 5.0), either(3, 2), either(n, 5.0),
            # a Tri's mustBeBoolean answers true
            "true", "true", "tri and yes", "tri or yes", text(True and 2.0 < 3), text(False or 3 <= 2.0)]


if __name__ == "__main__":
    write("DoubleJoins", lines() + lines())
