#!/usr/bin/env python3
# Writes byte_order.inc: byte bodies as a big-endian writer stores them and
# as the engine must hold them after loading, from Python's struct packing
# and codecs.  Each row: registry slot of the class, byte size, the stored
# bytes (padded to words), the expected bytes (padded to words).
import struct

def pad(b):
    return b + bytes((-len(b)) % 4)

def large(n):
    m = abs(n)
    return m.to_bytes((m.bit_length() + 7) // 8, "little")

CASES = [
    ("Float 1.5", 9, struct.pack(">f", 1.5), struct.pack("<f", 1.5)),
    ("Float -0.1", 9, struct.pack(">f", -0.1), struct.pack("<f", -0.1)),
    ("Double 2.5", 32, struct.pack(">d", 2.5), struct.pack("<d", 2.5)),
    ("Double -0.1", 32, struct.pack(">d", -0.1), struct.pack("<d", -0.1)),
    ("Double 1e300", 32, struct.pack(">d", 1e300), struct.pack("<d", 1e300)),
    ("two-byte string of 4 units", 29, "A\u00e9\u2603\u00ff".encode("utf-16-be"), "A\u00e9\u2603\u00ff".encode("utf-16-le")),
    ("two-byte string of 3 units", 29, "A\u00e9\u2603".encode("utf-16-be"), "A\u00e9\u2603".encode("utf-16-le")),
    ("two-byte symbol", 30, "xyz\u0416".encode("utf-16-be"), "xyz\u0416".encode("utf-16-le")),
    ("LargePositiveInteger", 20, large(123456789012345678901234567890), large(123456789012345678901234567890)),
    ("LargeNegativeInteger", 28, large(-98765432109876543210), large(-98765432109876543210)),
    ("ByteString", 19, b"abcdefg", b"abcdefg"),
    ("ByteArray", 24, bytes([1, 2, 3, 4, 5, 250, 251, 252]), bytes([1, 2, 3, 4, 5, 250, 251, 252])),
]

def c_bytes(b):
    return "{" + ", ".join("0x%02x" % x for x in b) + "}"

with open("byte_order.inc", "w") as out:
    out.write("// Written by gen_byte_order.py.\n")
    for title, slot, stored, expected in CASES:
        out.write('{"%s", %d, %d, %s, %s},\n' % (title, slot, len(expected), c_bytes(pad(stored)), c_bytes(pad(expected))))

# values.inc: the bodies of the literals of Values.som as the engine holds
# them: {registry slot of the class, bytes}; a string literal with
# characters beyond ASCII is a two-byte string.
VALUES = [
    (32, struct.pack("<d", 3.75)),
    (32, struct.pack("<d", -0.1)),
    (32, struct.pack("<d", 1.0e300)),
    (20, large(123456789012345678901234567890)),
    (28, large(-98765432109876543210)),
    (29, "Grüße".encode("utf-16-le")),
]
with open("values.inc", "w") as out:
    out.write("// Written by gen_byte_order.py.\n")
    for slot, b in VALUES:
        out.write("{%d, %s},\n" % (slot, c_bytes(b)))
