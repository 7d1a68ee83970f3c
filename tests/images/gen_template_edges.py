#!/usr/bin/env python3
"""Writes TemplateEdges.out: what TemplateEdges.som prints, by Python's
integers and floats.  Run from this folder."""
import operator

from gen_expected import double_text, quo, write

receivers = [0, 1, -1, 7, -7, 3, -3, 536870911, -536870912, 536870910, -536870911, 23170, 23171, -23171,
             268435456]
args = receivers + [536870912, -536870913, 2.5]


def text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float):
        return double_text(v)
    return str(v)


def divide(a, b):  # / : truncated; by a Double the Double quotient truncated
    return int(a / b) if isinstance(b, float) else quo(a, b)


def shift(a, n):
    return a << n if n >= 0 else a >> -n


operations = [("+", operator.add), ("-", operator.sub), ("*", operator.mul), ("/", divide), ("%", operator.mod),
              ("<", operator.lt), (">", operator.gt), ("<=", operator.le), (">=", operator.ge), ("=", operator.eq),
              ("~=", operator.ne), ("&", operator.and_), ("bitXor:", operator.xor)]


def defines(selector, a):
    if selector in ("/", "%") and a == 0:
        return False
    return not (isinstance(a, float) and selector in ("%", "&", "bitXor:"))


def line(selector, f, r, values):
    return " ".join([selector, str(r) + ":"] + [text(f(r, a)) if defines(selector, a) else "-" for a in values])


lines = [line(s, f, r, args) for s, f in operations for r in receivers]
lines += ["= 7: false false false", "~= 7: true true true"]
lines += [line("bitShift:", shift, r, range(-33, 34)) for r in (1, -1, 5, -5, 536870911, -536870912, 12345)]
write("TemplateEdges", lines)
