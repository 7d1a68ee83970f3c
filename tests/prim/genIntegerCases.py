#!/usr/bin/env python3
"""Writes integerCases.inc: SmallInteger and LargeInteger primitive cases with
results computed by Python integers.  Run from this folder:
    python3 genIntegerCases.py > integerCases.inc
Each case is {primitive, receiver, argument, expected}; integers are written
as signed hexadecimal.  An expected value "!k" is a failure with element k of
the primitive error array, "T"/"F" a boolean, "~x" a value whose sign is not
fixed (compare magnitudes), "L:x" a value that must be a LargeInteger object.
"""
import math
import random

MIN, MAX = -(1 << 29), (1 << 29) - 1
def small(v): return MIN <= v <= MAX
def hx(v): return ('-' if v < 0 else '') + hex(abs(v))
def tq(a, b):  # quotient truncated toward zero
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q
def tr(a, b):  # remainder of the truncated quotient (sign of a)
    return a - b * tq(a, b)
def boolean(x): return 'T' if x else 'F'

cases = []
def add(prim, r, a, e):
    cases.append((prim, hx(r), hx(a), e if isinstance(e, str) else hx(e)))

# ---- SmallInteger primitives --------------------------------------------
def small_result(v, code='!0'):
    return v if small(v) else code

def small_prim(p, a, b):
    if p == 1: return small_result(a + b)
    if p == 2: return small_result(a - b)
    if 3 <= p <= 8:
        return boolean([a < b, a > b, a <= b, a >= b, a == b, a != b][p - 3])
    if p == 9: return small_result(a * b)
    if p in (10, 11, 12, 13) and b == 0: return '!3'
    if p == 10: return small_result(a // b) if a % b == 0 else '!0'
    if p == 11: return a % b
    if p == 12: return small_result(a // b)
    if p == 13: return small_result(tq(a, b))
    if p == 14: return a & b
    if p == 15: return a | b
    if p == 16: return a ^ b
    if p == 17:
        if b < 0: return a >> -b
        if b >= 29: return 0 if a == 0 else '!3'  # even -1 by 29, whose result would fit
        return small_result(a << b, '!3')
    if p == 55: return a + b
    if p == 56: return b - a
    if p == 57: return a * b
    if p == 58:
        if a == 0: return 0
        if b < 0: return a >> -b
        if abs(a).bit_length() + b <= 29: return a << b
        return 'L:' + hx(a << b)
    raise ValueError(p)

edges = [0, 1, -1, 2, -2, 3, 7, -7, 0x3FFF, 0x4000, -0x4000, 46340, -46340, 23170, 1 << 28, -(1 << 28),
         MAX, MIN, MAX - 1, MIN + 1, 12345678, -12345678]
rng = random.Random(4101)
values = edges + [rng.randint(MIN, MAX) for _ in range(3)]
for p in list(range(1, 18)) + [55, 56, 57]:
    for a in values:
        for b in values:
            if rng.random() < 0.5: continue
            add(p, a, b, small_prim(p, a, b))
shifts = [0, 1, 2, 5, 27, 28, 29, 30, 31, 32, 40, 100, -1, -2, -28, -29, -30, -31, -40, MAX, MIN]
for p in (17, 58):
    for a in [0, 1, -1, 5, -5, 3, (1 << 27) + 1, 1 << 28, -(1 << 28), MAX, MIN, 255, -256, 0x1234567]:
        for n in shifts:
            if p == 58 and n > 200: continue
            add(p, a, n, small_prim(p, a, n))
for a, b in [(0, 0), (-12, 18), (12, -18), (0, 7), (7, 0), (MIN, MIN), (MIN, 0), (MAX, MAX - 1), (MIN, 1 << 28),
             (1 << 20, 3 << 18), (-7, -21)]:
    add(39, a, b, math.gcd(a, b))

# ---- LargeInteger primitives --------------------------------------------
def large_prim(p, a, b, b_small):
    if p == 21: return a + b
    if p == 22: return a - b
    if 23 <= p <= 28:
        return boolean([a < b, a > b, a <= b, a >= b, a == b, a != b][p - 23])
    if p == 29: return a * b
    if p in (31, 32) and (a < 0) != (b < 0): return '!0'
    if p in (30, 31, 32, 33) and b == 0: return '!0'
    if p == 30: return tq(a, b) if tr(a, b) == 0 else '!0'
    if p == 31: return tr(a, b)
    if p in (32, 33): return tq(a, b)
    if p == 34: return a & b
    if p == 35: return a | b
    if p == 36: return a ^ b
    if p == 37:
        if not b_small: return '!0'
        if b == 0: return a
        if b > 0: return a << b
        return '!0' if a < 0 else a >> -b
    if p == 38:
        if not b_small and (a < 0) != (b < 0): return '!0'
        g = math.gcd(a, b)
        if (a < 0) == (b < 0) or b == 0: return -g if a < 0 else g
        return '~' + hx(g)
    raise ValueError(p)

def rand_bytes(n):
    v = rng.getrandbits(8 * n)
    return v | (rng.randint(1, 255) << (8 * (n - 1)))

def words(*ws): return sum(w << (32 * i) for i, w in enumerate(ws))

magnitudes = [1 << 29, (1 << 29) + 1, (1 << 32) - 1, 1 << 32, (1 << 32) + 1, 1 << 40, (1 << 64) - 1, 1 << 64,
              (1 << 96) - 1, 3 << 40, 9 << 35, 0x123456789ABCDEF0123456789,
              words(0, 0, 0x80000000, 0x7FFFFFFF), words(1, 0, 0x80000000), words(0, 0xFFFFFFFE, 0, 0x80000000),
              words(0xFFFFFFFF, 0, 0x80000000), words(0, 0, 0x8000, 0x7FFF), words(1, 0, 0x8000)]
magnitudes += [rand_bytes(n) for n in (4, 5, 7, 8, 9, 12, 13, 16, 17, 24, 33, 40)]
large = [m for m in magnitudes if not small(m)] + [-m for m in magnitudes if not small(-m)]
smalls = [0, 1, -1, 3, -3, 7, 255, 256, -65536, 0xFFFFFF, MAX, MIN, 1 << 28]

for p in list(range(21, 37)) + [38]:
    for a in large:
        args = [(b, False) for b in rng.sample(large, 5)] + [(b, True) for b in rng.sample(smalls, 4)]
        args.append((a, False))
        for b, b_small in args:
            add(p, a, b, large_prim(p, a, b, b_small))
    for a in large:
        for b in [a, -a, a * 7, a + 1]:
            add(30, a * 7, a, large_prim(30, a * 7, a, False))
            if not small(b): add(27, a, b, large_prim(27, a, b, False))
for a in large[:20]:
    for n in [0, 1, 3, 31, 32, 33, 64, 100, -1, -7, -29, -31, -32, -33, -64, -300]:
        add(37, a, n, large_prim(37, a, n, True))
# Lehmer steps and long subtraction runs of the gcd.
for k in range(40):
    g = rand_bytes(rng.randint(1, 10))
    x = g * rand_bytes(rng.randint(1, 16)) << rng.randint(0, 40)
    y = g * rand_bytes(rng.randint(1, 16)) << rng.randint(0, 40)
    if small(x) or small(y): continue
    s = -1 if k % 3 == 0 else 1
    add(38, s * x, s * y, large_prim(38, s * x, s * y, False))
add(38, (1 << 40) * 3, (1 << 35) * 9, (1 << 35) * 3)
add(38, fib := 0x1a6f7d1cf9d46dd8e1b3d2b3c0ea3, 0x105c6a4deb0e5fa2e8a9fe8cc0cb5, math.gcd(fib, 0x105c6a4deb0e5fa2e8a9fe8cc0cb5))

# Dividends and divisors chosen (by a model of long division on 32-bit
# digits) so that the trial quotient digit needs two corrections, and so that
# the multiply-subtract step needs adding back.
def corrections(u, v):
    vw = []
    while v: vw.append(v & 0xFFFFFFFF); v >>= 32
    n = len(vw)
    if n < 2: return 0, 0
    s = 32 - vw[-1].bit_length()
    vn = sum(w << (32 * i) for i, w in enumerate(vw)) << s
    un = u << s
    uw = [(un >> (32 * i)) & 0xFFFFFFFF for i in range((u.bit_length() + s) // 32 + 2)]
    vnw = [(vn >> (32 * i)) & 0xFFFFFFFF for i in range(n)]
    m = len(uw) - n - 1
    two = back = 0
    for j in range(m, -1, -1):
        top = (uw[j + n] << 32) | uw[j + n - 1]
        qhat, rhat = ((1 << 32) - 1, top - ((1 << 32) - 1) * vnw[-1]) if uw[j + n] == vnw[-1] else divmod(top, vnw[-1])
        k = 0
        while rhat < (1 << 32) and qhat * vnw[-2] > ((rhat << 32) | uw[j + n - 2]):
            qhat -= 1; rhat += vnw[-1]; k += 1
        window = sum(uw[j + i] << (32 * i) for i in range(n + 1))
        d = window - qhat * sum(w << (32 * i) for i, w in enumerate(vnw))
        if d < 0: back += 1; qhat -= 1; d += sum(w << (32 * i) for i, w in enumerate(vnw))
        for i in range(n + 1): uw[j + i] = (d >> (32 * i)) & 0xFFFFFFFF
        two += k >= 2
    return two, back

patterns = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000001]
found_two = found_back = 0
search = random.Random(4103)
while found_two < 4 or found_back < 4:
    u = sum(search.choice(patterns) << (32 * i) for i in range(search.randint(3, 5)))
    v = sum(search.choice(patterns) << (32 * i) for i in range(search.randint(2, 3)))
    if v.bit_length() <= 32 or small(u) or small(v): continue
    two, back = corrections(u, v)
    if (two and found_two < 4) or (back and found_back < 4):
        found_two += bool(two); found_back += bool(back)
        for p in (30, 31, 33):
            add(p, u, v, large_prim(p, u, v, False))
        add(30, u - u % v, v, large_prim(30, u - u % v, v, False))

# Bodies around 2015 bytes, where the size moves into the word before the body.
edge = [(1 << (8 * 2016)) - 1, 1 << (8 * 2015), (1 << (8 * 2015)) - 1, (1 << (8 * 2016)) + 5]
for a in edge:
    for b in [1, -1, 1 << 40, -(1 << 40)]:
        for p in (21, 22):
            add(p, a, b, large_prim(p, a, b, small(b)))
    add(29, a, 255, a * 255)
    add(33, a, 1 << 24, tq(a, 1 << 24))
    add(37, a, 8, a << 8)
    add(37, a, -8, a >> 8)

print('// Generated by genIntegerCases.py; do not edit.')
for p, r, a, e in cases:
    print('{%d, "%s", "%s", "%s"},' % (p, r, a, e))
