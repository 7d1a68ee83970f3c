#!/usr/bin/env python3
"""Prints the expected answers of the floating-point call-out cases of
test_callout.cpp: mixedSum(a, b, c) = a + b + c in double precision with b
single, thirdOf(x) = x / 3, halfOf(x) = x / 2 in single precision."""
import struct

def single(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]

print(repr(0.1 + single(0.5) + 2))
print(repr(3.0 + -1.0 + 65))
print(repr(single(0.25) + single(1 / 3) + 0))
print(repr(1 / 3), repr(-2.0 / 3))
print(repr(single(single(0.1) / 2)), repr(single(7 / 2)))
print(hex(struct.unpack('<I', struct.pack('<f', 0.1))[0]), struct.unpack('<I', struct.pack('<f', 0.1))[0])
