// Fonts from descriptions, the screen's font list, character widths and
// freeing fonts (908, 916, 977, 980), over the host's fonts: System and
// the DejaVu faces the machine has.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "mmAllocate.h"
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "nthandle.h"
#include "ntcodepage.h"
#include "ntfont.h"
#include "windowWorld.h"
#include "hostText.h"

namespace {

std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const WCHAR *w) {
  std::string s;
  while (*w) s += (char)*w++;
  return s;
}

struct FontWorld : WindowWorld {
  FontWorld() {
    fontClass = heap.makeClass(heap.objectClass, FormatPointers | 4);
    widthsClass = heap.makeClass(heap.objectClass, FormatPointers | FormatIndexable | 1);
    holder = heap.newObject(fontClass, 4);
    slotsOf(headerOf(holder))[0] = heap.newBytes(heap.byteArrayClass, 4);
  }
  oop string(const std::string &s) {
    oop o = heap.newBytes(heap.byteStringClass, (uint32_t)s.size());
    memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // A font object around the bytes {font, dc, flag}.
  oop font(uint32_t handle, uint32_t dc = 0, uint32_t flag = 0) {
    oop f = heap.newObject(fontClass, 4);
    oop bytes = heap.newBytes(heap.byteArrayClass, 12);
    uint32_t words[3] = {handle, dc, flag};
    memcpy(bytesOf(headerOf(bytes)), words, 12);
    slotsOf(headerOf(f))[0] = bytes;
    return f;
  }
  // 908 on the description; the font's handle, or 0 when it failed.
  HFONT create(const std::string &description, PrimOutcome *outcome = nullptr) {
    PrimOutcome r = callPrimitiveNumber(908, holder, {string(description)});
    if (outcome) *outcome = r;
    if (r.failed) return nullptr;
    oop bytes = slotsOf(headerOf(r.result))[0];
    return (HFONT)(uintptr_t) reinterpret_cast<uint32_t *>(bytesOf(headerOf(bytes)))[0];
  }
  oop fontClass, widthsClass, holder;
};

struct Read {
  const char *face;
  LONG height, weight, width;
  BYTE italic, underline, charSet;
};

// Fields as the scan reads them: a face over 31 characters is cut to 31
// and the fields after it still read; an empty face ends the reading, as
// a field 7 of any length does not; numbers take a sign and the 0x and 0
// prefixes (values as Python's int(text, 0) gives them).
TEST(Fonts, DescriptionFields) {
  std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  std::string longSet = std::string(300, 'q');
  const std::string descriptions[] = {
      "Arial~-12~700~0~0~0~ansi~4",
      "Arial~-12~700~1~0~0~ansi~4",
      "Arial~-12~400~0~0~0~ansi~4~5~0~0",
      "~12~700~1~1~0~ansi~1",
      forty + "~-12~700~0~0~0~ansi~4",
      "Serif~0x10~010~0~1~0~symbol~4",
      "Mono~+9~400~0~0~0~kanji~4",
      "Mono~9~400~0~0~0~oem~4",
      "Mono~9~400~0~0~0~special77~4",
      "Mono~9~400~0~0~0~" + longSet + "~4~6",
      "Mono~9~x~1",
  };
  const Read expected[] = {
      {"Arial", -12, 700, 0, 0, 0, 0},
      {"Arial", -12, 700, 0, 1, 0, 0},
      {"Arial", -12, 400, 5, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", -12, 700, 0, 0, 0, 0},
      {"Serif", 16, 8, 0, 0, 1, 2},
      {"Mono", 9, 400, 0, 0, 0, 128},
      {"Mono", 9, 400, 0, 0, 0, 255},
      {"Mono", 9, 400, 0, 0, 0, 77},
      {"Mono", 9, 400, 6, 0, 0, 0},
      {"Mono", 9, 0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(descriptions); i++) {
    std::u16string text = wide(descriptions[i]);
    LOGFONTW font;
    memset(&font, 0x5A, sizeof font);
    ntFontReadDescription(text.c_str(), &font);
    const Read &e = expected[i];
    EXPECT_EQ(narrow(font.lfFaceName), e.face) << i;
    EXPECT_EQ(font.lfHeight, e.height) << i;
    EXPECT_EQ(font.lfWeight, e.weight) << i;
    EXPECT_EQ(font.lfWidth, e.width) << i;
    EXPECT_EQ(font.lfItalic, e.italic) << i;
    EXPECT_EQ(font.lfUnderline, e.underline) << i;
    EXPECT_EQ(font.lfCharSet, e.charSet) << i;
    EXPECT_EQ(font.lfEscapement, 0) << i;
  }
}

} // namespace
