#!/usr/bin/env python3
"""Writes the expected standard output of the image programs whose lines
are numbers: Python integers for the large and the limit values, Python
floats (IEEE binary64, correctly rounded) for the Doubles, printed as the
class library prints them.  Run from this folder; the .out files it writes
are committed beside the programs."""
import math

SMALL_MIN, SMALL_MAX = -(1 << 29), (1 << 29) - 1


def class_name(n):
    if SMALL_MIN <= n <= SMALL_MAX:
        return "SmallInteger"
    return "LargePositiveInteger" if n > 0 else "LargeNegativeInteger"


def quo(a, b):  # Integer / : truncated toward zero
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def rem(a, b):  # rem: takes the receiver's sign
    r = abs(a) % abs(b)
    return r if a >= 0 else -r


def double_text(x):
    """The fewest digits that read back (Python's repr), reformatted: plain
    between 1e-4 and 1e16, else d.ddde[-]x without '+' or leading zeros."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    r = repr(x)
    if "e" not in r:
        return r
    mantissa, exponent = r.split("e")
    return mantissa + "e" + str(int(exponent))


def write(name, lines):
    with open(name + ".out", "w") as f:
        f.write("".join(str(line) + "\n" for line in lines))


def int_limits():
    mx, mn = SMALL_MAX, SMALL_MIN
    out = []
    show = lambda n: out.append("%d %s" % (n, class_name(n)))
    for n in [mx, mx + 1, mn, mn - 1, mx + mx, mn + mn, mx - mn, mn - mx, mx * 2, mx * mx, mn * mn, mn * -1,
              -mn, abs(mn), quo(mn, -1), (mx + 1) - 1, (mn - 1) + 1, -(mx + 1),
              23171 * 23171, 23170 * 23170, 16384 * 32768, 16384 * 32767, 46341 * 46341, 1 << 29, 1 << 28,
              1073741823 + 1, -1073741824 - 1, 1073741823 * 1073741823,
              mx % 7, (mx + 1) % 7, mn % 7, (mn - 1) % 7, rem(mn - 1, 7), quo(mx + 1, 3)]:
        show(n)
    out += ["true", "true", "true"]
    x = 2 ** 40
    show(x)
    for _ in range(40):
        x = quo(x, 2)
    show(x)
    show(mx - 5 + 10)
    show(mn + 5 - 10)
    out.append(5)
    show(mx + 2)
    write("IntLimits", out)


def factorial():
    f = math.factorial(1000)
    write("Factorial", [f, len(str(f)), "true", f // math.factorial(998), math.factorial(20),
                        class_name(math.factorial(12)), class_name(math.factorial(13))])


def double_print():
    def power(base, n):
        x = 1.0
        for _ in range(n):
            x *= base
        return x
    huge = (2.0 - power(0.5, 52)) * power(2.0, 1023)
    inf = huge * 2.0
    values = [0.1 + 0.2, 1 / 3, 2 / 3, 100.0, 123456789.0, 3.75, -2.5, 1 / 1000, 1 / 10000, 1 / 100000,
              15 / 100000000, power(10.0, 15), power(10.0, 16), power(10.0, 20), power(10.0, 16) - 2.0,
              float(12345678901234567000), float(2 ** 100), math.sqrt(2), 1.0 / 3.0 * 3.0,
              power(0.5, 1074), huge, inf, 0.0 - inf, inf - inf, 0.0, 0.0 * -1.0, 1 / 7, 22 / 7]
    write("DoublePrint", [double_text(v) for v in values])


def poly():
    big = 2 ** 80
    answers = ["3", "A", "nil", "true", "false", "abc", "sym", "2.5", big, -big,
               "PolyA", "PolyB", "PolyC", "PolyD", "E", "instance of PolyF"]
    reports = ["%s: %d sends, 0 wrong" % (name, count) for name, count in
               [("site 1", 100), ("site 2", 200), ("site 8", 800), ("site 9", 900), ("site 16", 1600),
                ("grown", 10 * (1 + 2 + 8 + 9 + 16))]]
    write("Poly", answers + reports)


def returns():
    # down: n with: counts n + 1 activations; through: n answers n * 2.
    calls = 0
    out = []
    for n in [3, 10000]:
        calls += n + 1
        out += [n * 2, calls]
    total = 0
    for k in range(1, 21):
        calls += k * 997 + 1
        total += k * 997 * 2
    out += [total, calls]
    # nested: n answers i * 10 + j for the first i * j = n, after down: 10.
    for n in [6, 7, 9]:
        hits = [(i, j) for i in (1, 2, 3) for j in (1, 2, 3) if i * j == n]
        if hits:
            calls += 11
        out.append(hits[0][0] * 10 + hits[0][1] if hits else 0)
    calls += 5 + 1
    out += [5 * 2 + 1, calls]
    write("Returns", out)


def double_ops():
    """DoubleOps: the class library's Double comparisons are < and =;
    > is not < and not =, >= is not <, <= is < or =, ~= is not =.  A
    SmallInteger receiver converts itself and asks the Double."""
    def text(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        return str(v) if isinstance(v, int) else double_text(v)

    def d_lt(a, b): return float(a) < float(b)
    def d_eq(a, b): return float(a) == float(b)
    def d_le(a, b): return d_lt(a, b) or d_eq(a, b)
    relations = {
        "<": lambda x, y: d_lt(x, y),
        ">": lambda x, y: d_lt(y, x) if isinstance(x, int) else not d_lt(x, y) and not d_eq(x, y),
        "<=": lambda x, y: d_le(x, y),
        ">=": lambda x, y: d_le(y, x) if isinstance(x, int) else not d_lt(x, y),
        "=": lambda x, y: d_eq(x, y),
        "~=": lambda x, y: not d_eq(x, y),
    }
    letter = lambda b: "t" if b else "f"
    big = 1.0
    for _ in range(300):
        big *= 10.0
    inf = big * big
    values = [1.5, -2.25, 0.1, 3, -7, 0, 536870911, -536870912, 0.0, 0.0 * -1.0, big, inf, -inf, inf - inf]
    out = []
    for x in values:
        for y in values:
            if isinstance(x, int) and isinstance(y, int):
                continue
            fx, fy = float(x), float(y)
            line = [text(x), text(y) + ":", text(fx + fy), text(fx - fy), text(fx * fy)]
            if y != 0:
                line.append(text(fx / fy))
            r = [relations[op](x, y) for op in ("<", ">", "<=", ">=", "=", "~=")]
            line += [text(b) for b in r]
            line.append("".join(letter(b) for b in r) + letter(r[0]) + letter(r[5]))
            out.append(" ".join(line))
    for x in values:
        if isinstance(x, int):
            continue
        r = [relations["<"](x, 2.5), relations[">"](x, 2), relations["<="](x, 4.0), relations["="](x, 3),
             relations["~="](x, 3)]
        line = [text(x), "constants:", text(x + 1), text(x + 1000), text(x - 1), text(x * 3), text(2.0 * x),
                text(x / 4), text(x - 0.5), "".join(letter(b) for b in r) + letter(r[2]) + letter(r[1])]
        out.append(" ".join(line))
    s, p, k = 0.0, 1.0, 0
    for i in range(1, 300001):
        s = s + float(i) * 0.5
        p = p * 1.0000001 + 0.0
        if relations[">"](s - p, 0.0):
            k += 1
    out.append("%s %s %d %d" % (text(s), text(p), k, 300000 % 7))
    write("DoubleOps", out)


def double_ieee():
    """DoubleIEEE: the same sums, products and comparisons with IEEE mode
    on and off, and division by zero with it on."""
    def text(v):
        return str(v) if isinstance(v, int) else double_text(v)
    big = 1.0
    for _ in range(300):
        big *= 10.0
    inf = big * big
    nan = inf - inf
    out = ["false", "true", text(inf), text(-inf), text(nan), text(-inf), text(big / 0.1), text(inf)]
    def show(x, y):
        fx, fy = float(x), float(y)
        b = lambda v: "true" if v else "false"
        lt, eq = fx < fy, fx == fy
        out.append(" ".join([text(x), text(y) + ":", text(fx + fy), text(fx - fy), text(fx * fy), b(lt),
                             b(not lt and not eq), b(eq), b(not eq),
                             ("t" if lt or eq else "f") + ("f" if lt else "t")]))
    pairs = [(big, big), (0.0 - big, big), (inf, 1.5), (nan, 1.5), (2.5, nan), (nan, 3)]
    for x, y in pairs:
        show(x, y)
    out.append("false")
    for x, y in pairs:
        show(x, y)
    write("DoubleIEEE", out)


def double_chains():
    """DoubleChains: chains of Double operations, each step as the class
    library answers it (SmallInteger steps exact, a SmallInteger receiver
    converted for a Double argument); comparisons as in double_ops."""
    def text(v):
        return str(v) if isinstance(v, int) else double_text(v)

    def lt(a, b): return float(a) < float(b)
    def eq(a, b): return float(a) == float(b)
    def gt(a, b): return lt(b, a) if isinstance(a, int) else not lt(a, b) and not eq(a, b)
    def le(a, b): return lt(a, b) or eq(a, b)
    def ge(a, b): return le(b, a) if isinstance(a, int) else not lt(a, b)
    letter = lambda b: "t" if b else "f"
    big = 1.0
    for _ in range(300):
        big *= 10.0
    values = [1.5, -2.25, 0.1, 3, -7, 0.0 * -1.0, big, big * big - big * big]
    block = []
    for x in values:
        for y in values:
            for z in values:
                if isinstance(x, int) and isinstance(y, int):
                    continue
                line = [text(x), text(y), text(z) + ":", text(x * y + z), text(x - y * z), text(x * y - y * z + x),
                        text(2.0 * x * y + z)]
                if not isinstance(z, int) and z != 0.0:
                    line.append(text(float(x + y) / z))
                flags = [le(x * x + y * y, z), eq(x * y, z), False, False, gt(x * y, z), le(x * x + y * y, z),
                         lt((x - y) * z, z), ge(x * y, z), gt((x - y) * y, z), lt((x + y) * z, y),
                         ge((x + y) * z, y)]
                line.append("".join(letter(b) for b in flags))
                line.append(text((x * y if gt(x, 0.0) else y * z) + z))
                block.append(" ".join(line))
    a, b = 536870911, 3
    block += [text((a + b) * 0.5), text((a - b) * 2.0 + 1.0), text((b + b) * 0.25 - 1), text(0.5 * (a + a) - 1.0),
              text(b * b + 0.5), text(b * b + b), text(b * 178956970 + a), text(b * 178956970 - a), text(a * b - a)]
    n, count = 24, 0
    for yy in range(n):
        ci = 2.0 * yy / n - 1.0
        for xx in range(n):
            cr = 2.0 * xx / n - 1.5
            zr = zi = 0.0
            k = 0
            while k < 50 and zr * zr + zi * zi <= 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
                k += 1
            if k == 50:
                count += 1
    block.append(count)
    s, p, k = 0.0, 0.0, 0
    for i in range(1, 200001):
        s = s + (i * 0.5 * (i * 0.25) - i / 4.0)
        p = p * 0.5 + 1.0 / i + i * 0.125 * 0.5
        if gt(s * 0.5 + p * p, 1.0e12):
            k += 1
    block.append("%s %s %d %d" % (text(s), text(p), k, 200000 % 7))
    write("DoubleChains", block + ["true"] + block + ["false"])


def value_kinds():
    """The values of KeptDoubles and TakenDoubles: Doubles, a SmallInteger,
    -0.0, 10^300 (whose square overflows) and NaN."""
    big = 1.0
    for _ in range(300):
        big *= 10.0
    return [1.5, -2.25, 3, 0.0 * -1.0, big, big * big - big * big]


def kept_doubles():
    """KeptDoubles: a product waiting below a send to the program's own *,
    which answers z, z * 0.5, 7 or 2^31 by mode; the class library's
    arithmetic as Python's on floats and ints."""
    def text(v):
        return str(v) if isinstance(v, int) else double_text(v)
    values = value_kinds()
    block = []
    for mode in range(4):
        for x in values:
            for y in values:
                for z in values:
                    if isinstance(x, int) and isinstance(y, int):
                        continue
                    o = [z, z * 0.5, 7, 1 << 31][mode]
                    block.append(" ".join(text(v) for v in (x * y + o, x * x + y * y - o, (2.0 * x * y + o) * y,
                                                            x * y + o * x)))
    write("KeptDoubles", block + block + ["2000"])


