#!/usr/bin/env python3
# Writes space_sizes.inc: the expected space sizes (in words) and block size
# (in bytes) for option and header combinations, from the sizing rules
# worked out here in Python integers and floats.
import math

FIELDS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "h", "z",
          "f160", "f164", "f168", "f172", "f176", "f180", "f224",
          "newBytes", "largeData", "largeTable", "fixedData", "fixedTable",
          "permData", "permTable", "oldData", "oldTable", "segmentsLess1", "policy"]

BASE = dict({f: 0 for f in FIELDS}, f160=10000, f164=10000, f168=10000, f172=10000, f176=10000, f180=10000, f224=10000)

def case(title, **kw):
    c = dict(BASE)
    c.update(kw)
    c["title"] = title
    return c

CASES = [
    case("defaults at factor 10000"),
    case("header factors of one half", f160=5000, f164=5000, f168=5000, f172=5000, f176=5000, f180=5000, f224=5000),
    case("header factors of one and a half", f160=15000, f164=15000, f168=15000, f172=15000, f176=15000, f180=15000,
         f224=15000),
    case("factors of 0 give the minimums", f160=0, f164=0, f168=0, f172=0, f176=0, f180=0, f224=0),
    case("code-cache factor 1000 is raised to 25000 words", f176=1000),
    case("code-cache option of 50 MB is clamped to 16 MB", m5=50 * 1024 * 1024),
    case("-z when -m5 is not given", z=1000000),
    case("-m5 over -z", m5=800000, z=1000000),
    case("-m1 at its smallest", m1=20000),
    case("-m1 over the eden factor", m1=1000001, f160=30000),
    case("-m2 not a multiple of 4", m2=100001),
    case("-m2 below the saved new objects", m2=5000, newBytes=100000),
    case("-m3 below the stored large space", m3=4, largeData=300000, largeTable=2000),
    case("-m3 above it", m3=4000000, largeData=300000, largeTable=2000),
    case("-m4 at its smallest", m4=100000),
    case("-m6 replaces the headroom factor and -h", m6=2000000, h=1000000, f180=20000),
    case("-h adds a quarter of its bytes to the headroom", h=1000000),
    case("-m7 below the stored fixed space", m7=100, fixedData=400000, fixedTable=4000),
    case("-m7 small, nothing stored", m7=100),
    case("-m7 large", m7=3000000),
    case("perm and several old segments", permData=29004, permTable=22968, oldData=4740, oldTable=156,
         segmentsLess1=2),
    case("one old segment has no rows", oldData=4740, oldTable=156),
    case("promote without perm: perm area as big as the old segment", oldData=100000, oldTable=12000, policy=1),
    case("promote with perm keeps both", permData=400, permTable=24, oldData=100000, oldTable=12000, policy=1),
    case("everything at once", m1=2000000, m2=300000, m3=900000, m4=200000, m5=2000000, m6=400000, m7=500000,
         newBytes=1000, largeData=1000, largeTable=40, fixedData=100, fixedTable=60, permData=100, permTable=12,
         oldData=1000, oldTable=120, segmentsLess1=1),
]

def words(b):
    return (b + 3) // 4

def size_bytes(option, factor, default):
    return option if option else math.trunc(factor / 10000.0 * default)

def expected(c):
    eden = max(words(size_bytes(c["m1"], c["f160"], 307200)), 5000)
    survivor = max(words(size_bytes(c["m2"], c["f164"], 61440)), 1250, words(c["newBytes"]))
    large = max(words(size_bytes(c["m3"], c["f168"], 204800)), words(c["largeData"] + c["largeTable"]) + 5000)
    stack = max(words(size_bytes(c["m4"], c["f172"], 40960)), 3072)
    code = words(size_bytes(c["m5"] or c["z"], c["f176"], 655360))
    code = min(max(code, 25000), 4194304)
    fixed = max(words(size_bytes(c["m7"], c["f224"], 204800)), words(c["fixedData"] + c["fixedTable"]), 1024)
    perm_bytes = c["permData"] + c["permTable"]
    rows = (c["segmentsLess1"] + 1) * 16 if c["segmentsLess1"] else 0
    first_old = words(c["oldData"] + c["oldTable"]) + words(rows) + 11
    perm = words(perm_bytes) + 2 if perm_bytes else 0
    if c["policy"] == 1 and not perm_bytes:
        perm = first_old
    headroom = c["m6"] // 4 if c["m6"] else math.trunc(c["f180"] / 10000.0 * 262144 + c["h"] // 4)
    block = 4 * (stack + code + 2 * survivor + fixed + large + eden + first_old + perm + 3 + 18)
    return [eden, survivor, large, stack, code, fixed, perm, first_old, headroom, block]

with open("space_sizes.inc", "w") as out:
    out.write("// Written by gen_space_sizes.py.\n")
    for c in CASES:
        given = ", ".join(str(c[f]) for f in FIELDS)
        result = ", ".join(str(v) + ("ull" if i == 9 else "") for i, v in enumerate(expected(c)))
        out.write('{"%s", {%s}, {%s}},\n' % (c["title"], given, result))
