#!/usr/bin/env python3
"""Writes RandomDoubles.som, a program of random Double methods (sums,
differences and products of Doubles, SmallInteger and Double constants,
quotients by constants, comparisons answered and in value-producing
conditionals, temporaries and sends to earlier methods) and loops of such
expressions without sends, their temporaries stored each pass, driven by a loop
that allocates enough garbage to scavenge between the calls, and its
expected output RandomDoubles.out, computed here with Python floats as the
class library answers (every receiver is a Double; > is not < and not =,
>= is not <, <= is < or =).  Run from this folder; both files are
committed."""
import random
from gen_expected import double_text
from gen_random_programs import build_methods

rnd = random.Random(7)
METHODS = 16
CONSTANTS = ["0.5", "1.25", "-2.75", "3.0", "0.125", "-0.5", "2", "-3", "1"]


def lt(x, y): return float(x) < float(y)
def eq(x, y): return float(x) == float(y)


RELATIONS = {"<": lt, ">": lambda x, y: not lt(x, y) and not eq(x, y), "<=": lambda x, y: lt(x, y) or eq(x, y),
             ">=": lambda x, y: not lt(x, y), "=": eq, "~=": lambda x, y: not eq(x, y)}


def operand(depth, names, callable_count):
    """A constant, or an expression whose value is a Double."""
    if rnd.randrange(3) == 0:
        c = rnd.choice(CONSTANTS)
        return c, lambda env, v=(float(c) if "." in c else int(c)): v
    return expression(depth, names, callable_count)


def expression(depth, names, callable_count):
    """(text, function of the environment) of a Double."""
    choice = rnd.randrange(8 if depth < 3 else 1)
    if choice == 0:
        n = rnd.choice(names)
        return n, lambda env, n=n: env[n]
    if choice in (1, 2, 3, 4):
        (ta, fa), (tb, fb) = expression(depth + 1, names, callable_count), operand(depth + 1, names, callable_count)
        op = rnd.choice("+-*")
        f = {"+": lambda x, y: x + y, "-": lambda x, y: x - y, "*": lambda x, y: x * y}[op]
        return "(%s %s %s)" % (ta, op, tb), lambda env: f(float(fa(env)), fb(env))
    if choice == 5:
        ta, fa = expression(depth + 1, names, callable_count)
        c = rnd.choice(["2.0", "-4", "0.25", "8"])
        return "(%s // %s)" % (ta, c), lambda env, v=float(c): float(fa(env)) / v
    if choice == 6:
        (ta, fa), (tb, fb), (tc, fc) = (expression(depth + 1, names, callable_count),
                                        operand(depth + 1, names, callable_count),
                                        expression(depth + 1, names, callable_count))
        op = rnd.choice(list(RELATIONS))
        te, fe = expression(depth + 1, names, callable_count)
        return ("((%s %s %s) ifTrue: [%s] ifFalse: [%s])" % (ta, op, tb, tc, te),
                lambda env: fc(env) if RELATIONS[op](fa(env), fb(env)) else fe(env))
    if callable_count > 0:
        k = rnd.randrange(callable_count)
        (ta, fa), (tb, fb) = expression(depth + 1, names, callable_count), expression(depth + 1, names, callable_count)
        return ("(self m%d: %s with: %s)" % (k, ta, tb), lambda env, k=k: functions[k](fa(env), fb(env)))
    n = rnd.choice(names)
    return n, lambda env, n=n: env[n]


functions = []
sources = build_methods(METHODS, expression, functions)
LOOPS = 8


def build_loops():
    """Methods l0 ... l7 of a and b: c and d start as a and b, then a
    loop of 1 to 6 passes assigns c and d an expression without sends each;
    answers c + d."""
    for k in range(LOOPS):
        names = ["a", "b", "c", "d"]
        (tc, fc), (td, fd) = expression(0, names, 0), expression(0, names, 0)
        passes = rnd.randrange(1, 7)

        def function(a, b, fc=fc, fd=fd, passes=passes):
            env = {"a": a, "b": b, "c": a, "d": b}
            for _ in range(passes):
                env["c"] = fc(env)
                env["d"] = fd(env)
            return float(env["c"]) + env["d"]

        functions.append(function)
        sources.append("  l%d: a with: b = ( | c d k | c := a. d := b. k := 0. [k < %d] whileTrue: [c := %s. d := %s. "
                       "k := k + 1]. ^c + d )" % (k, passes, tc, td))


build_loops()


def shown(v):
    """As show: prints it: 65536 times a finite value below 1e30, truncated;
    a larger one by its sign; NaN and infinities by name."""
    v = float(v)
    if v != v or abs(v) == float("inf"):
        return double_text(v)
    if abs(v) >= 1e30:
        return "big" if v > 0 else "-big"
    return str(int(v * 65536.0))


out = []
for i in range(1, 31):
    x, y = i * 0.25 - 3.0, i * 0.5 + 0.125
    out.append(" ".join(shown(functions[k](x, y)) for k in range(METHODS + LOOPS)))

with open("RandomDoubles.som", "w") as f:
    f.write('"Random Double methods written by gen_random_doubles.py; see there."\n')
    f.write("RandomDoubles = (\n")
    f.write("\n".join(sources) + "\n")
    f.write("  show: v = (\n")
    f.write("    (v = v and: [v abs < Double PositiveInfinity]) ifFalse: [^v asString].\n")
    f.write("    v abs >= 1.0e30 ifTrue: [^v > 0 ifTrue: ['big'] ifFalse: ['-big']].\n")
    f.write("    ^(v * 65536.0) truncated asString )\n")
    f.write("  run = (\n    | x y s junk |\n    1 to: 30 do: [:i |\n")
    f.write("      x := i * 0.25 - 3.0. y := i * 0.5 + 0.125. s := ''.\n")
    for k in range(METHODS):
        f.write("      s := s + %s(self show: (self m%d: x with: y)).\n" % ("" if k == 0 else "' ' + ", k))
    for k in range(LOOPS):
        f.write("      s := s + ' ' + (self show: (self l%d: x with: y)).\n" % k)
    f.write("      1 to: 1500 do: [:j | junk := Array new: 16].\n")
    f.write("      s println] )\n)\n")
with open("RandomDoubles.out", "w") as f:
    f.write("\n".join(out) + "\n")
