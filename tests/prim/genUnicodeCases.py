#!/usr/bin/env python3
"""Writes unicodeTables.inc and unicodeCases.inc from Python's unicodedata.

unicodeTables.inc: every code point of the Basic Multilingual Plane that has
a canonical combining class or a decomposition mapping (Hangul syllables
aside, which decompose by rule): {code point, class, level, "mapping"}, the
level 1 for a canonical and 2 for a compatibility mapping, the mapping as
hexadecimal UTF-16 code units.

unicodeCases.inc: strings of UTF-16 code units with their NFD and NFKD forms and
whether every character has class 0 and no decomposition at all.
"""
import random
import unicodedata

BMP = range(0x10000)
SURROGATES = range(0xD800, 0xE000)
HANGUL = range(0xAC00, 0xD7A4)


def units(s):
    """The UTF-16 code units of s."""
    b = s.encode("utf-16-le")
    return " ".join("%02X%02X" % (b[i + 1], b[i]) for i in range(0, len(b), 2))


table = []
for cp in BMP:
    if cp in SURROGATES or cp in HANGUL:
        continue
    c = chr(cp)
    ccc = unicodedata.combining(c)
    d = unicodedata.decomposition(c)
    level, mapping = 0, ""
    if d:
        parts = d.split()
        level = 2 if parts[0].startswith("<") else 1
        if level == 2:
            parts = parts[1:]
        mapping = units("".join(chr(int(p, 16)) for p in parts))
    if ccc or level:
        table.append('{0x%04X, %d, %d, "%s"},' % (cp, ccc, level, mapping))

with open("unicodeTables.inc", "w") as f:
    f.write("// Written by genUnicodeCases.py from unicodedata %s: code point, class, level, mapping.\n"
            % unicodedata.unidata_version)
    f.write("\n".join(table) + "\n")

interesting = [cp for cp in BMP if cp not in SURROGATES and unicodedata.category(chr(cp)) != "Cn"]
marks = [cp for cp in interesting if unicodedata.combining(chr(cp))]
decomposing = [cp for cp in interesting if unicodedata.decomposition(chr(cp))]
rng = random.Random(1711)

samples = [
    "", "plain ascii", "\uAC00", "\uAC01", "\uD7A3", "a\u0301\u0316", "a\u0316\u0301", "\u212B", "\uFB01",
    "\uFDFA", "\u1E69", "\u1E9B\u0323", "\u0344", "\u01C4", "\u3131\uAC00\u0301", "Ti\u1EBFng Vi\u1EC7t",
    "\u0390\u1FE2", "\u0958\u0959", "x\u0345\u0301\u0323\u031B", "\u00C5\u030A", "\u2460\u2474\u32A2",
    "\uFF21\uFF76\uFF9E", "\u0F73\u0F75\u0F81", "\u0627\u0653\u0654\u0655\u0656", "\u05B0\u05B1\u05B2\u05C7",
]
for _ in range(60):
    s = ""
    for _ in range(rng.randrange(1, 8)):
        pick = rng.random()
        if pick < 0.3:
            s += chr(rng.choice(decomposing))
        elif pick < 0.5:
            s += "".join(chr(rng.choice(marks)) for _ in range(rng.randrange(1, 5)))
        elif pick < 0.6:
            s += chr(rng.choice(HANGUL))
        else:
            s += chr(rng.choice(interesting))
    samples.append(s)
for cp in rng.sample(decomposing, 300) + rng.sample(marks, 60):
    samples.append("q" + chr(cp))


def plain(s):
    return all(unicodedata.combining(c) == 0 and unicodedata.normalize("NFKD", c) == c for c in s)


with open("unicodeCases.inc", "w") as f:
    f.write("// Written by genUnicodeCases.py from unicodedata %s: string, NFD, NFKD, no class or decomposition.\n"
            % unicodedata.unidata_version)
    for s in samples:
        f.write('{"%s", "%s", "%s", %s},\n' % (units(s), units(unicodedata.normalize("NFD", s)),
                                              units(unicodedata.normalize("NFKD", s)), "true" if plain(s) else "false"))
