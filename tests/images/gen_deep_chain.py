#!/usr/bin/env python3
"""Writes DeepChain.som and DeepChain.out: 1500 methods calling each other
in a chain 60000 deep that wraps around them 40 times, so that frames
spill from the stack pages into contexts while a small code cache
reclaims the code of the methods those contexts run; on the way back the
contexts resume in code translated again.  The sums by Python's
integers.  Run from this folder."""

COUNT, DEPTH = 1500, 60000


def chain(k, d):
    total = 0
    while d > 0:
        total += d % 5 + k % 3
        k, d = k % COUNT + 1, d - 1
    return total + k


lines = ['"1500 methods in a chain 60000 deep that wraps around them 40 times: frames',
         ' spill from the stack pages into contexts while a small code cache (-m5',
         ' 100000) reclaims the code those contexts run, and the contexts resume in',
         ' code translated again.  Written by gen_deep_chain.py."',
         'DeepChain = (']
for k in range(1, COUNT + 1):
    lines.append('  c%d: d = ( d = 0 ifTrue: [^%d]. ^(self c%d: d - 1) + (d %% 5) + %d )' % (k, k, k % COUNT + 1, k % 3))
lines.append('  run = ( (self c1: %d) println. (self c700: %d) println. (self c1: 100) println )' % (DEPTH, DEPTH))
lines.append(')')
with open('DeepChain.som', 'w') as f:
    f.write('\n'.join(lines) + '\n')
with open('DeepChain.out', 'w') as f:
    f.write('%d\n%d\n%d\n' % (chain(1, DEPTH), chain(700, DEPTH), chain(1, 100)))
