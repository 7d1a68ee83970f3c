# Writes the expected values of the byte-field reads in test_indexed.cpp:
# every integer field kind at byte indexes 1..(size - width + 1) of the fixed byte
# pattern below, read little-endian by Python's struct module.
# Values are printed as their 64-bit two's complement.
import struct

pattern = bytes([0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xBF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F])
kinds = [(540, '<H'), (542, '<h'), (544, '<I'), (546, '<i'), (552, '<Q'), (554, '<q')]
for prim, fmt in kinds:
    width = struct.calcsize(fmt)
    for i in range(1, len(pattern) - width + 2):
        v = struct.unpack_from(fmt, pattern, i - 1)[0]
        print('  {%d, %d, 0x%016xull},  // %d' % (prim, i, v & (2**64 - 1), v))
