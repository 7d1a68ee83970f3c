// One-bit BitBlt (933, 934) against a per-pixel model: every case runs on a
// copy of the bodies, and the whole destination body, padding bits and all,
// must equal what the model makes pixel by pixel.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "mmNewSpace.h"
#include "mmSysOop.h"
#include "ntbitblt.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Pixel x of row y: bit 7 - x mod 8 of byte y * raster * 4 + x / 8.
int pixel(const Bytes &b, uint32_t raster, int x, int y) {
  // The shift binds tighter than the &, so the byte is shifted first and then cut to one bit. With
  // raster 2, x 31 and y 0 this reads byte 3 shifted by 0, the last pixel of the first word. x and
  // y must not be negative, because / and % round toward zero.
  return b[(size_t)y * raster * 4 + x / 8] >> (7 - x % 8) & 1;
}

// Changes one bit and keeps the other seven, which lets model() leave neighbours in a shared byte
// alone. The mask picks the same bit that pixel() reads: x 5 gives 0x80 >> 5, or 0x04.
void setPixel(Bytes &b, uint32_t raster, int x, int y, int v) {
  uint8_t &byte = b[(size_t)y * raster * 4 + x / 8];
  uint8_t bit = (uint8_t)(0x80 >> (x % 8));
  byte = v ? byte | bit : byte & ~bit;
}

// The rule's bit for (s, d): its four bits from the top answer 00, 01, 10, 11.
int ruleResult(int rule, int s, int d) { return rule >> (3 - (2 * s + d)) & 1; }

// The order counts: randomBlits() casts n % 4 to this type and describe() prints the bare number.
// Pattern selects primitive 934 and the others 933. NoSource passes nil as the source, and
// SameBitmap passes the destination object itself.
enum SourceUse { NoSource, OtherBitmap, SameBitmap, Pattern };

// Rasters count 32-bit words per row, while widths and coordinates count pixels, so raster 2 means
// 8 bytes and at most 64 pixels per row. The tables below fill these fields by position, so a new
// or moved field shifts their values.
struct Blit {
  SourceUse use;
  uint32_t destRaster;
  int destWidth, dx, dy;
  uint32_t sourceRaster;
  int sourceWidth, sx, sy, width, height, rule;
};

// What the destination body must become.  Source pixels are read from the
// bodies as they were before the transfer, so overlapping copies come out
// as if the source had been copied aside first.
Bytes model(const Blit &b, const Bytes &dest, const Bytes &source) {
  // Starting from a full copy means that bits outside the rectangle, row padding and trailing
  // bytes are expected to stay as they were.
  Bytes out = dest;
  // For a copy within one bitmap the source is the untouched dest, not out, so pixels already
  // written cannot feed later ones.
  const Bytes &src = b.use == SameBitmap ? dest : source;
  for (int i = 0; i < b.height; i++)
    for (int j = 0; j < b.width; j++) {
      // A missing source counts as all ones. Rule 3 then sets pixels, rule 6 inverts them and rule
      // 0 clears them.
      int s = 1;
      if (b.use == OtherBitmap || b.use == SameBitmap) s = pixel(src, b.sourceRaster, b.sx + j, b.sy + i);
      // Patterns repeat every 32 pixels both ways. Since % keeps the sign in C++, a second step is
      // needed for negative origins: -70 % 32 is -6, plus 32 gives 26.
      if (b.use == Pattern) s = pixel(src, 1, ((b.sx + j) % 32 + 32) % 32, ((b.sy + i) % 32 + 32) % 32);
      int d = pixel(dest, b.destRaster, b.dx + j, b.dy + i);
      // Rule 3 is 0011 in binary, so it answers s and copies; rule 5 is 0101, so it answers d and
      // changes nothing. For s 1 and d 0, rule 3 is shifted right by 1 and yields 1.
      setPixel(out, b.destRaster, b.dx + j, b.dy + i, ruleResult(b.rule, s, d));
    }
  return out;
}

