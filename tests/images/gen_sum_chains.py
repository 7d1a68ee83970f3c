#!/usr/bin/env python3
"""Writes SumChains.out: what SumChains.som prints, by Python's integers
and floats."""
import os

big = 1099511627776
values = [1, -7, 536870911, -536870912, 0.5, big, -big, 3, 268435456]
lines = []
for a in values:
    for b in values:
        row = (a + b - b, a + b + 1, 1 if a - b > 5 else 0, 1 if a + b < b else 2, 1 if a + b <= b else 0)
        lines.append(" ".join(repr(x) for x in row))
array = [i * i for i in range(1, 11)]
for a in (1, 5, 10):
    for b in (0, 536870911, -536870912, 7):
        lines.append(repr(array[a + b - b - 1]))


def run(n, a, k):
    s = a
    for j in range(1, n + 1):
        s = s + j - k
    return s


lines += [repr(run(100000, 0, -10000)), repr(run(1000, 536870000, 0)), repr(run(1000, -536870000, 2000)),
          repr(run(10, 0.5, 1))]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "SumChains.out"), "w") as f:
    f.write("\n".join(lines) + "\n")
