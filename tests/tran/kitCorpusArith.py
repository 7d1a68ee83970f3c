# Answers of the methods of kitCorpusArith.som, for kitCorpusArith.inc.
MAX = 2**29 - 1
MIN = -2**29

def sum_to(n, _): return sum(range(1, n + 1))
def max_with(a, b): return a if a > b else b
def gcd(a, b):
    while a != b:
        if a > b: a -= b
        else: b -= a
    return a
def pairs_below(n, _): return sum(1 for i in range(1, n + 1) for j in range(1, i + 1) if i + j > n)
def count_down(n, k):
    steps = 0
    while n >= 0:
        n -= k
        steps += 1
    return steps

rows = [
    ("sumTo:", sum_to, [(0, 0), (1, 0), (10, 0), (32767, 0)]),
    ("max:with:", max_with, [(3, 7), (-5, -9), (MAX, MIN), (MIN, MIN)]),
    ("gcd:with:", gcd, [(12, 18), (1071, 462), (17, 5), (1000000, 3)]),
    ("pairsBelow:", pairs_below, [(0, 0), (1, 0), (7, 0), (60, 0)]),
    ("countDown:by:", count_down, [(10, 3), (0, 1), (-1, 1), (MAX, 2**28), (MAX, MAX)]),
]
for selector, f, cases in rows:
    for a, b in cases:
        print('{"%s", %d, %d, %d},' % (selector, a, b, f(a, b)))