def taken_doubles():
    """TakenDoubles: products taken straight by the next operation or
    store, where the program's own * answers z, z * 0.5, 7 or 2^31 by mode;
    the class library's arithmetic as Python's on floats and ints, its
    comparisons as in double_chains."""
    def text(v):
        return str(v) if isinstance(v, int) else double_text(v)

    def lt(a, b): return float(a) < float(b)
    def eq(a, b): return float(a) == float(b)
    def le(a, b): return lt(a, b) or eq(a, b)
    def ge(a, b): return le(b, a) if isinstance(a, int) else not lt(a, b)
    values = value_kinds()
    block = []
    for mode in range(4):
        def times(x, z):
            return x * z if x is not None else [z, z * 0.5, 7, 1 << 31][mode]

        def line(x, y):
            p = times(x, y)
            return " ".join([text(p + y), text(y - p), text(times(x, y) * y + y), "true" if lt(p, y) else "false",
                             "t" if ge(p, y) else "f"])

        def loop(x, y):
            t, u, w = y, 0.0, 0
            for _ in range(3):
                t = times(x, t)
                u = u + t
                w = w + t - 1
            return text(t) + " " + text(u) + " " + text(w)

        def refer(x):
            t, u = x, 0.0
            for _ in range(3):
                old = t
                t = t * 0.5
                u = u + (old + t)
            return text(t) + " " + text(u)

        for y in values:
            block += [line(None, y), loop(None, y), refer(y)]
            for x in values:
                if not isinstance(x, int):
                    block += [line(x, y), loop(x, y)]
    def power(n):
        x = 1.0
        for _ in range(n):
            x *= 10.0
        return x
    block += [double_text(x * x + x * x) for x in (1.5, power(153), power(154), -power(154))]
    write("TakenDoubles", block + block + ["2000"])


