#!/usr/bin/env python3
"""Writes floatCases.inc: Float and Double primitive cases with results
computed by Python floats (binary64; single precision through ctypes).
Rounding comes from exact decimal rounding, the floor of the decimal
logarithm from exact fractions.  Run from this folder:
    python3 genFloatCases.py > floatCases.inc
Each case is {primitive, receiver kind, receiver bits, argument kind, argument
bits, IEEE switch, expected kind, expected bits, tolerance in units in the
last place}.  Kinds: F Float, D Double, I SmallInteger, C the Double class,
- no argument, Z nil; expected X failure (error 0), I SmallInteger,
B boolean, R the receiver itself, M a NaN Float, N a NaN Double.
"""
import ctypes
import math
import struct
from decimal import Decimal, ROUND_HALF_UP
from fractions import Fraction

INF, NAN = float('inf'), float('nan')
def f32(x): return ctypes.c_float(x).value
def fbits(x): return struct.unpack('<I', struct.pack('<f', x))[0]
def dbits(x): return struct.unpack('<Q', struct.pack('<d', x))[0]
def from_fbits(b): return struct.unpack('<f', struct.pack('<I', b))[0]
def from_dbits(b): return struct.unpack('<d', struct.pack('<Q', b))[0]
def fexp(x): return ((fbits(x) >> 23) & 0xFF) - 127
def dexp(x): return ((dbits(x) >> 52) & 0x7FF) - 1023
def finite(x): return not (math.isinf(x) or math.isnan(x))

# IEEE results where Python raises instead.
def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a): return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b
def ieee(f, x, *more):
    try:
        return f(x, *more)
    except OverflowError:
        return INF
    except ValueError:
        if f in (math.log, math.log10) and x == 0: return -INF
        return NAN
def ldexp(x, n):
    try:
        return math.ldexp(x, n)
    except OverflowError:
        return math.copysign(INF, x)
def power(a, b):
    if a == 0 and b < 0:  # a pole, not a domain error
        odd = b == math.floor(b) and math.fmod(b, 2) != 0
        return math.copysign(INF, a) if odd else INF
    try:
        return math.pow(a, b)
    except OverflowError:
        return INF
    except ValueError:
        return NAN

cases = []
def case(prim, rk, rv, ak, av, sw, ek, ev=0, ulps=0):
    def bits(kind, v):
        if kind == 'F': return fbits(v)
        if kind == 'D': return dbits(v)
        if kind == 'I': return v & 0xFFFFFFFFFFFFFFFF
        return 0
    cases.append((prim, rk, bits(rk, rv), ak, bits(ak, av), sw, ek, ev & 0xFFFFFFFFFFFFFFFF, ulps))

def result(kind, v, sw, ulps=0):
    """An arithmetic result of a Float (F) or Double (D) under switch sw."""
    if not finite(v) and not sw: return ('X', 0, 0)
    if math.isnan(v): return ('M' if kind == 'F' else 'N', 0, 0)
    return (kind, fbits(v) if kind == 'F' else dbits(v), ulps)

fvalues = [0.0, -0.0, 1.0, -1.0, 2.5, 3.0, 0.1, 1e-40, 1e30, 3.4e38, -7.25, 123456.79, INF, NAN]
dvalues = [0.0, -0.0, 1.0, -1.0, 2.5, 3.0, 0.1, 1e-310, 1e300, 1e308, -7.25, 123456.789, 2.0 ** 40 + 0.5, INF, NAN]
fvalues = [f32(v) for v in fvalues]
ints = [0, 3, -5, 16777217, (1 << 29) - 1, -(1 << 29)]
ops = [lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, div]
rels = [lambda a, b: a < b, lambda a, b: a > b, lambda a, b: a <= b, lambda a, b: a >= b,
        lambda a, b: a == b, lambda a, b: a != b]

for sw in (0, 1):
    for i, (fp, dp) in enumerate(zip((41, 42, 49, 50), (561, 562, 569, 570))):
        for a in fvalues:
            for b in fvalues:
                case(fp, 'F', a, 'F', b, sw, *result('F', f32(ops[i](a, b)), sw))
            for n in ints:
                case(fp, 'F', a, 'I', n, sw, *result('F', f32(ops[i](a, float(n))), sw))
            case(fp, 'F', a, 'D', 1.0, sw, 'X')
            case(fp, 'F', a, 'Z', 0, sw, 'X')
        for a in dvalues:
            for b in dvalues:
                case(dp, 'D', a, 'D', b, sw, *result('D', ops[i](a, b), sw))
            for b in fvalues[::3]:
                case(dp, 'D', a, 'F', b, sw, *result('D', ops[i](a, b), sw))
            for n in ints:
                case(dp, 'D', a, 'I', n, sw, *result('D', ops[i](a, float(n)), sw))
            case(dp, 'D', a, 'Z', 0, sw, 'X')
