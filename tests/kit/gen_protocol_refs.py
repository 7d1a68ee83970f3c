# Reference values of test_compileRunProtocol.cpp, from Python's integers
# and floats under the rules of som-protocol.md; run in tests/kit, it
# writes protocol_refs.inc.
#   Doubles print as repr does, the exponent written e, '-' when negative,
#   no '+', no leading zeros and no '.0' (1e+16 -> 1e16, 1.5e-07 -> 1.5e-7).
#   Integer / truncates toward zero, % floors, rem: truncates, // divides
#   the two values as Doubles; mixed arithmetic converts the Integer first.
import math
import random
import struct

from gen_compile_run_refs import lsr


def som_double(x):
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    r = repr(x)
    if "e" in r:
        m, e = r.split("e")
        if m.endswith(".0"):
            m = m[:-2]
        return m + "e" + str(int(e))
    return r


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(n):
    return struct.unpack("<d", struct.pack("<Q", n))[0]


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def som(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return som_double(v)
    return str(v)


def sqrt_int(n):
    d = math.sqrt(float(n))
    return int(d) if d.is_integer() else d


def round_away(x):
    t = int(x)
    f = x - t
    if abs(f) >= 0.5:
        t += 1 if x > 0 else -1
    return t


def power(x, n):
    r = 1.0
    for _ in range(int(n)):
        r *= x
    return r


def to_float(n):
    try:
        return float(n)
    except OverflowError:
        return float("inf") if n > 0 else float("-inf")


def row(expression, value):
    return '{"%s", "%s"},' % (expression, som(value))


out = ["// Written by gen_protocol_refs.py.", "", "// Double printing: {bit pattern, text}."]
out.append("#ifdef PRINTING_ROWS")
random.seed(20260510)
doubles = [0.1 + 0.2, 1 / 3, 2 / 3, 1e16, 1e-4, 1e-5, 123.0, 0.001, 1e20, 1.5e-7, 1.2345678901234567e19,
           5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308, 9007199254740992.0,
           9007199254740993.0, 9999999999999998.0, 4.35, 0.3, 100.0, 2.5, -2.5, 1e22, 1e23, 123456789012345680.0,
           0.00009999999999999999, math.nextafter(1e16, 0), math.nextafter(1e-4, 0), math.nextafter(1e-4, 1),
           math.pi, math.e, 1e300, 1e-300, 5e-310, 0.5, 2.0**-1074 * 3, 2.0**1023, 2.0**-1022, 1e15, 1e-3,
           float("inf"), float("-inf"), float("nan"), 0.0, -0.0, 1.0, -1.0, 1e100, 7e-10, 299792458.0]
for e in range(-330, 310, 7):
    doubles.append(float("1e%d" % e))
for k in range(-1074, 1024, 23):
    doubles.append(2.0**k)
while len(doubles) < 400:
    doubles.append(from_bits(random.getrandbits(64) & ~(2047 << 52) | random.randrange(0, 2047) << 52))
for x in doubles:
    out.append('{%dull, "%s"},' % (bits(x), som_double(x)))
out.append("#endif")

out.append("#ifdef INTEGER_ROWS")
small = [0, 1, -1, 7, -7, 2, -2, 3, 536870911, -536870912, 536870912, 1000000007]
large = [2**62 + 12345, -(2**62) - 999, 2**100 + 7, -(3**70), 12345678901234567890123]
values = small + large
for a in values:
    for b in values:
        out.append(row("%d + %d" % (a, b), a + b))
        out.append(row("%d - %d" % (a, b), a - b))
        out.append(row("%d * %d" % (a, b), a * b))
        out.append(row("%d < %d" % (a, b), a < b))
        out.append(row("%d >= %d" % (a, b), a >= b))
        out.append(row("%d = %d" % (a, b), a == b))
        if b != 0:
            out.append(row("%d / %d" % (a, b), trunc_div(a, b)))
            out.append(row("%d %% %d" % (a, b), a % b))
            out.append(row("%d rem: %d" % (a, b), a - b * trunc_div(a, b)))
            out.append(row("%d // %d" % (a, b), float(a) / float(b)))
        out.append(row("%d & %d" % (a, b), a & b))
        out.append(row("(%d bitXor: %d)" % (a, b), a ^ b))
for a in values:
    out.append(row("%d abs" % a, abs(a)))
    out.append(row("%d negated" % a, -a))
    out.append(row("%d asString" % a, str(a)))
    out.append(row("%d as32BitSignedValue" % a, (a & 0xFFFFFFFF) - (2**32 if a & 0x80000000 else 0)))
    out.append(row("%d as32BitUnsignedValue" % a, a & 0xFFFFFFFF))
    out.append(row("%d asDouble" % a, float(a)))
    out.append(row("%d hashcode" % a, a))
    if a >= 0:
        out.append(row("%d sqrt" % a, sqrt_int(a)))
    for n in [0, 1, 3, 29, 30, 64, 100]:
        out.append(row("(%d << %d)" % (a, n), a << n))
    for n in [0, 1, 3, 31, 63, 64, 65]:
        out.append(row("(%d >>> %d)" % (a, n), lsr(a, n)))
for a, n in [(3, 4), (2, 100), (-3, 5), (7, 0), (7, -2), (10, 30), (-2, 61)]:
    out.append(row("(%d raisedTo: %d)" % (a, n), a**n if n >= 0 else 1))
out.append(row("(3 raisedTo: 2.7)", 9))
for n in [10**20, 10**40, 2**106, 10**40 + 1, 48, 49, 50, 2**60 - 1]:
    out.append(row("%d sqrt" % n, sqrt_int(n)))
for n in [2**53 + 1, 2**53 + 3, 2**54 + 2, 2**54 + 6, 2**1024 - 2**970, 2**1024 - 2**971, -(2**80 + 1), 10**308]:
    out.append(row("%d asDouble" % n, to_float(n)))
out.append(row("(10 raisedTo: 400) asDouble", float("inf")))
out.append("#endif")

out.append("#ifdef MIXED_ROWS")
ints = [7, -7, 3, 0, 2**70, -(2**70) - 3]
reals = [2.5, -2.5, 0.5, 3.0, -0.75, 1e300]
for a in ints:
    for x in reals:
        xs = "(Double fromString: '%r')" % x
        out.append(row("%d + %s" % (a, xs), float(a) + x))
        out.append(row("%s + %d" % (xs, a), x + float(a)))
        out.append(row("%d - %s" % (a, xs), float(a) - x))
        out.append(row("%s - %d" % (xs, a), x - float(a)))
        out.append(row("%d * %s" % (a, xs), float(a) * x))
        out.append(row("%s * %d" % (xs, a), x * float(a)))
        out.append(row("%d / %s" % (a, xs), int(float(a) / x)))
        out.append(row("%d // %s" % (a, xs), float(a) / x))
        if a != 0:
            out.append(row("%s // %d" % (xs, a), x / float(a)))
        out.append(row("%d %% %s" % (a, xs), math.fmod(float(a), x)))
        out.append(row("%d < %s" % (a, xs), float(a) < x))
        out.append(row("%d > %s" % (a, xs), float(a) > x))
        out.append(row("%d <= %s" % (a, xs), float(a) <= x))
        out.append(row("%d >= %s" % (a, xs), float(a) >= x))
        out.append(row("%d = %s" % (a, xs), float(a) == x))
        out.append(row("%s = %d" % (xs, a), float(a) == x))
        lt, eq = x < float(a), x == float(a)
        out.append(row("%s < %d" % (xs, a), lt))
        out.append(row("%s > %d" % (xs, a), not lt and not eq))
        out.append(row("%s >= %d" % (xs, a), not lt))
        out.append(row("%s <= %d" % (xs, a), lt or eq))
reals = [7.5, -7.5, 2.0, -2.0, 0.1, 1e300, 5e-324, 1e-300, 123.456, 2.5, -0.5, 0.49999999999999994]
for x in reals:
    for y in reals:
        xs, ys = "(Double fromString: '%r')" % x, "(Double fromString: '%r')" % y
        out.append(row("%s + %s" % (xs, ys), x + y))
        out.append(row("%s - %s" % (xs, ys), x - y))
        out.append(row("%s * %s" % (xs, ys), x * y))
        out.append(row("%s // %s" % (xs, ys), x / y))
        out.append(row("%s %% %s" % (xs, ys), math.fmod(x, y)))
for x in reals + [2.0**40 + 0.5, -(2.0**40) - 0.5, 1e20, -1e20, 2.0**29, -(2.0**29), 2.0**29 + 0.5]:
    xs = "(Double fromString: '%r')" % x
    out.append(row("%s round" % xs, round_away(x)))
    out.append(row("%s asInteger" % xs, int(x)))
    out.append(row("%s sqrt" % xs, math.sqrt(x) if x >= 0 else float("nan")))
    out.append(row("%s abs" % xs, abs(x)))
    out.append(row("%s negated" % xs, 0.0 - x))
    out.append(row("%s hashcode = %s asInteger hashcode" % (xs, xs), True))
for x, n in [(3.0, 2.7), (1.1, 10), (2.0, -3), (0.5, 1075), (10.0, 309), (-2.0, 3), (1e200, 2)]:
    out.append(row("((Double fromString: '%r') raisedTo: %r)" % (x, n), power(x, n)))
out.append("#endif")

with open("protocol_refs.inc", "w") as f:
    f.write("\n".join(out) + "\n")