struct BlitFixture {
  TestHeap heap;
  BlitFixture() {
    tPrimTableInit();
    ntBitBltInitialize();
  }
  // Every object a case made in eden is garbage once the case is done.
  void resetEden() {
    // Later allocations reuse the same memory from the start of eden, so an oop made there before
    // this call must not be used after it. The random test calls it before building a case's
    // bitmaps.
    edenAllocPtr = edenStart;
    clearInterrupts();
  }
  // The body is a copy, so the caller's vector keeps the original contents for comparison. An
  // empty vector skips memcpy because its data() may be null.
  oop bytes(const Bytes &b) {
    oop o = heap.newBytes(heap.byteArrayClass, (uint32_t)b.size());
    if (!b.empty()) memcpy(bytesOf(headerOf(o)), b.data(), b.size());
    return o;
  }
  static Bytes body(oop o) {
    const uint8_t *p = bytesOf(headerOf(o));
    return Bytes(p, p + byteSize(headerOf(o)));
  }
  // The destination is the receiver, and the other twelve values follow in the order the primitive
  // takes them. BadArgumentsFailAndLeaveTheBody builds the same list by hand, so the two must stay
  // in step.
  PrimOutcome run(const Blit &b, oop dest, oop source) {
    auto i = [](int v) { return smallIntegerOop(v); };
    return callPrimitiveNumber(b.use == Pattern ? 934 : 933, dest,
                               {i((int)b.destRaster), i(b.destWidth), i(b.dx), i(b.dy), source,
                                i((int)b.sourceRaster), i(b.sourceWidth), i(b.sx), i(b.sy), i(b.width),
                                i(b.height), i(b.rule)});
  }
  // A primitive that succeeded gives -1, so a test expecting an error also notices an unexpected
  // success.
  int errorOf(const PrimOutcome &o) const { return o.failed ? heap.primErrorIndex(o.error) : -1; }
};

Bytes randomBytes(std::mt19937 &g, size_t n) {
  Bytes b(n);
  for (uint8_t &v : b) v = (uint8_t)g();
  return b;
}

std::string describe(const Blit &b) {
  return "use " + std::to_string(b.use) + " rule " + std::to_string(b.rule) + " d(" + std::to_string(b.dx) + "," +
         std::to_string(b.dy) + ") s(" + std::to_string(b.sx) + "," + std::to_string(b.sy) + ") " +
         std::to_string(b.width) + "x" + std::to_string(b.height) + " rasters " + std::to_string(b.destRaster) +
         "/" + std::to_string(b.sourceRaster);
}

// Both ends are included, and low must not exceed high. How the distribution maps generator output
// is left to the standard library, so the same seed can give other cases with another library.
int pick(std::mt19937 &g, int low, int high) { return std::uniform_int_distribution<int>(low, high)(g); }

