#!/usr/bin/env python3
# Prints the x87 control word and MXCSR bits expected for each _controlfp
# argument of hostSystemTest.cpp, from the layouts in the IA-32 manual:
# x87: exception masks IM DM ZM OM UM PM in bits 0-5, bit 6 reserved (1),
# precision in bits 8-9 (0 single, 2 double, 3 extended), rounding in bits
# 10-11; MXCSR: masks in bits 7-12 (same order), rounding in bits 13-14.
EM = [("invalid", 0x10), ("denormal", 0x80000), ("zerodivide", 0x08),
      ("overflow", 0x04), ("underflow", 0x02), ("inexact", 0x01)]
PC = {0x00000: 3, 0x10000: 2, 0x20000: 0}
def words(abstract):
    x87 = 0x40
    for bit, (_, flag) in enumerate(EM):
        if abstract & flag:
            x87 |= 1 << bit
    x87 |= PC[abstract & 0x30000] << 8
    rc = (abstract >> 8) & 3
    x87 |= rc << 10
    mxcsr = ((x87 & 0x3F) << 7) | (rc << 13)
    return x87, mxcsr
for a in [0x9001F, 0x8001F, 0xA001F, 0x9031F, 0x9000F, 0x90017, 0x9011F, 0x9021F]:
    x87, mxcsr = words(a)
    print("{0x%05X, 0x%04X, 0x%04X}," % (a, x87, mxcsr))
