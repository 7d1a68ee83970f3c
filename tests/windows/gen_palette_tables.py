# Writes palette_tables.inc: the screen palette of an 8-bit display with
# the plain and the gamma-corrected colour table (entries 0 to 255 as red,
# green, blue), the system entry each palette entry lands on when it is
# realised first (an entry whose colour is held already reuses it, a new
# colour takes the lowest free entry), and how many entries that changes.
STATIC = {0: (0, 0, 0), 1: (128, 0, 0), 2: (0, 128, 0), 3: (128, 128, 0), 4: (0, 0, 128), 5: (128, 0, 128),
          6: (0, 128, 128), 7: (192, 192, 192), 8: (192, 220, 192), 9: (166, 202, 240), 246: (255, 251, 240),
          247: (160, 160, 164), 248: (128, 128, 128), 249: (255, 0, 0), 250: (0, 255, 0), 251: (255, 255, 0),
          252: (0, 0, 255), 253: (255, 0, 255), 254: (0, 255, 255), 255: (255, 255, 255)}

TABLES = {
    'plain': ([0x11 * k for k in range(1, 15)], [0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF], [0x00, 0x40, 0x80, 0xBF, 0xFF],
              (255, 255, 255)),
    'gamma': ([0x4A, 0x66, 0x7B, 0x8C, 0x9B, 0xA8, 0xB4, 0xC0, 0xCA, 0xD4, 0xDD, 0xE6, 0xEF, 0xF7],
              [0x00, 0x7B, 0xA8, 0xCA, 0xE6, 0xFF], [0x00, 0x88, 0xBA, 0xE0, 0xFF], (0, 0, 0)),
}

def screen_palette(greys, levels, blues, rest):
    entries = [STATIC.get(i, (0, 0, 0)) for i in range(256)]
    middle = [(g, g, g) for g in greys]
    for gi, g in enumerate(levels):
        for ri, r in enumerate(levels):
            for bi, b in enumerate(blues):
                corner = gi in (0, 5) and ri in (0, 5) and bi in (0, 4)
                if not corner:
                    middle.append((r, g, b))
    assert len(middle) == 14 + 172
    middle += [rest] * (236 - len(middle))
    entries[10:246] = middle
    return entries

def realise(entries):
    system = [STATIC.get(i, (0, 0, 0)) for i in range(256)]
    taken = set(STATIC)
    mapping, changed = [], 0
    for c in entries:
        held = [i for i in sorted(taken) if system[i] == c]
        if held:
            mapping.append(held[0])
            continue
        free = min(i for i in range(256) if i not in taken)
        changed += system[free] != c
        system[free] = c
        taken.add(free)
        mapping.append(free)
    return mapping, changed

if __name__ == '__main__':
    with open('palette_tables.inc', 'w') as out:
        out.write('// Written by gen_palette_tables.py.\n')
        for name, spec in TABLES.items():
            entries = screen_palette(*spec)
            mapping, changed = realise(entries)
            out.write('const uint8_t %sPalette[256][3] = {\n' % name)
            for i in range(0, 256, 4):
                out.write('    ' + ' '.join('{%d, %d, %d},' % e for e in entries[i:i + 4]) + '\n')
            out.write('};\n')
            out.write('const uint8_t %sSystemIndex[256] = {\n' % name)
            for i in range(0, 256, 16):
                out.write('    ' + ' '.join('%d,' % m for m in mapping[i:i + 16]) + '\n')
            out.write('};\n')
            out.write('const unsigned %sChanged = %d;\n' % (name, changed))
