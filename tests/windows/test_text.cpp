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

} // namespace