for i, (fp, dp) in enumerate(zip(range(43, 49), range(563, 569))):
    for a in fvalues:
        for b in fvalues:
            case(fp, 'F', a, 'F', b, 0, 'B', int(rels[i](a, b)))
        for n in ints[:3]:
            case(fp, 'F', a, 'I', n, 0, 'B', int(rels[i](a, float(n))))
        case(fp, 'F', a, 'D', 0.5, 0, 'X')
    for a in dvalues:
        for b in dvalues:
            case(dp, 'D', a, 'D', b, 0, 'B', int(rels[i](a, b)))
        for b in fvalues[::2]:
            case(dp, 'D', a, 'F', b, 0, 'B', int(rels[i](a, b)))
        for n in ints[:3]:
            case(dp, 'D', a, 'I', n, 0, 'B', int(rels[i](a, float(n))))
        case(dp, 'D', a, 'Z', 0, 0, 'X')

def floor_log10(x):
    """The floor of the decimal logarithm of a positive x: the library
    logarithm's floor, corrected in exact rational arithmetic."""
    k, f = math.floor(math.log10(x)), Fraction(x)
    while Fraction(10) ** k > f: k -= 1
    while Fraction(10) ** (k + 1) <= f: k += 1
    return k

def truncation(v, e):
    if e < 0: return ('I', 0)
    if e >= 29: return ('X', 0)
    return ('I', int(v))
def rounding(v):
    """The nearest integer, halves away from zero, in exact decimal
    arithmetic; magnitudes of 2^29 or more, infinities and NaNs fail."""
    if not finite(v): return ('X', 0)
    r = int(Decimal(v).to_integral_value(rounding=ROUND_HALF_UP))
    return ('X', 0) if abs(r) >= 1 << 29 else ('I', r)

unary_f = [f32(v) for v in [3.7, -3.7, -0.5, 0.5, 0.49, 2.5, -2.5, 1.5, 0.25, 3.75, -3.75, 1e10, 1e30, 5e-45,
                           536870900.0, -536870912.0, 0.0, -0.0, 1e-39, INF, -INF, NAN]]
unary_d = [3.7, -3.7, -0.5, 0.5, 0.49, 0.49999999999999994, 2.5, -2.5, 0.25, 3.75, -3.75, 1e10, 1e300, 5e-324,
           536870911.9, -536870912.0, 536870911.5, 2.0 ** 40 + 0.5, 2.0 ** 53, 0.0, -0.0, INF, -INF, NAN]
# Halves and their neighbours across every binade that may round, the
# largest values below 2^29 and the first ones at it.
def fnext(x, up): return from_fbits(fbits(x) + (1 if (x > 0) == up else -1)) if x != 0 else x
def dnext(x, up): return math.nextafter(x, INF if up else -INF)
halves = [0.5, 1.5, 2.5, 4194303.5, 4194304.5, 8388607.5, 268435455.5, 536870910.5, 536870911.5]
whole = [8388609.0, 16777215.0, 16777217.0, 536870880.0, 536870912.0, 536870911.0, 2.0 ** 52 + 1, 2.0 ** 60]
for x in halves + whole:
    for v in (x, -x):
        fv, fd = f32(v), v
        for w in (fv, fnext(fv, True), fnext(fv, False)):
            if w not in unary_f: unary_f.append(w)
        for w in (fd, dnext(fd, True), dnext(fd, False)):
            if w not in unary_d: unary_d.append(w)
for v in unary_f:
    e = fexp(v)
    case(51, 'F', v, '-', 0, 0, *truncation(v, e))
    case(590, 'F', v, '-', 0, 0, *rounding(v))
    case(53, 'F', v, '-', 0, 0, 'I', (0 if v == 0 else e) & 0xFFFFFFFFFFFFFFFF)
    if e < 0: case(52, 'F', v, '-', 0, 0, 'R')
    else: case(52, 'F', v, '-', 0, 0, 'F', fbits(f32(v - math.trunc(v)) if e < 29 else 0.0))
for v in unary_d:
    e = dexp(v)
    case(571, 'D', v, '-', 0, 0, *truncation(v, e))
    case(575, 'D', v, '-', 0, 0, *rounding(v))
    case(573, 'D', v, '-', 0, 0, 'I', (0 if v == 0 else e) & 0xFFFFFFFFFFFFFFFF)
    if e < 0: case(572, 'D', v, '-', 0, 0, 'R')
    elif 29 <= e < 53: case(572, 'D', v, '-', 0, 0, 'X')
    else: case(572, 'D', v, '-', 0, 0, 'D', dbits(v - math.trunc(v) if e < 29 else 0.0))

