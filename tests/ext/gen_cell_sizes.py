#!/usr/bin/env python3
"""Writes cell_sizes.inc: cell sizes of requests (items, size) for the cell
heaps: a 2-byte header, a 2-byte pad for items of 3 bytes or more, the data,
rounded up to 4 bytes, at least 8.  Run from this folder."""

cases = [(0, 1), (0, 4), (1, 1), (1, 2), (2, 1), (3, 1), (1, 3), (1, 4), (2, 2), (5, 1), (6, 1), (1, 6),
         (1, 7), (1, 8), (10, 4), (16384, 2), (1, 0x1FFFA), (1, 0x1FFFB), (1, 0x1FFF8), (1, 0x1FFF9), (1, 0x1FFFC), (1, 0x1FFFD),
         (0x10000, 4), (0xFFFFFFFF, 0xFFFFFFFF), (32768, 4)]

def cell(items, size):
    pad = 2 if size >= 3 else 0
    need = 2 + pad + items * size       # header, pad, data
    c = -(-need // 4) * 4                # rounded up to 4 bytes
    return max(c, 8)

rows = ["// Written by gen_cell_sizes.py; do not edit.", "static const CellSizeCase cellSizeCases[] = {"]
for items, size in cases:
    rows.append("  {%du, %du, %dULL}," % (items, size, cell(items, size)))
rows.append("};")
open("cell_sizes.inc", "w").write("\n".join(rows) + "\n")