def double_loops():
    """DoubleLoops and DoubleLoopsPreempted: their loops with Python floats
    and ints."""
    def text(v):
        return str(v) if isinstance(v, int) else double_text(v)
    big = 1.0
    for _ in range(300):
        big *= 10.0
    nan = big * big - big * big

    def kinds(n):
        x, y, i, j = 1.0, 0.5, 0, 0
        while i < n:
            x = x * 1.5 + y
            y = y * 0.5 - x
            j += 1
            if j == 5:
                x = 3
            if j == 9:
                y = 1099511627776
            if j == 13:
                x = nan
            if j == 17:
                j, x, y = 0, 0.25, 0.0 * -1.0
            i += 1
        return text(x) + " " + text(y)

    def grow(x, f, limit):
        for k in range(2000):
            x = x * f
            if x > limit:
                return "%s after %d" % (text(x), k)
        return text(x) + " at the end"

    def leave(x):
        y, k = 0.0, 0
        while k < 100 and x < 1.0e6:
            x = x * 2.5 - y
            y = x * 0.125
            k += 1
        return "%s %s %d" % (text(x), text(y), k)

    def churn(n):
        x, y = 0.5, 1.0
        for _ in range(n):
            x = x * 0.75 + y * 0.25
            w = x * y
            y = y + 0.001
        return " ".join(text(v) for v in (x, y, w))

    def context():
        x, y = 1.5, 0.75
        for _ in range(10):
            x = x * 0.5 + y
            y = y * 0.5 + 0.125
        return text(x) + " " + text(y) + " MethodContext"

    def preempted():
        x, y = 1.0, 0.0
        for _ in range(20000):
            x = x * 0.999 + 0.5
            y = y + x * 0.001
        return text(x) + " " + text(y)

    block = [kinds(100), kinds(35), grow(1.0, 1.5, 1000.0), grow(1.0, 10.0, big), grow(1.0, 0.5, 2.0),
             grow(-1.0, 10.0, -2.0), leave(1.0), leave(0.0 * -1.0), leave(big), churn(300000), context()]
    write("DoubleLoops", block + block)
    write("DoubleLoopsPreempted", [preempted(), "500"])


if __name__ == "__main__":
    int_limits()
    factorial()
    double_print()
    poly()
    returns()
    double_ops()
    double_ieee()
    double_chains()
    kept_doubles()
    taken_doubles()
    double_loops()
