// One-bit BitBlt, done by the engine over image byte objects.  A bitmap is
// rows of raster 32-bit words handled big-endian, so pixel x of a row is bit
// 7 - x mod 8 of byte x / 8.  Every rectangle is checked to lie inside its
// body before a word is touched: widths never exceed 32 x raster and the
// row count is the body size over raster x 4, computed in 64 bits, so no
// row runs past the body.  Pixels outside the destination rectangle never
// change.
#include "ntbitblt.h"
#include "mmObject.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

namespace {

const uint32_t BlitArgs = 12;
const uint32_t PatternBytes = 128;

typedef uint32_t (*Combine)(uint32_t s, uint32_t d);

// Rule r's bits, from the top, are the results for (s, d) = 00, 01, 10, 11.
const Combine combinations[16] = {
    [](uint32_t, uint32_t) { return 0u; },
    [](uint32_t s, uint32_t d) { return s & d; },
    [](uint32_t s, uint32_t d) { return s & ~d; },
    [](uint32_t s, uint32_t) { return s; },
    [](uint32_t s, uint32_t d) { return ~s & d; },
    [](uint32_t, uint32_t d) { return d; },
    [](uint32_t s, uint32_t d) { return s ^ d; },
    [](uint32_t s, uint32_t d) { return s | d; },
    [](uint32_t s, uint32_t d) { return ~(s | d); },
    [](uint32_t s, uint32_t d) { return ~(s ^ d); },
    [](uint32_t, uint32_t d) { return ~d; },
    [](uint32_t s, uint32_t d) { return s | ~d; },
    [](uint32_t s, uint32_t) { return ~s; },
    [](uint32_t s, uint32_t d) { return ~s | d; },
    [](uint32_t s, uint32_t d) { return ~(s & d); },
    [](uint32_t, uint32_t) { return ~0u; },
};

// A bitmap as the primitive sees it: its body, words per row and rows.
struct Bitmap {
  uint8_t *body;
  uint32_t raster;
  uint32_t rows;
};

uint32_t loadWord(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void storeWord(uint8_t *p, uint32_t w) {
  p[0] = (uint8_t)(w >> 24);
  p[1] = (uint8_t)(w >> 16);
  p[2] = (uint8_t)(w >> 8);
  p[3] = (uint8_t)w;
}

uint8_t *wordAt(const Bitmap &b, uint32_t row, uint32_t word) { return b.body + ((size_t)row * b.raster + word) * 4; }

// Word i of a source row; words left or right of the row read as 0 (their
// bits only ever meet masked-out destination pixels).
uint32_t sourceWord(const Bitmap &b, uint32_t row, int32_t i) {
  return i < 0 || (uint32_t)i >= b.raster ? 0 : loadWord(wordAt(b, row, (uint32_t)i));
}

struct Rectangle {
  int32_t x, y, width, height;
};

// The edge masks and word span of a row of the rectangle.
struct Span {
  uint32_t first, last;           // word indexes within the row
  uint32_t firstMask, lastMask;   // equal, and both edges, when first == last
};

Span spanOf(const Rectangle &r) {
  Span s;
  s.first = (uint32_t)r.x / 32;
  s.last = (uint32_t)(r.x + r.width - 1) / 32;
  s.firstMask = ~0u >> (r.x & 31);
  s.lastMask = ~0u << ((-(r.x + r.width)) & 31);
  if (s.first == s.last) s.firstMask = s.lastMask = s.firstMask & s.lastMask;
  return s;
}

uint32_t maskOf(const Span &s, uint32_t word) {
  return word == s.first ? s.firstMask : word == s.last ? s.lastMask : ~0u;
}

void merge(uint8_t *p, uint32_t value, uint32_t mask) {
  uint32_t d = loadWord(p);
  storeWord(p, (d & ~mask) | (value & mask));
}

// Rules that ignore the source, and every rule without one: (rule AND 3)
// clears, leaves, inverts or sets the rectangle.
void fill(const Bitmap &dest, const Rectangle &r, uint32_t rule) {
  uint32_t how = rule & 3;
  if (how == 1) return;
  Span span = spanOf(r);
  for (int32_t i = 0; i < r.height; i++) {
    uint32_t row = (uint32_t)(r.y + i);
    for (uint32_t w = span.first; w <= span.last; w++) {
      uint8_t *p = wordAt(dest, row, w);
      uint32_t d = loadWord(p), m = maskOf(span, w);
      storeWord(p, how == 0 ? d & ~m : how == 2 ? d ^ m : d | m);
    }
  }
}

// The source bits that land on destination word w of a row: 32 source
// pixels from pixel w * 32 + sx - dx, assembled from two adjacent words.
uint32_t alignedSource(const Bitmap &src, uint32_t row, int32_t word, uint32_t skew) {
  uint32_t high = sourceWord(src, row, word);
  if (skew == 0) return high;
  return high << skew | sourceWord(src, row, word + 1) >> (32 - skew);
}

void copy(const Bitmap &dest, const Rectangle &r, const Bitmap &src, int32_t sx, int32_t sy, Combine combine,
          bool sameBody) {
  Span span = spanOf(r);
  int32_t offset = sx - r.x;   // source pixel = destination pixel + offset
  uint32_t skew = (uint32_t)offset & 31;
  // floor((w * 32 + offset) / 32) = w + (offset >> 5)
  int32_t wordShift = offset >> 5;
  bool bottomUp = sameBody && sy < r.y;
  bool rightToLeft = sameBody && sy == r.y && sx < r.x;
  for (int32_t n = 0; n < r.height; n++) {
    int32_t i = bottomUp ? r.height - 1 - n : n;
    uint32_t row = (uint32_t)(r.y + i), srcRow = (uint32_t)(sy + i);
    for (uint32_t k = 0; k <= span.last - span.first; k++) {
      uint32_t w = rightToLeft ? span.last - k : span.first + k;
      uint8_t *p = wordAt(dest, row, w);
      uint32_t s = alignedSource(src, srcRow, (int32_t)w + wordShift, skew);
      merge(p, combine(s, loadWord(p)), maskOf(span, w));
    }
  }
}

// Destination row y + i takes pattern row (sy + i) mod 32, the one word
// serving the whole row rotated to the phase sx.
void pattern(const Bitmap &dest, const Rectangle &r, const uint8_t *bits, int32_t sx, int32_t sy, Combine combine) {
  Span span = spanOf(r);
  uint32_t skew = (uint32_t)(sx - r.x) & 31;
  for (int32_t i = 0; i < r.height; i++) {
    uint32_t word = loadWord(bits + (uint32_t)(sy + i) % 32 * 4);
    uint32_t s = skew ? word << skew | word >> (32 - skew) : word;
    for (uint32_t w = span.first; w <= span.last; w++) {
      uint8_t *p = wordAt(dest, (uint32_t)(r.y + i), w);
      merge(p, combine(s, loadWord(p)), maskOf(span, w));
    }
  }
}

bool isBytes(oop o) { return isPointerOop(o) && !hasPointers(headerOf(o)); }

// A bitmap of raster words per row and width pixels, or false when the
// raster or the width is 0 or less or the width is more than the row holds.
bool bitmapOf(oop o, int32_t raster, int32_t width, Bitmap *b) {
  if (raster <= 0 || width <= 0 || (int64_t)width > (int64_t)raster * 32) return false;
  b->body = bytesOf(headerOf(o));
  b->raster = (uint32_t)raster;
  b->rows = (uint32_t)(byteSize(headerOf(o)) / ((uint64_t)raster * 4));
  return true;
}

bool inside(int32_t x, int32_t y, int32_t width, int32_t height, int32_t limitX, uint32_t rows) {
  return x >= 0 && y >= 0 && (int64_t)x + width <= limitX && (int64_t)y + height <= (int64_t)rows;
}

uint32_t failed(int error) { return primFailCode(primitiveError(error), BlitArgs); }

enum SourceKind { SourceBitmap, SourcePattern };

// Tests the arguments, the first that fails giving the error, then transfers.
uint32_t blit(SourceKind kind, oop receiver, oop destRaster, oop destWidth, oop dx, oop dy, oop source,
              oop sourceRaster, oop sourceWidth, oop sx, oop sy, oop width, oop heightOop, oop rule) {
  oop integers[] = {destRaster, destWidth, dx, dy, sourceRaster, sourceWidth, sx, sy, width, rule};
  if (!isBytes(receiver)) return failed(PrimErrGeneric);
  for (oop o : integers)
    if (!isSmallInteger(o)) return failed(PrimErrGeneric);
  bool hasSource = kind == SourcePattern || source != nilObject();
  if (hasSource && !isBytes(source)) return failed(PrimErrGeneric);
  Bitmap dest;
  if (!bitmapOf(receiver, smallIntegerValue(destRaster), smallIntegerValue(destWidth), &dest))
    return failed(PrimErrGeneric);
  Rectangle r = {smallIntegerValue(dx), smallIntegerValue(dy), smallIntegerValue(width), (int32_t)heightOop >> 2};
  if (r.width <= 0 || r.height <= 0) return receiver;
  if (!inside(r.x, r.y, r.width, r.height, smallIntegerValue(destWidth), dest.rows)) return failed(PrimErrGeneric);
  int32_t srcX = smallIntegerValue(sx), srcY = smallIntegerValue(sy);
  Bitmap src = {};
  if (kind == SourceBitmap && hasSource &&
      (!bitmapOf(source, smallIntegerValue(sourceRaster), smallIntegerValue(sourceWidth), &src) ||
       !inside(srcX, srcY, r.width, r.height, smallIntegerValue(sourceWidth), src.rows)))
    return failed(PrimErrGeneric);
  if (kind == SourcePattern && (smallIntegerValue(sourceRaster) != 1 || smallIntegerValue(sourceWidth) != 32 ||
                                byteSize(headerOf(source)) != PatternBytes))
    return failed(PrimErrGeneric);
  int32_t ruleValue = smallIntegerValue(rule);
  if (ruleValue < 0 || ruleValue > 15) return failed(PrimErrGeneric);
  if (isImmutableHeader(headerOf(receiver))) return failed(PrimErrImmutable);

  uint32_t how = (uint32_t)ruleValue;
  bool ignoresSource = how == 0 || how == 5 || how == 10 || how == 15;
  if (ignoresSource || !hasSource)
    fill(dest, r, how);
  else if (kind == SourcePattern)
    pattern(dest, r, bytesOf(headerOf(source)), srcX, srcY, combinations[how]);
  else
    copy(dest, r, src, srcX, srcY, combinations[how], source == receiver);
  return receiver;
}

uint32_t primBitBlt(oop receiver, oop destRaster, oop destWidth, oop dx, oop dy, oop source, oop sourceRaster,
                    oop sourceWidth, oop sx, oop sy, oop width, oop height, oop rule) {
  return blit(SourceBitmap, receiver, destRaster, destWidth, dx, dy, source, sourceRaster, sourceWidth, sx, sy,
              width, height, rule);
}

uint32_t primPatternBlt(oop receiver, oop destRaster, oop destWidth, oop dx, oop dy, oop source, oop sourceRaster,
                        oop sourceWidth, oop sx, oop sy, oop width, oop height, oop rule) {
  return blit(SourcePattern, receiver, destRaster, destWidth, dx, dy, source, sourceRaster, sourceWidth, sx, sy,
              width, height, rule);
}

}  // namespace

void ntBitBltInitialize() {
  tPrimDefine(933, (const void *)primBitBlt, BlitArgs);
  tPrimDefine(934, (const void *)primPatternBlt, BlitArgs);
}
