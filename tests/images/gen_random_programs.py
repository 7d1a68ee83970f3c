#!/usr/bin/env python3
"""Writes RandomInts.som, a program of random SmallInteger methods (sums,
differences, products by small constants, comparisons, value-producing
conditionals, temporaries and sends to earlier methods), driven by a loop
that allocates enough garbage to scavenge between the calls, and its
expected output RandomInts.out, computed here with Python integers (a sum
past the SmallInteger range continues as a LargeInteger, as the class
library's arithmetic does).  Run from this folder; both files are
committed."""
import random

rnd = random.Random(12)
METHODS = 12


def expression(depth, names, callable_count):
    """(text, function of the environment)"""
    choice = rnd.randrange(9 if depth < 3 else 2)
    if choice == 0:
        n = rnd.choice(names)
        return n, lambda env, n=n: env[n]
    if choice == 1:
        v = rnd.randrange(-600, 600)
        return str(v), lambda env, v=v: v
    if choice in (2, 3):
        (ta, fa), (tb, fb) = expression(depth + 1, names, callable_count), expression(depth + 1, names, callable_count)
        op = rnd.choice("+-")
        if op == "+":
            return "(%s + %s)" % (ta, tb), lambda env: fa(env) + fb(env)
        return "(%s - %s)" % (ta, tb), lambda env: fa(env) - fb(env)
    if choice == 4:
        ta, fa = expression(depth + 1, names, callable_count)
        k = rnd.randrange(-3, 4)
        return "(%s * %d)" % (ta, k), lambda env: fa(env) * k
    if choice in (5, 6):
        (tc, fc), (ta, fa), (tb, fb) = (condition(depth + 1, names, callable_count),
                                        expression(depth + 1, names, callable_count),
                                        expression(depth + 1, names, callable_count))
        return ("(%s ifTrue: [%s] ifFalse: [%s])" % (tc, ta, tb),
                lambda env: fa(env) if fc(env) else fb(env))
    if choice == 7 and callable_count > 0:
        k = rnd.randrange(callable_count)
        (ta, fa), (tb, fb) = expression(depth + 1, names, callable_count), expression(depth + 1, names, callable_count)
        return ("(self m%d: %s with: %s)" % (k, ta, tb),
                lambda env, k=k: functions[k](fa(env), fb(env)))
    ta, fa = expression(depth + 1, names, callable_count)
    return "(%s + 1)" % ta, lambda env: fa(env) + 1


def condition(depth, names, callable_count):
    (ta, fa), (tb, fb) = expression(depth + 1, names, callable_count), expression(depth + 1, names, callable_count)
    op = rnd.choice(["<", ">", "<=", ">=", "=", "~="])
    compare = {"<": lambda x, y: x < y, ">": lambda x, y: x > y, "<=": lambda x, y: x <= y,
               ">=": lambda x, y: x >= y, "=": lambda x, y: x == y, "~=": lambda x, y: x != y}[op]
    return "(%s %s %s)" % (ta, op, tb), lambda env: compare(fa(env), fb(env))


def build_methods(count, expression, functions):
    """Methods m0 ... m(count-1) of the arguments a and b: c and d are
    assigned an expression each, then one more is answered (expression
    (depth, names, callable_count) answers text and Python function).  The
    functions go to functions; answers the sources."""
    sources = []
    for k in range(count):
        names = ["a", "b"]
        statements, steps = [], []
        for t in ("c", "d"):
            text, f = expression(0, names, k)
            statements.append("%s := %s." % (t, text))
            steps.append((t, f))
            names = names + [t]
        text, result = expression(0, names, k)

        def function(a, b, steps=steps, result=result):
            env = {"a": a, "b": b}
            for t, f in steps:
                env[t] = f(env)
            return result(env)

        functions.append(function)
        sources.append("  m%d: a with: b = ( | c d | %s ^%s )" % (k, " ".join(statements), text))
    return sources


functions = []
if __name__ == "__main__":
    sources = build_methods(METHODS, expression, functions)
    out = []
    total = 0
    for i in range(1, 41):
        for k in range(METHODS):
            total = total + functions[k](i, i * 7 - 100)
        out.append(str(total))

    with open("RandomInts.som", "w") as f:
        f.write('"Random SmallInteger methods written by gen_random_programs.py; see there."\n')
        f.write("RandomInts = (\n")
        f.write("\n".join(sources) + "\n")
        f.write("  run = (\n    | total junk |\n    total := 0.\n    1 to: 40 do: [:i |\n")
        for k in range(METHODS):
            f.write("      total := total + (self m%d: i with: i * 7 - 100).\n" % k)
        f.write("      1 to: 1500 do: [:j | junk := Array new: 16].\n")
        f.write("      total println] )\n)\n")
    with open("RandomInts.out", "w") as f:
        f.write("\n".join(out) + "\n")
