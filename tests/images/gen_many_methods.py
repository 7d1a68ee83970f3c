#!/usr/bin/env python3
"""Writes ManyMethods.som, a program of 3000 methods that call each other in
a chain 2999 deep and are each called in turn from 60 callers, and its
expected output ManyMethods.out, computed here with Python integers.  Run
from this folder."""

COUNT, PER_CALLER = 3000, 50


def chain(k, d):
    # mK: d as the program defines it, unrolled: the chain's additions on
    # the way back are summed as it goes down.
    total = 0
    while True:
        a = d * k + 3
        b = a % 7
        if d == 0:
            return total + a + b + k
        total += a % 13 + b
        k, d = k % COUNT + 1, d - 1


lines = ['"3000 methods, translated into a code cache of 1 MB (-m5 1m): each is',
         ' called in turn from 60 callers, and in chains 2999 deep that wrap',
         ' around, so that the code cache is reclaimed and compacted while frames',
         ' of the methods it moves are on the stack.  Written by',
         ' gen_many_methods.py."',
         'ManyMethods = (']
for k in range(1, COUNT + 1):
    lines.append('  m%d: d = ( | a b | a := d * %d + 3. b := a %% 7. d = 0 ifTrue: [^a + b + %d]. '
                 '^(self m%d: d - 1) + (a %% 13) + b )' % (k, k, k, k % COUNT + 1))
callers = COUNT // PER_CALLER
for j in range(callers):
    sends = ' '.join('s := s + (self m%d: 0).' % k for k in range(j * PER_CALLER + 1, (j + 1) * PER_CALLER + 1))
    lines.append('  calls%d = ( | s | s := 0. %s ^s )' % (j + 1, sends))
lines.append('  callAll = ( ^%s )' % ' + '.join('self calls%d' % (j + 1) for j in range(callers)))
lines.append('  run = ( 3 timesRepeat: [self callAll println. (self m1: 2999) println. (self m1500: 2999) println] )')
lines.append(')')
with open('ManyMethods.som', 'w') as f:
    f.write('\n'.join(lines) + '\n')

flat = sum(chain(k, 0) for k in range(1, COUNT + 1))
with open('ManyMethods.out', 'w') as f:
    f.write(('%d\n%d\n%d\n' % (flat, chain(1, 2999), chain(1500, 2999))) * 3)
