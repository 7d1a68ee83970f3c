// Text through graphics contexts (957, 975, 976 and their second numbers):
// what reaches the pixmap against the same text drawn with the host's
// calls directly, the baseline, tile paints and the refused ranges.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "gcWorld.h"
#include "mmSysOop.h"
#include "ntcodepage.h"
#include "ntfont.h"
#include "hostText.h"

namespace {

oop si(int32_t v) { return smallIntegerOop(v); }

struct TextWorld : GcWorld {
  TextWorld() {
    LOGFONTW logical = {};
    font = CreateFontIndirectW(&logical);
    fontBytes = heap.newBytes(heap.byteArrayClass, 12);
    uint32_t words[3] = {(uint32_t)(uintptr_t)font, 0, 0};
    memcpy(bytesOf(headerOf(fontBytes)), words, 12);
    identity = heap.newBytes(heap.byteArrayClass, 512);
    for (int b = 0; b < 256; b++) bytesOf(headerOf(identity))[2 * b] = (uint8_t)b;
  }
  ~TextWorld() {
    releaseCaches();
    DeleteObject(font);
    ucs2RawMode = false;
  }
  oop bytes(oop klass, const std::string &s) {
    oop o = heap.newBytes(klass, (uint32_t)s.size());
    memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  oop units(const std::u16string &s) {
    oop o = heap.newBytes(heap.byteArrayClass, (uint32_t)(2 * s.size()));
    memcpy(bytesOf(headerOf(o)), s.data(), 2 * s.size());
    return o;
  }
  // A graphics context with the font on a new white pixmap.
  oop textGc(int w, int h, int32_t paint, HBITMAP *bitmap) {
    oop g = gc(pixmap(w, h, 32, White, bitmap), paint);
    set(g, 8, fontBytes);
    return g;
  }
  // A white bitmap with the units drawn black from the baseline at (x, y)
  // by TextOutW.
  HBITMAP reference(int w, int h, int x, int y, const std::u16string &text, COLORREF colour = 0) {
    HBITMAP b;
    pixmap(w, h, 32, White, &b);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, b), oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    SetTextAlign(dc, TA_BASELINE);
    TextOutW(dc, x, y, text.data(), (int)text.size());
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    return b;
  }
  HFONT font;
  oop fontBytes, identity;
};

// Pixels where the two bitmaps differ.
int differing(HBITMAP a, HBITMAP b, int w, int h) {
  int n = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) n += hostBitmapPixel(a, x, y) != hostBitmapPixel(b, x, y);
  return n;
}

// Ranges outside 1 <= start <= stop <= size, a short table, a code of 16
// bits or more, no Point, and an origin the offset takes out of range all
// fail with error 0 and draw nothing.
TEST(Text, RefusedArguments) {
  TextWorld world;
  HBITMAP b;
  oop g = world.textGc(60, 30, -255, &b);
  oop text = world.bytes(world.heap.byteStringClass, "abcd");
  oop wideText = world.units(u"abcd");
  oop shortTable = world.heap.newBytes(world.heap.byteArrayClass, 510);
  oop at = world.point(5, 20), far = world.point(40000, 20);
  struct Case {
    uint32_t number;
    std::vector<oop> args;
  } cases[] = {
      {957, {text, si(3), si(2), at, world.identity}},
      {957, {text, si(0), si(2), at, world.identity}},
      {957, {text, si(1), si(5), at, world.identity}},
      {957, {text, si(1), si(4), at, shortTable}},
      {957, {text, si(1), si(4), world.heap.nil, world.identity}},
      {957, {text, si(1), si(4), far, world.identity}},
      {1220, {text, si(3), si(2), at, world.identity}},
      {975, {wideText, si(3), si(2), at}},
      {975, {wideText, si(1), si(5), at}},
      {1223, {wideText, si(2), si(5), at}},
      {976, {si(65536), at}},
      {976, {si(-1), at}},
      {1221, {si(65), far}},
  };
  for (const Case &c : cases) {
    PrimOutcome r = c.args.size() == 5 ? world.draw(c.number, g, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]})
                    : c.args.size() == 4 ? world.draw(c.number, g, {c.args[0], c.args[1], c.args[2], c.args[3]})
                                         : world.draw(c.number, g, {c.args[0], c.args[1]});
    ASSERT_TRUE(r.failed) << c.number;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), 0) << c.number;
  }
  EXPECT_EQ(changedIn(b, 0, 0, 60, 30, White), 0);
}