for sw in (0, 1):
    for v in [1.0, -3.5, 0.1, 1e-40, 3e38]:
        v = f32(v)
        for n in [1, -1, 10, 200, -200, -160]:
            case(54, 'F', v, 'I', n, sw, *result('F', f32(ldexp(v, n)), sw))
        case(54, 'F', v, 'F', 1.0, sw, 'X')
    for v in [1.0, -3.5, 0.1, 1e-310, 1e300]:
        for n in [1, -1, 10, 200, -1100, 1100]:
            case(574, 'D', v, 'I', n, sw, *result('D', ldexp(v, n), sw))
        case(574, 'D', v, 'D', 1.0, sw, 'X')

functions = [(600, 576, math.sin), (591, 577, math.cos), (601, 578, math.tan), (592, 579, math.asin),
             (593, 580, math.acos), (602, 581, math.atan), (603, 582, math.sqrt), (604, 583, math.log),
             (605, 584, math.exp)]
for sw in (0, 1):
    for fp, dp, f in functions:
        exact = f is math.sqrt
        for v in [0.5, -0.5, 2.0, -2.0, 0.0, 10.0, 100.0, 1000.0, 1e-3, INF, NAN]:
            case(fp, 'F', f32(v), '-', 0, sw, *result('F', f32(ieee(f, f32(v))), sw, 0 if exact else 1))
            case(dp, 'D', v, '-', 0, sw, *result('D', ieee(f, v), sw, 0 if exact else 1))
    for a in [2.0, -2.0, 0.5, 0.0, 10.0, -8.0, INF, NAN]:
        for b in [2.0, 0.5, -1.0, 3.0, 400.0, INF, NAN]:
            fa, fb = f32(a), f32(b)
            if fa < 0 and finite(fb): case(606, 'F', fa, 'F', fb, sw, 'X')
            else: case(606, 'F', fa, 'F', fb, sw, *result('F', f32(power(fa, fb)), sw, 1))
            case(585, 'D', a, 'D', b, sw, *result('D', power(a, b), sw, 1))
        case(606, 'F', f32(a), 'I', 2, sw, *(('X', 0, 0) if a < 0 else result('F', f32(power(f32(a), 2.0)), sw, 1)))
        case(585, 'D', a, 'I', 2, sw, *result('D', power(a, 2.0), sw, 1))
        case(585, 'D', a, 'F', f32(0.5), sw, *result('D', power(a, 0.5), sw, 1))
    for v in [1000.0, 12345.0, 0.5, 7e-8, 1.0, 0.0, -0.0, -5.0, INF, -INF, NAN]:
        for kind, prim, conv in (('F', 609, f32), ('D', 587, float)):
            x = conv(v)
            if not finite(x):
                case(prim, kind, x, '-', 0, sw, 'R' if sw else 'X')
            elif x <= 0:
                case(prim, kind, x, '-', 0, sw, *result(kind, conv(ieee(math.log10, x)), sw))
            else:
                case(prim, kind, x, '-', 0, sw, 'I', floor_log10(x) & 0xFFFFFFFFFFFFFFFF)
# Every power of ten each format holds, with its neighbours on both sides,
# and values just below a power of ten whose logarithm rounds up to it.
for kind, prim, low, high, near in (('F', 609, -45, 38, lambda x, up: fnext(f32(x), up)),
                                    ('D', 587, -323, 308, dnext)):
    conv = f32 if kind == 'F' else float
    values = [conv(999.99994), conv(1e23), near(conv(1000.0), False), near(conv(1e23), True), conv(5e-324)]
    for k in range(low, high + 1):
        p = conv(float('1e%d' % k))
        values += [p, near(p, True), near(p, False)]
    for x in values:
        if finite(x) and x > 0: case(prim, kind, x, '-', 0, 0, 'I', floor_log10(x) & 0xFFFFFFFFFFFFFFFF)
    for v in [1e300, -1e300, 0.1, 1e-50, 3.4028235e38, NAN, -INF]:
        case(588, 'D', v, '-', 0, sw, *result('F', f32(v), sw))

for n in ints + [1, -1, 33554431]:
    case(40, 'I', n, '-', 0, 0, 'F', fbits(f32(float(n))))
    case(589, 'I', n, '-', 0, 0, 'D', dbits(float(n)))
    case(560, 'C', 0, 'I', n, 0, 'D', dbits(float(n)))
for v in [0.1, -2.5, INF]:
    case(560, 'C', 0, 'F', f32(v), 0, 'D', dbits(f32(v)))
case(560, 'C', 0, 'D', 1.0, 0, 'X')
case(560, 'C', 0, 'Z', 0, 0, 'X')

print('// Generated by genFloatCases.py; do not edit.')
for c in cases:
    print('{%d, \'%s\', 0x%xull, \'%s\', 0x%xull, %d, \'%s\', 0x%xull, %d},' % c)