// A fixed-seed table: rules 0-15, x 0-63, widths 1-100, sources of every
// kind, and copies within one bitmap moved by one row or one pixel.
std::vector<Blit> randomBlits() {
  std::mt19937 g(17130);
  std::vector<Blit> blits;
  for (int n = 0; n < 1200; n++) {
    Blit b = {};
    // The kind changes with each n and the rule with every fourth, so 64 steps cover all pairs of
    // the two. For n 46 this gives SameBitmap with rule 11. In 1200 steps a pair comes up at least
    // 18 times.
    b.use = (SourceUse)(n % 4);
    b.rule = n / 4 % 16;
    b.dx = pick(g, 0, 63);
    b.width = pick(g, 1, 100);
    b.height = pick(g, 1, 5);
    // Rounds the right edge up to whole words, then adds up to two spare ones. With dx 31 and
    // width 1 the edge is 32, and 63 / 32 gives one word.
    b.destRaster = (uint32_t)((b.dx + b.width + 31) / 32 + pick(g, 0, 2));
    // The width lies between the transfer's right edge and the end of the raster, so the transfer
    // fits and the row may end in padding bits.
    b.destWidth = pick(g, b.dx + b.width, (int)b.destRaster * 32);
    b.dy = pick(g, 0, 3);
    switch (b.use) {
    case NoSource: break;
    case OtherBitmap:
      b.sx = pick(g, 0, 63);
      b.sy = pick(g, 0, 3);
      b.sourceRaster = (uint32_t)((b.sx + b.width + 31) / 32 + pick(g, 0, 2));
      b.sourceWidth = pick(g, b.sx + b.width, (int)b.sourceRaster * 32);
      break;
    case SameBitmap: {
      // One row up or down, or one pixel left or right on the same row.
      static const int moves[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
      // The move changes only after a full round of 64 steps, so each rule meets all four moves.
      const int *m = moves[n / 64 % 4];
      // Keeps sx at 0 or more when the move is one pixel left. For the same reason dy starts at 1
      // below, so that the row above exists.
      b.dx = std::max(b.dx, 1);
      b.dy = 1 + pick(g, 0, 2);
      // Leaves one free pixel at the right for the move that reads from dx + 1. With dx 31 and
      // destWidth 32 the width becomes 0, and the case is dropped at the end of the loop.
      b.width = std::min(b.width, b.destWidth - b.dx - 1);
      b.sx = b.dx + m[0];
      b.sy = b.dy + m[1];
      b.sourceRaster = b.destRaster;
      b.sourceWidth = b.destWidth;
      break;
    }
    case Pattern:
      // Origins on both sides of zero reach past two repeats of the pattern, and heights up to 40
      // run past its 32 rows.
      b.sx = pick(g, -70, 70);
      b.sy = pick(g, -70, 70);
      b.height = pick(g, 1, 40);
      b.sourceRaster = 1;
      b.sourceWidth = 32;
      break;
    }
    if (b.width >= 1) blits.push_back(b);
  }
  return blits;
}

TEST(BitBlt, RandomTransfersMatchThePixelModel) {
  BlitFixture f;
  std::mt19937 g(933934);
  for (const Blit &b : randomBlits()) {
    SCOPED_TRACE(describe(b));
    f.resetEden();
    // The extra row is needed by SameBitmap cases that read one row below the destination, down to
    // row dy + height.
    int rows = b.dy + b.height + 1 + pick(g, 0, 2);
    // Up to three bytes beyond the last whole word give bodies whose size is no multiple of 4; the
    // model expects them unchanged.
    Bytes dest = randomBytes(g, (size_t)b.destRaster * 4 * rows + pick(g, 0, 3));
    Bytes source;
    if (b.use == OtherBitmap) source = randomBytes(g, (size_t)b.sourceRaster * 4 * (b.sy + b.height + pick(g, 0, 2)));
    if (b.use == Pattern) source = randomBytes(g, 128);
    Bytes expected = model(b, dest, source);
    oop d = f.bytes(dest);
    oop s = b.use == NoSource ? f.heap.nil : b.use == SameBitmap ? d : f.bytes(source);
    PrimOutcome o = f.run(b, d, s);
    ASSERT_FALSE(o.failed) << "error " << f.errorOf(o);
    EXPECT_EQ(o.result, d);
    ASSERT_EQ(BlitFixture::body(d), expected);
    // SameBitmap is left out because its source is the destination, which the transfer may change.
    if (b.use == OtherBitmap || b.use == Pattern) {
      EXPECT_EQ(BlitFixture::body(s), source) << "source changed";
    }
  }
}

Bytes filled(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(BitBlt, EdgeCases) {
  BlitFixture f;
  Bytes ones = filled(64, 0xFF);
  Bytes pattern(128);
  // Every row gets its own first and last byte, so a wrong row or a shifted column shows up in the
  // result. Row 0 is 01 00 00 A0 and row 31 is 20 00 00 BF.
  for (int r = 0; r < 32; r++) pattern[r * 4] = (uint8_t)(r + 1), pattern[r * 4 + 3] = (uint8_t)(0xA0 + r);
  Bytes forty(160);
  for (int r = 0; r < 40; r++) memcpy(&forty[r * 4], &pattern[r % 32 * 4], 4);
  auto only = [](size_t n, uint8_t base, size_t at, uint8_t v) {
    Bytes b(n, base);
    b[at] = v;
    return b;
  };
  // Expected bytes can be worked out by hand. In the rule 0 case, raster 2 puts row 1 at byte 8,
  // and pixels 5 to 44 are cleared: byte 8 keeps its top five bits, 0xF8, and byte 13 its low
  // three, 0x07. The x 31 cases touch only the last bit of the first word, byte 3 with mask 0x01.
  struct Case {
    const char *what;
    Blit blit;
    Bytes dest, source, expected;
  } cases[] = {
      {"x 31 width 1 set", {NoSource, 2, 64, 31, 0, 0, 0, 0, 0, 1, 1, 15}, Bytes(16), {}, only(16, 0, 3, 0x01)},
      {"x 31 width 1 cleared", {NoSource, 2, 64, 31, 0, 0, 0, 0, 0, 1, 1, 0}, filled(16, 0xFF), {},
       only(16, 0xFF, 3, 0xFE)},
      {"x 31 width 1 copied", {OtherBitmap, 2, 64, 31, 0, 1, 32, 0, 0, 1, 1, 3}, Bytes(16), filled(4, 0xFF),
       only(16, 0, 3, 0x01)},
      {"x 31 width 1 pattern", {Pattern, 2, 64, 31, 0, 1, 32, 31, 0, 1, 1, 3}, Bytes(16), filled(128, 0xFF),
       only(16, 0, 3, 0x01)},
      {"rule 5 leaves it", {OtherBitmap, 2, 64, 3, 1, 2, 64, 0, 0, 50, 3, 5}, ones, Bytes(64), ones},
      {"width 0 leaves it", {NoSource, 2, 64, 3, 1, 0, 0, 0, 0, 0, 3, 0}, ones, {}, ones},
      {"height 0 leaves it", {NoSource, 2, 64, 3, 1, 0, 0, 0, 0, 10, 0, 0}, ones, {}, ones},
      {"rule 0 over partial words", {NoSource, 2, 64, 5, 1, 0, 0, 0, 0, 40, 1, 0}, Bytes(ones),
       {}, [&] { Bytes b = ones; b[8] = 0xF8, b[9] = b[10] = b[11] = b[12] = 0, b[13] = 0x07; return b; }()},
      {"nil source rule 3 sets", {NoSource, 1, 32, 4, 0, 0, 0, 0, 0, 8, 2, 3}, Bytes(8), {},
       Bytes{0x0F, 0xF0, 0, 0, 0x0F, 0xF0, 0, 0}},
      {"nil source rule 6 inverts", {NoSource, 1, 32, 4, 0, 0, 0, 0, 0, 8, 2, 6}, filled(8, 0xFF), {},
       Bytes{0xF0, 0x0F, 0xFF, 0xFF, 0xF0, 0x0F, 0xFF, 0xFF}},
      {"40 rows repeat pattern rows 0-7", {Pattern, 1, 32, 0, 0, 1, 32, 0, 0, 32, 40, 3}, Bytes(160), pattern,
       forty},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oop d = f.bytes(c.dest);
    oop s = c.blit.use == NoSource ? f.heap.nil : f.bytes(c.source);
    PrimOutcome o = f.run(c.blit, d, s);
    ASSERT_FALSE(o.failed) << "error " << f.errorOf(o);
    EXPECT_EQ(BlitFixture::body(d), c.expected);
  }
}

TEST(BitBlt, BadArgumentsFailAndLeaveTheBody) {
  BlitFixture f;
  // Two rows of raster 2 take exactly 16 bytes, so this transfer just fits the 16-byte bodies
  // below. One step further breaks a limit: x 57 plus width 8 ends at 65 of 64 pixels, and y 1
  // with height 2 needs a third row.
  const Blit good = {OtherBitmap, 2, 64, 0, 0, 2, 64, 0, 0, 8, 2, 3};
  oop pointers = f.heap.newObject(f.heap.arrayClass, 4);
  struct Case {
    const char *what;
    Blit blit;
    int destBytes, sourceBytes;   // -1: an Array instead
    int error;
    // Counts positions in the argument list built below: 2 is the destination x, 4 the source, 5
    // the source raster and 11 the rule.
    int replace = -1;             // an argument (0-11) given as nil
  } cases[] = {
      {"destination a pointer object", good, -1, 16, PrimErrGeneric},
      {"source a pointer object", good, 16, -1, PrimErrGeneric},
      {"pattern nil", {Pattern, 2, 64, 0, 0, 1, 32, 0, 0, 8, 2, 3}, 16, 0, PrimErrGeneric, 4},
      {"destination raster 0", {OtherBitmap, 0, 64, 0, 0, 2, 64, 0, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"destination width 0", {OtherBitmap, 2, 0, 0, 0, 2, 64, 0, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"destination width past 32 x raster", {OtherBitmap, 1, 1000, 900, 0, 2, 64, 0, 0, 50, 1, 3}, 16, 16,
       PrimErrGeneric},
      {"source width past 32 x raster", {OtherBitmap, 2, 64, 0, 0, 1, 1000, 900, 0, 50, 1, 3}, 16, 16,
       PrimErrGeneric},
      {"raster 2^29 - 1 on a 64-byte body", {NoSource, (1u << 29) - 1, 64, 0, 0, 0, 0, 0, 0, 8, 1, 0}, 64, 0,
       PrimErrGeneric},
      {"destination x negative", {OtherBitmap, 2, 64, -1, 0, 2, 64, 0, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"destination right edge", {OtherBitmap, 2, 64, 57, 0, 2, 64, 0, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"destination bottom edge", {OtherBitmap, 2, 64, 0, 1, 2, 64, 0, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"source y negative", {OtherBitmap, 2, 64, 0, 0, 2, 64, 0, -1, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"source right edge", {OtherBitmap, 2, 64, 0, 0, 2, 60, 53, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"source bottom edge", {OtherBitmap, 2, 64, 0, 0, 2, 64, 0, 0, 8, 2, 3}, 16, 8, PrimErrGeneric},
      {"source raster 0", {OtherBitmap, 2, 64, 0, 0, 0, 64, 0, 0, 8, 2, 3}, 16, 16, PrimErrGeneric},
      {"pattern raster 2", {Pattern, 2, 64, 0, 0, 2, 32, 0, 0, 8, 2, 3}, 16, 128, PrimErrGeneric},
      {"pattern width 31", {Pattern, 2, 64, 0, 0, 1, 31, 0, 0, 8, 2, 3}, 16, 128, PrimErrGeneric},
      {"pattern of 124 bytes", {Pattern, 2, 64, 0, 0, 1, 32, 0, 0, 8, 2, 3}, 16, 124, PrimErrGeneric},
      {"rule 16", {OtherBitmap, 2, 64, 0, 0, 2, 64, 0, 0, 8, 2, 16}, 16, 16, PrimErrGeneric},
      {"rule -1", {OtherBitmap, 2, 64, 0, 0, 2, 64, 0, 0, 8, 2, -1}, 16, 16, PrimErrGeneric},
      {"rule nil", good, 16, 16, PrimErrGeneric, 11},
      {"destination x nil", good, 16, 16, PrimErrGeneric, 2},
      {"source raster nil", good, 16, 16, PrimErrGeneric, 5},
      {"immutable, rule 5", {OtherBitmap, 2, 64, 0, 0, 2, 64, 0, 0, 8, 2, 5}, 16, 16, PrimErrImmutable},
      {"immutable, nil source", {NoSource, 2, 64, 0, 0, 0, 0, 0, 0, 8, 2, 15}, 16, 0, PrimErrImmutable},
      {"immutable pattern", {Pattern, 2, 64, 0, 0, 1, 32, 0, 0, 8, 2, 3}, 16, 128, PrimErrImmutable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes body(c.destBytes < 0 ? 0 : c.destBytes, 0x5A);
    oop d = c.destBytes < 0 ? pointers : f.bytes(body);
    oop s = c.blit.use == NoSource ? f.heap.nil : c.sourceBytes < 0 ? pointers : f.bytes(Bytes(c.sourceBytes, 0xC3));
    // The expected error doubles as the switch that makes the destination immutable. The rule 5
    // case shows that the call is refused even when no pixel would change.
    if (c.error == PrimErrImmutable) headerOf(d)->flags |= FlagIsImmutable;
    auto i = [](int v) { return smallIntegerOop(v); };
    const Blit &b = c.blit;
    oop args[12] = {i((int)b.destRaster), i(b.destWidth), i(b.dx), i(b.dy), s, i((int)b.sourceRaster),
                    i(b.sourceWidth), i(b.sx), i(b.sy), i(b.width), i(b.height), i(b.rule)};
    if (c.replace >= 0) args[c.replace] = f.heap.nil;
    PrimOutcome o = callPrimitiveNumber(b.use == Pattern ? 934 : 933, d,
                                        {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                                         args[8], args[9], args[10], args[11]});
    EXPECT_EQ(f.errorOf(o), c.error);
    // An Array destination is skipped, since its slots are not a byte body to compare with the
    // fill.
    if (c.destBytes >= 0) {
      EXPECT_EQ(BlitFixture::body(d), body);
    }
  }
}

}  // namespace
