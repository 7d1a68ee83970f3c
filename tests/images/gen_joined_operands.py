#!/usr/bin/env python3
"""Writes JoinedOperands.out: what JoinedOperands.som prints, by Python's
integers and floats."""
import os


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


big = 1099511627776
lines = []
for n in [1, 5, 3.5, 0.5, big, -big, 536870911, -536870912]:
    b = 0 if n < 2 else n - 1
    nb = 0 if not n >= 2 else n - 1
    b3 = 0 if n < 3 else n - 3
    bb = 0 if n < big else n - big
    fb = 0 if 4 < n else 4 - n
    lines.append(" ".join(repr(x) for x in (b, nb, b3, bb, fb)))
lines += [repr(fib(n)) for n in (0, 1, 2, 10, 20)]
lines += [repr(fib(n)) for n in (0.5, 2.5, 5.5, 7.25)]
lines += ["abcd", repr(536870911 + 1), repr(-536870912 - 1), repr(7 - 9), repr(3 + 0.5), repr(0.5 + 3),
          repr(big + 1), repr(1 + big)]
lines += [repr(n - 1) for n in (5, -536870912, 2.5, 1099511627776)]
lines += [repr(n + 1000) for n in (-5, 536870000, -536871000, 0.5)]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "JoinedOperands.out"), "w") as f:
    f.write("\n".join(lines) + "\n")
