#!/usr/bin/env python3
"""Writes clock_values.inc: counter readings in microseconds (exact integer
division) and FILETIME values in microseconds since 1901.  Run from this folder."""
from datetime import datetime

rows = []
for f in [3579545, 10**7, 1, 2**44]:
    for c in [0, 1, f - 1, f, 2**40 + 12345, 2**62 + 7, 2**63 - 1]:
        rows.append("{%dull, %dull, %dull}," % (f, c, c * 10**6 // f))

epoch1601 = datetime(1601, 1, 1)
times = []
for when, extra in [(datetime(1901, 1, 1), 0), (datetime(1970, 1, 1), 0), (datetime(2000, 1, 1), 1234567),
                    (datetime(2038, 1, 19, 3, 14, 8), 9)]:
    ft = int((when - epoch1601).total_seconds()) * 10**7 + extra
    times.append("{%dull, %dull}," % (ft, (ft - 94670208000000000) // 10))

with open("clock_values.inc", "w") as out:
    out.write("// Written by gen_clock_values.py.\n#define COUNTER_CASES \\\n")
    out.write(" \\\n".join(rows) + "\n#define FILETIME_CASES \\\n" + " \\\n".join(times) + "\n")