// 2500 bytes go out as pieces of 1024 units, each where the last ended:
// the pixels equal one TextOutW of all 2500.
TEST(Text, PiecesEqualOneCall) {
  TextWorld world;
  std::string text;
  for (int i = 0; i < 2500; i++) text += (char)('A' + (i * 7) % 58);
  std::u16string units(text.begin(), text.end());
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, world.font);
  SIZE extent;
  GetTextExtentPoint32W(dc, units.data(), (int)units.size(), &extent);
  SelectObject(dc, old);
  DeleteDC(dc);
  ASSERT_LT(extent.cx + 10, 32767);
  int w = extent.cx + 10, h = extent.cy + 10;
  HBITMAP b;
  oop g = world.textGc(w, h, 0, &b);
  PrimOutcome r = world.draw(957, g, {world.bytes(world.heap.byteStringClass, text), si(1), si(2500),
                                      world.point(2, extent.cy), world.identity});
  ASSERT_FALSE(r.failed);
  HBITMAP want = world.reference(w, h, 2, extent.cy, units);
  EXPECT_GT(changedIn(want, 0, 0, w, h, White), 2500);
  EXPECT_EQ(differing(b, want, w, h), 0);
}

// Outside raw mode a unit above 255 goes out as two bytes of the code
// page, high byte first (0x4142 is "AB"; under 932 0x82A0 is U+3042); in
// raw mode it is the unit itself.
TEST(Text, UnitsAndBytes) {
  TextWorld world;
  struct Case {
    uint32_t number;
    bool raw;
    const char *codePage;
    uint16_t unit;
    std::u16string drawn;
  } cases[] = {
      {975, false, "28591", 0x4142, u"AB"},  {975, true, "28591", 0x4142, u"\u4142"},
      {976, false, "28591", 0x4142, u"AB"},  {976, true, "28591", 0x4142, u"\u4142"},
      {1223, false, "28591", 0xE9, u"\u00E9"}, {1221, false, "932", 0x82A0, u"\u3042"},
      {975, false, "932", 0x82A0, u"\u3042"}, {975, true, "932", 0x82A0, u"\u82A0"},
  };
  for (const Case &c : cases) {
    setenv("HOST_ANSI_CODEPAGE", c.codePage, 1);
    ucs2RawMode = c.raw;
    HBITMAP b;
    oop g = world.textGc(60, 30, 0, &b);
    oop at = world.point(4, 20);
    PrimOutcome r = c.number == 975 || c.number == 1223
                        ? world.draw(c.number, g, {world.units(std::u16string(1, (char16_t)c.unit)), si(1), si(1), at})
                        : world.draw(c.number, g, {si(c.unit), at});
    ucs2RawMode = false;
    unsetenv("HOST_ANSI_CODEPAGE");
    ASSERT_FALSE(r.failed) << c.number << " " << c.unit;
    HBITMAP want = world.reference(60, 30, 4, 20, c.drawn);
    EXPECT_GT(changedIn(want, 0, 0, 60, 30, White), 0);
    EXPECT_EQ(differing(b, want, 60, 30), 0) << c.number << " " << c.unit << " raw " << c.raw;
  }
}

// Letters without descenders end on the row above the baseline, the
// origin plus the context's offset; descenders go below it.
TEST(Text, InkOnTheBaseline) {
  TextWorld world;
  struct Case {
    char16_t code;
    int32_t offsetY;
    bool descends;
  } cases[] = {{'H', 0, false}, {'x', 0, false}, {'H', 7, false}, {'g', 0, true}, {'p', 7, true}};
  for (const Case &c : cases) {
    HBITMAP b;
    oop g = world.textGc(40, 60, 0, &b);
    world.set(g, 11, si(c.offsetY));
    ASSERT_FALSE(world.draw(976, g, {si(c.code), world.point(5, 30)}).failed) << (char)c.code;
    int baseline = 30 + c.offsetY, lowest = -1;
    for (int y = 0; y < 60; y++)
      if (changedIn(b, 0, y, 40, y + 1, White)) lowest = y;
    if (c.descends) {
      EXPECT_GT(lowest, baseline - 1) << (char)c.code;
    } else {
      EXPECT_EQ(lowest, baseline - 1) << (char)c.code;
    }
    EXPECT_GT(changedIn(b, 0, 0, 40, baseline, White), 0) << (char)c.code;
  }
}

// A tile paint colours exactly the text's pixels, each from the tile at
// its position: a 2 x 1 tile of red and blue.
TEST(Text, TilePaint) {
  TextWorld world;
  HBITMAP tileBits;
  oop tile = world.pixmap(2, 1, 32, Red, &tileBits);
  setBitmapPixel(tileBits, 1, 0, 0xFF0000);
  HBITMAP b;
  oop g = world.textGc(80, 30, 0, &b);
  world.set(g, 9, tile);
  oop text = world.bytes(world.heap.byteStringClass, "Hipgx");
  ASSERT_FALSE(world.draw(957, g, {text, si(1), si(5), world.point(3, 20), world.identity}).failed);
  HBITMAP ink = world.reference(80, 30, 3, 20, u"Hipgx");
  int inked = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 80; x++) {
      bool drawn = hostBitmapPixel(ink, x, y) != White;
      inked += drawn;
      EXPECT_EQ(hostBitmapPixel(b, x, y), drawn ? (x % 2 ? 0xFF0000u : Red) : White) << x << "," << y;
    }
  EXPECT_GT(inked, 20);
}

} // namespace
