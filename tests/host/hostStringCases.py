#!/usr/bin/env python3
# Writes the tables of hostStringTest.cpp from Python's codecs (UTF-8 with
# replacement follows the same maximal-subpart rule).
valid = [("ascii", "Tesquan"), ("latin", "Gr\u00fc\u00dfe"), ("three bytes", "\u20ac\u4e2d"),
         ("surrogate pair", "a\U0001F600b"), ("highest", "\U0010FFFF")]
malformed = [("lone continuation", b"a\x80b"), ("overlong", b"\xC0\xAF"), ("surrogate encoded", b"\xED\xA0\x80"),
             ("truncated", b"\xE2\x82"), ("truncated then ascii", b"\xF0\x9F\x98x"), ("above the range", b"\xF4\x90\x80\x80"),
             ("invalid lead", b"\xFFz")]
def u16(s):
    b = s.encode('utf-16-le', errors='surrogatepass')
    return ", ".join("0x%04X" % int.from_bytes(b[i:i + 2], 'little') for i in range(0, len(b), 2))
def c(b):
    return "".join("\\x%02X" % x for x in b)
for name, s in valid:
    print('{"%s", "%s", {%s}},' % (name, c(s.encode()), u16(s)))
for name, raw in malformed:
    print('{"%s", "%s", {%s}},' % (name, c(raw), u16(raw.decode('utf-8', errors='replace'))))
