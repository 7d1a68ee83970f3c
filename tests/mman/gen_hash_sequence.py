#!/usr/bin/env python3
# Reference identity hashes: seed := (seed - 6259) & 0x3FFF, 0 becoming 10125.
def draws(seed, n):
    out = []
    for _ in range(n):
        seed = (seed - 6259) & 0x3FFF
        if seed == 0:
            seed = 10125
        out.append(seed)
    return out

for start in (1, 6259, 16383, 10125):
    print("{%d, {%s}}," % (start, ", ".join(str(v) for v in draws(start, 5))))
