# Writes form_pixels.inc: 3x2 Forms of depths 1 to 32, the colours each
# pixel shows on screens of 16, 24 and 32 bits, and the bytes a capture of
# a pixmap answers at 24 bits.
STOCK = [0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
         0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF]

def rgb(r, g, b): return r | g << 8 | b << 16
def parts(c): return c & 255, c >> 8 & 255, c >> 16 & 255

def pack(values, depth):
    row = bytearray((3 * depth + 31) // 32 * 4)
    for i, v in enumerate(values):
        bit = i * depth
        if depth < 8:
            row[bit // 8] |= v << (8 - depth - bit % 8)
        elif depth == 8: row[i] = v
        elif depth == 16: row[2 * i:2 * i + 2] = v.to_bytes(2, 'big')
        else: row[4 * i:4 * i + 4] = v.to_bytes(4, 'little')
    return row

def widen(v): return v << 3 | v >> 2
def on16(c):
    r, g, b = parts(c)
    return rgb(widen(r >> 3), widen(g >> 3), widen(b >> 3))

colours32 = [[(255, 0, 0), (0, 128, 0), (1, 2, 3)], [(250, 251, 252), (17, 34, 51), (0, 0, 0)]]
forms = {
    1: ([[1, 0, 1], [0, 1, 0]], lambda v: 0xFFFFFF if v else 0),
    2: ([[1, 2, 3], [0, 3, 1]], lambda v: STOCK[v]),
    4: ([[13, 2, 15], [7, 0, 9]], lambda v: STOCK[v]),
    8: ([[19, 13, 10], [9, 16, 3]], lambda v: STOCK[v]),
    16: ([[0x7C00, 0x03E0, 0x001F], [0x7FFF, 0x4210, 0x1234]],
         lambda v: rgb(widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31))),
    32: ([[r << 24 | g << 16 | b << 8 for r, g, b in row] for row in colours32],
         lambda v: rgb(v >> 24, v >> 16 & 255, v >> 8 & 255)),
}
out = ['// Written by gen_form_pixels.py.']
out.append('struct FormCase { int depth; unsigned char body[24]; unsigned bodySize; unsigned colour[3][6]; };')
out.append('const FormCase formCases[] = {')
for depth, (rows, colour) in forms.items():
    body = b''.join(pack(r, depth) for r in rows)
    cs = [colour(v) for r in rows for v in r]
    per = {16: [on16(c) for c in cs], 24: cs, 32: cs}
    out.append('  {%d, {%s}, %d, {%s}},' % (depth, ', '.join(str(b) for b in body), len(body),
               ', '.join('{%s}' % ', '.join('0x%06X' % c for c in per[s]) for s in (16, 24, 32))))
out.append('};')
# The depth-32 colours captured from a pixmap at 24 bits: the right 2 x 2.
cap = bytearray()
for row in colours32:
    line = bytearray()
    for r, g, b in row[1:]: line += bytes((b, g, r))
    cap += line + bytes(-len(line) % 4)
out.append('const unsigned char capture24[] = {%s};' % ', '.join(str(b) for b in cap))
open(__file__.replace('gen_form_pixels.py', 'form_pixels.inc'), 'w').write('\n'.join(out) + '\n')
