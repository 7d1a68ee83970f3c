#!/usr/bin/env python3
"""Writes ManyBlocks.som and ManyBlocks.out: 320 blocks of no argument, 320
of one and 160 of two, more than the buckets of their nMethod tables (128,
256 and 128), so that blocks share buckets; evaluated in turn three times,
a block is often not the first of its bucket.  The sums by Python's
integers.  Run from this folder."""

COUNTS = {0: 320, 1: 320, 2: 160}
CHUNK = 80


def block(args, k):
    if args == 0:
        return "[%d]" % (k * 7 + 1)
    if args == 1:
        return "[:x | x + %d]" % (k * 3)
    return "[:x :y | x * %d + y]" % (k % 11 + 1)


def value(args, k, r):
    if args == 0:
        return k * 7 + 1
    if args == 1:
        return r + k * 3
    return r * (k % 11 + 1) + k


lines = ['"%d blocks of no argument, %d of one and %d of two, more than the buckets' % (COUNTS[0], COUNTS[1], COUNTS[2]),
         ' of their nMethod tables, evaluated in turn three times: a block is often',
         ' second in its bucket.  Written by gen_many_blocks.py."',
         'ManyBlocks = (']
for args, count in COUNTS.items():
    for c in range(count // CHUNK):
        puts = " ".join("a at: %d put: %s." % (k + 1, block(args, k)) for k in range(c * CHUNK, (c + 1) * CHUNK))
        lines.append("  fill%d_%d: a = ( %s )" % (args, c, puts))
    fills = " ".join("self fill%d_%d: a." % (args, c) for c in range(count // CHUNK))
    lines.append("  blocks%d = ( | a | a := Array new: %d. %s ^a )" % (args, count, fills))
lines += ["  run = (",
          "    | b0 b1 b2 sum |",
          "    b0 := self blocks0. b1 := self blocks1. b2 := self blocks2.",
          "    1 to: 3 do: [:r |",
          "      sum := 0.",
          "      b0 do: [:b | sum := sum + b value].",
          "      sum println.",
          "      sum := 0.",
          "      b1 doIndexes: [:k | sum := sum + ((b1 at: k) value: r)].",
          "      sum println.",
          "      sum := 0.",
          "      b2 doIndexes: [:k | sum := sum + ((b2 at: k) value: r with: k - 1)].",
          "      sum println] )",
          ")"]
with open("ManyBlocks.som", "w") as f:
    f.write("\n".join(lines) + "\n")
out = []
for r in range(1, 4):
    out.append(sum(value(0, k, r) for k in range(COUNTS[0])))
    out.append(sum(value(1, k, r) for k in range(COUNTS[1])))
    out.append(sum(value(2, k, r) for k in range(COUNTS[2])))
with open("ManyBlocks.out", "w") as f:
    f.write("".join("%d\n" % v for v in out))
