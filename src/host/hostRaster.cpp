// Pixels at every depth, colour to pixel and back, the ROP3 routine.
#include "hostRaster.h"

// The 16-bit mask leaves out bit 15 and the 32-bit mask the top byte, as neither carries colour.
// Lower depths keep depth bits, so depth 4 gives 15.
uint32_t pixelMask(int depth) {
  switch (depth) {
  case 16: return 0x7FFF;
  case 24:
  case 32: return 0xFFFFFF;
  default: return (1u << depth) - 1;
  }
}

// A point outside reads as 0, which a caller cannot tell from a real pixel of value 0.
uint32_t surfaceGet(const HostSurface &s, int x, int y) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
  const uint8_t *row = s.bits + (size_t)y * s.rowBytes;
  switch (s.depth) {
  // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
  case 1: return row[x >> 3] >> (7 - (x & 7)) & 1;
  case 2: return row[x >> 2] >> (6 - 2 * (x & 3)) & 3;
  case 4: return row[x >> 1] >> (x & 1 ? 0 : 4) & 15;
  case 8: return row[x];
  case 16: return (row[2 * x] | row[2 * x + 1] << 8) & 0x7FFF;
  case 24: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
  default: return (row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16) & 0xFFFFFF;
  }
}

void surfacePut(const HostSurface &s, int x, int y, uint32_t pixel) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
  uint8_t *row = s.bits + (size_t)y * s.rowBytes;
  // Masking first keeps a value that is too wide from spilling into neighbouring pixels of the
  // same byte. It also makes the fourth byte of a 32-bit pixel zero.
  pixel &= pixelMask(s.depth);
  switch (s.depth) {
  case 1: {
    uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    row[x >> 3] = (uint8_t)(pixel ? row[x >> 3] | bit : row[x >> 3] & ~bit);
    break;
  }
  case 2: {
    int shift = 6 - 2 * (x & 3);
    row[x >> 2] = (uint8_t)((row[x >> 2] & ~(3 << shift)) | pixel << shift);
    break;
  }
  case 4: {
    int shift = x & 1 ? 0 : 4;
    row[x >> 1] = (uint8_t)((row[x >> 1] & ~(15 << shift)) | pixel << shift);
    break;
  }
  case 8: row[x] = (uint8_t)pixel; break;
  case 16: row[2 * x] = (uint8_t)pixel, row[2 * x + 1] = (uint8_t)(pixel >> 8); break;
  case 24:
    row[3 * x] = (uint8_t)pixel, row[3 * x + 1] = (uint8_t)(pixel >> 8), row[3 * x + 2] = (uint8_t)(pixel >> 16);
    break;
  default:
    for (int i = 0; i < 4; i++) row[4 * x + i] = (uint8_t)(pixel >> (8 * i));
    break;
  }
}

unsigned nearestEntry(const std::vector<COLORREF> &table, COLORREF c, bool (*pass)(unsigned)) {
  unsigned best = 0;
  long bestDistance = -1;
  for (unsigned i = 0; i < table.size(); i++) {
    // Entries refused by the test take no part, and bestDistance stays -1 until one is accepted.
    if (pass && !pass(i)) continue;
    long dr = (long)GetRValue(c) - GetRValue(table[i]), dg = (long)GetGValue(c) - GetGValue(table[i]),
         db = (long)GetBValue(c) - GetBValue(table[i]);
    long distance = dr * dr + dg * dg + db * db;
    // The strict comparison is what leaves a tie with the lowest index.
    if (bestDistance < 0 || distance < bestDistance) best = i, bestDistance = distance;
  }
  return best;
}

uint32_t pixelOfColourAt(const HostSurface &s, COLORREF c) {
  unsigned r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (s.depth) {
  // RGB(255, 128, 0) becomes 31, 16, 0 and so 0x7E00.
  case 16: return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
  case 24:
  case 32: return r << 16 | g << 8 | b;
  default: return s.table ? nearestEntry(*s.table, c) & pixelMask(s.depth) : 0;
  }
}

COLORREF colourOfPixelAt(const HostSurface &s, uint32_t p) {
  switch (s.depth) {
  case 16: {
    unsigned r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    // Repeating the top bits in the low ones makes 31 widen to 255 and not 248, so white stays
    // white; 16 widens to 132.
    return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
  }
  case 24:
  case 32: return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
  default:
    if (!s.table || s.table->empty()) return 0;
    return p < s.table->size() ? (*s.table)[p] : (*s.table)[0];
  }
}

// Each set bit of the code adds the word positions where the three inputs have exactly that
// combination. Code 0xCC has bits 2, 3, 6 and 7 set, those with source 1, so the result is s.
// Inverted inputs can set bits above the pixel's depth; surfacePut masks them off.
uint32_t rop3Apply(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; i++)
    if (code >> i & 1) r |= (i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d);
  return r;
}

// The source bit of i is left out of the lookup, so both of its values get the same result. Mode
// 13 gives table 12, whose bits 2 and 3 are set, and the code becomes 0xF0, the pattern alone.
uint8_t rop3OfRop2(int mode) {
  unsigned table = (unsigned)(mode - 1) & 15;
  uint8_t code = 0;
  for (int i = 0; i < 8; i++)
    if (table >> ((i >> 2) << 1 | (i & 1)) & 1) code |= (uint8_t)(1 << i);
  return code;
}

// Compares the results for source 1 with those for source 0. For 0xF0 both sides are 0x30, so the
// source does not matter; for 0xCC they are 0x33 and 0.
bool rop3UsesSource(uint8_t code) { return ((code & 0xCC) >> 2) != (code & 0x33); }
bool rop3UsesPattern(uint8_t code) { return (code >> 4) != (code & 15); }

// Called once the depths are known to be equal. Tables are compared by content, so two separate
// but identical ones still allow unchanged copying.
static bool sameTable(const HostSurface &a, const HostSurface &b) {
  if (a.depth > 8) return true;
  return a.table && b.table && *a.table == *b.table;
}

// Works out the text and background pixels once per blit, so that convertPixel need not search a
// colour table for each pixel in the one-bit cases.
PixelConversion pixelConversion(const HostSurface &source, const HostSurface &destination, COLORREF text,
                                COLORREF background) {
  PixelConversion c = {PixelConversion::byColour, 0, 0, 0};
  if (source.depth == destination.depth && sameTable(source, destination))
    c.kind = PixelConversion::same;
  else if (source.depth == 1 && destination.depth == 1)
    c.kind = PixelConversion::same;
  else if (source.depth == 1) {
    c.kind = PixelConversion::fromMono;
    c.zero = pixelOfColourAt(destination, text);
    c.one = pixelOfColourAt(destination, background);
  } else if (destination.depth == 1) {
    c.kind = PixelConversion::toMono;
    c.background = pixelOfColourAt(source, background);
  }
  return c;
}

uint32_t convertPixel(const PixelConversion &c, const HostSurface &source, const HostSurface &destination,
                      uint32_t pixel) {
  switch (c.kind) {
  case PixelConversion::same: return pixel;
  case PixelConversion::fromMono: return pixel ? c.one : c.zero;
  case PixelConversion::toMono: return pixel == c.background ? 1 : 0;
  default: return pixelOfColourAt(destination, colourOfPixelAt(source, pixel));
  }
}
