// Fonts from descriptions, the screen's font list, character widths and
// freeing fonts (908, 916, 977, 980), over the host's fonts: System and
// the DejaVu faces the machine has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "mmAllocate.h"
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include "nthandle.h"
#include "ntcodepage.h"
#include "ntfont.h"
#include "tqtest.h"
#include "windowWorld.h"
#include "hostError.h"
#include "hostText.h"

namespace {

std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const WCHAR *w) {
  std::string s;
  while (*w) s += (char)*w++;
  return s;
}

// An environment variable for one test.
struct Setting {
  Setting(const char *name, const std::string &value) : name(name) { setenv(name, value.c_str(), 1); }
  ~Setting() { unsetenv(name); }
  const char *name;
};

// A font folder of links to some of the machine's DejaVu files.
std::string fontFolder(const std::string &name, std::initializer_list<const char *> files) {
  std::string folder = tqTempPath(name + std::to_string(getpid()));
  mkdir(folder.c_str(), 0755);
  for (const char *f : files) {
    std::string link = folder + "/" + f;
    unlink(link.c_str());
    EXPECT_EQ(symlink((std::string("/usr/share/fonts/truetype/dejavu/") + f).c_str(), link.c_str()), 0) << f;
  }
  return folder;
}

// The face, metrics and character height of a font, selected in a memory context.
struct Realised {
  std::string face;
  TEXTMETRICW metrics;
};
Realised realised(HFONT font) {
  Realised r = {};
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  WCHAR face[LF_FACESIZE];
  GetTextFaceW(dc, LF_FACESIZE, face);
  r.face = narrow(face);
  GetTextMetricsW(dc, &r.metrics);
  SelectObject(dc, old);
  DeleteDC(dc);
  return r;
}

// The width of the text in the font, by the host's own measure.
LONG extentOf(HFONT font, const std::u16string &text) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {0, 0};
  GetTextExtentPoint32W(dc, text.data(), (int)text.size(), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  return size.cx;
}

std::vector<std::string> strings(oop array) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < slotCount(headerOf(array)); i++) {
    oop s = slotsOf(headerOf(array))[i];
    out.emplace_back(reinterpret_cast<const char *>(bytesOf(headerOf(s))), byteSize(headerOf(s)));
  }
  return out;
}

// System's sizes by cell height: ascent + descent of the committed glyph
// table's three sizes (10 + 2, 13 + 3, 16 + 4), then height 0.
const std::vector<std::string> systemListed = {
    "System~12~400~0~0~0~ansi~1", "System~16~400~0~0~0~ansi~1", "System~20~400~0~0~0~ansi~1",
    "System~0~400~0~0~0~ansi~1"};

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

// The listed fields: face, the height given, weight, italic, underline,
// strike-out, the character set's name (specialN for any other set) and
// the type.
TEST(Fonts, DescriptionsWritten) {
  struct Case {
    const char16_t *face;
    LONG height, weight;
    BYTE italic, underline, strikeOut, charSet;
    DWORD type;
    const char *written;
  } cases[] = {
      {u"System", 12, 400, 0, 0, 0, 0, 1, "System~12~400~0~0~0~ansi~1"},
      {u"DejaVu Sans", 0, 700, 1, 1, 1, 2, 4, "DejaVu Sans~0~700~1~1~1~symbol~4"},
      {u"K", -20, 100, 0, 0, 0, 128, 2, "K~-20~100~0~0~0~kanji~2"},
      {u"O", 7, 900, 255, 0, 0, 255, 1, "O~7~900~255~0~0~oem~1"},
      {u"S", 9, 400, 0, 0, 0, 77, 4, "S~9~400~0~0~0~special77~4"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", 9, 400, 0, 0, 0, 1, 4,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde~9~400~0~0~0~special1~4"},
  };
  for (const Case &c : cases) {
    LOGFONTW font = {};
    std::u16string(c.face).copy(font.lfFaceName, LF_FACESIZE - 1);
    font.lfHeight = 99;
    font.lfWeight = c.weight;
    font.lfItalic = c.italic;
    font.lfUnderline = c.underline;
    font.lfStrikeOut = c.strikeOut;
    font.lfCharSet = c.charSet;
    WCHAR out[FontDescriptionLimit];
    uint32_t length = ntFontDescribe(&font, c.height, c.type, out);
    EXPECT_EQ(narrow(out), c.written);
    EXPECT_EQ(length, strlen(c.written));
  }
}

// A face through the alias table, bold from weight 700, the oblique face
// for italic 1, a negative height as the character height, the width
// field as the average width; an empty face and a cut 40-character one
// give System.  The answer carries the font's bytes {font, 0, 0}, ascent +
// external leading and descent.
TEST(Fonts, CreatedFromDescriptions) {
  FontWorld world;
  struct Case {
    std::string description, face;
    LONG weight;
    BYTE italic;
    LONG characterHeight, averageWidth;  // -1: not looked at
  } cases[] = {
      {"Arial~-12~700~0~0~0~ansi~4", "DejaVu Sans", 700, 0, 12, -1},
      {"Arial~-12~700~1~0~0~ansi~4", "DejaVu Sans", 700, 1, 12, -1},
      {"Arial~-12~400~0~0~0~ansi~4~5~0~0", "DejaVu Sans", 400, 0, 12, 5},
      {"~-12~700~1~0~0~ansi~4", "System", 400, 0, -1, -1},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn~-14~400~0~0~0~ansi~1", "System", 400, 0, 14, -1},
  };
  for (const Case &c : cases) {
    PrimOutcome r;
    HFONT font = world.create(c.description, &r);
    ASSERT_TRUE(font) << c.description;
    Realised f = realised(font);
    EXPECT_EQ(f.face, c.face) << c.description;
    EXPECT_EQ(f.metrics.tmWeight, c.weight) << c.description;
    EXPECT_EQ(f.metrics.tmItalic != 0, c.italic != 0) << c.description;
    if (c.characterHeight >= 0) {
      EXPECT_EQ(f.metrics.tmHeight - f.metrics.tmInternalLeading, c.characterHeight) << c.description;
    }
    if (c.averageWidth >= 0) {
      EXPECT_EQ(f.metrics.tmAveCharWidth, c.averageWidth) << c.description;
    }
    ASSERT_EQ(slotCount(headerOf(r.result)), 3u);
    oop bytes = slotsOf(headerOf(r.result))[0];
    ASSERT_EQ(byteSize(headerOf(bytes)), 12u);
    const uint32_t *words = reinterpret_cast<const uint32_t *>(bytesOf(headerOf(bytes)));
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(slotsOf(headerOf(r.result))[1], smallIntegerOop(f.metrics.tmAscent + f.metrics.tmExternalLeading));
    EXPECT_EQ(slotsOf(headerOf(r.result))[2], smallIntegerOop(f.metrics.tmDescent));
    EXPECT_NE(ntHandleId(words[0], HandleTypeFont), 0u) << c.description;
  }
}

// 908 fails with 3 for a description that is no String or longer than
// 127 characters, 4 for a receiver without bytes first, 9 with the
// system's error when the host makes no more fonts, and 1 without room
// for the answer (the font it made is deleted).
TEST(Fonts, CreationRefused) {
  FontWorld world;
  oop description = world.string("System~0~400~0~0~0~ansi~1");
  oop bare = world.heap.newObject(world.fontClass, 4);
  struct Case {
    oop receiver, argument;
    int error;
  } cases[] = {
      {world.holder, smallIntegerOop(5), 3},
      {world.holder, world.string(std::string(128, 'a')), 3},
      {smallIntegerOop(1), description, 4},
      {bare, description, 4},
  };
  for (const Case &c : cases) {
    PrimOutcome r = callPrimitiveNumber(908, c.receiver, {c.argument});
    ASSERT_TRUE(r.failed) << c.error;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), c.error);
  }
  std::vector<HFONT> fonts;
  LOGFONTW logical = {};
  while (HFONT f = CreateFontIndirectW(&logical)) fonts.push_back(f);
  DWORD refusal = GetLastError();
  PrimOutcome refused = callPrimitiveNumber(908, world.holder, {description});
  ASSERT_TRUE(refused.failed);
  EXPECT_EQ(world.heap.primErrorIndex(refused.error), 9);
  EXPECT_EQ(slotsOf(headerOf(refused.error))[0], smallIntegerOop((int32_t)refusal));
  DeleteObject(fonts.back());
  fonts.pop_back();
  std::vector<oop> fill;
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  PrimOutcome full = callPrimitiveNumber(908, world.holder, {description});
  ASSERT_TRUE(full.failed);
  EXPECT_EQ(world.heap.primErrorIndex(full.error), 1);
  HFONT again = CreateFontIndirectW(&logical);
  EXPECT_TRUE(again) << "the font 908 made was not deleted";
  DeleteObject(again);
  for (HFONT f : fonts) DeleteObject(f);
}

// The widths of three codes from first on into the indexed slots: outside
// raw mode a code above 255 is a double-byte character of the code page
// (0x82A0 under 932 is U+3042), 64 of them in the 128 bytes measured; in
// raw mode the code is the unit itself; with the flag the widths are
// Floats, stored with the store check.  The reference is the host's
// extent of one such character.
TEST(Fonts, CharacterWidths) {
  FontWorld world;
  HFONT font = world.create("Arial~-13~400~0~0~0~ansi~4");
  ASSERT_TRUE(font);
  struct Case {
    const char *codePage;
    bool raw, floats;
    int32_t first;
    std::u16string characters;
  } cases[] = {
      {"28591", false, false, 'W', u"WXY"},
      {"28591", false, false, 0xE9, u"\u00E9\u00EA\u00EB"},
      {"932", false, false, 0x82A0, u"\u3042\u3043\u3044"},
      {"932", true, false, 0x82A0, u"\u82A0\u82A1\u82A2"},
      {"932", false, true, 0x82A0, u"\u3042\u3043\u3044"},
      {"28591", true, true, 'i', u"ijk"},
  };
  for (const Case &c : cases) {
    Setting page("HOST_ANSI_CODEPAGE", c.codePage);
    ucs2RawMode = c.raw;
    oop widths = world.heap.oldObject(world.widthsClass, 4);
    PrimOutcome r = callPrimitiveNumber(916, world.font((uint32_t)(uintptr_t)font, 0, c.floats),
                                        {smallIntegerOop(c.first), widths});
    ucs2RawMode = false;
    ASSERT_FALSE(r.failed) << c.first;
    EXPECT_EQ(slotsOf(headerOf(widths))[0], world.heap.nil);
    for (int i = 0; i < 3; i++) {
      LONG want = extentOf(font, c.characters.substr(i, 1));
      oop got = slotsOf(headerOf(widths))[1 + i];
      if (c.floats) {
        ASSERT_TRUE(isPointerOop(got) && classOf(got) == sysOops[SysOopFloatClass]) << c.first << " " << i;
        float value;
        memcpy(&value, bytesOf(headerOf(got)), 4);
        EXPECT_EQ(value, (float)want) << c.first << " " << i;
      } else {
        EXPECT_EQ(got, smallIntegerOop(want)) << c.first << " " << i;
      }
    }
  }
  EXPECT_NE(extentOf(font, u"W"), extentOf(font, u"i"));
  EXPECT_TRUE(verifyRememberedTables()) << "the Floats in old widths objects are remembered";
}

// 916 fails with 4 for bytes shorter than 12, 3 for a first code that is
// no SmallInteger or widths without pointers, 1 without room for Floats.
TEST(Fonts, WidthsRefused) {
  FontWorld world;
  HFONT font = world.create("System~0~400~0~0~0~ansi~1");
  ASSERT_TRUE(font);
  oop good = world.font((uint32_t)(uintptr_t)font), floats = world.font((uint32_t)(uintptr_t)font, 0, 1);
  oop shortBytes = world.heap.newObject(world.fontClass, 4);
  slotsOf(headerOf(shortBytes))[0] = world.heap.newBytes(world.heap.byteArrayClass, 8);
  oop widths = world.heap.newObject(world.widthsClass, 3);
  struct Case {
    oop receiver, first, widths;
    int error;
  } cases[] = {
      {shortBytes, smallIntegerOop(65), widths, 4},
      {good, world.heap.nil, widths, 3},
      {good, smallIntegerOop(65), world.string("abc"), 3},
  };
  for (const Case &c : cases) {
    PrimOutcome r = callPrimitiveNumber(916, c.receiver, {c.first, c.widths});
    ASSERT_TRUE(r.failed) << c.error;
    EXPECT_EQ(world.heap.primErrorIndex(r.error), c.error);
  }
  std::vector<oop> fill;
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  PrimOutcome full = callPrimitiveNumber(916, floats, {smallIntegerOop(65), widths});
  ASSERT_TRUE(full.failed);
  EXPECT_EQ(world.heap.primErrorIndex(full.error), 1);
}

// The screen lists System (its three sizes and height 0) once, then each
// TrueType face's styles with height 0; a printer lists its current face
// first and not again.
TEST(Fonts, Lists) {
  FontWorld world;
  Setting fonts("HOST_FONT_DIR",
                fontFolder("fontList", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"}));
  PrimOutcome screen = callPrimitiveNumber(977, world.holder);
  ASSERT_FALSE(screen.failed);
  std::vector<std::string> want = systemListed;
  want.insert(want.end(), {"DejaVu Sans~0~400~0~0~0~ansi~4", "DejaVu Sans~0~700~0~0~0~ansi~4",
                           "DejaVu Sans Mono~0~400~0~0~0~ansi~4"});
  EXPECT_EQ(strings(screen.result), want);
  LOGFONTW mono = {};
  std::u16string face = u"DejaVu Sans Mono";
  face.copy(mono.lfFaceName, face.size());
  HFONT font = CreateFontIndirectW(&mono);
  HDC printer = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(printer, font);
  oop error = 0;
  oop listed = ntFontList(printer, FontListPrinter, &error);
  SelectObject(printer, old);
  DeleteDC(printer);
  DeleteObject(font);
  ASSERT_TRUE(listed);
  std::vector<std::string> printerWant = {"DejaVu Sans Mono~0~400~0~0~0~ansi~4"};
  printerWant.insert(printerWant.end(), systemListed.begin(), systemListed.end());
  printerWant.insert(printerWant.end(), {"DejaVu Sans~0~400~0~0~0~ansi~4", "DejaVu Sans~0~700~0~0~0~ansi~4"});
  EXPECT_EQ(strings(listed), printerWant);
}

// An empty folder leaves System alone; a context that enumerates nothing
// gives error 2, a receiver without bytes first error 4, no room error 1.
TEST(Fonts, ListRefused) {
  FontWorld world;
  Setting fonts("HOST_FONT_DIR", fontFolder("fontListEmpty", {}));
  PrimOutcome screen = callPrimitiveNumber(977, world.holder);
  ASSERT_FALSE(screen.failed);
  EXPECT_EQ(strings(screen.result), systemListed);
  oop error = 0;
  EXPECT_EQ(ntFontList((HDC)(uintptr_t)0x7654321, FontListPrinter, &error), 0u);
  EXPECT_EQ(world.heap.primErrorIndex(error), 2);
  PrimOutcome bare = callPrimitiveNumber(977, smallIntegerOop(3));
  ASSERT_TRUE(bare.failed);
  EXPECT_EQ(world.heap.primErrorIndex(bare.error), 4);
  std::vector<oop> fill;
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  PrimOutcome full = callPrimitiveNumber(977, world.holder);
  ASSERT_TRUE(full.failed);
  EXPECT_EQ(world.heap.primErrorIndex(full.error), 1);
}

// 980 deletes a registered font and its registration; freeing it again,
// or a font never registered, deletes nothing; bytes shorter than 4 fail
// with error 0.
TEST(Fonts, Freed) {
  FontWorld world;
  HFONT font = world.create("System~0~400~0~0~0~ansi~1");
  ASSERT_TRUE(font);
  uint32_t handle = (uint32_t)(uintptr_t)font;
  LOGFONTW logical;
  ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
  oop object = world.font(handle);
  ASSERT_FALSE(callPrimitiveNumber(980, object).failed);
  EXPECT_EQ(ntHandleId(handle, HandleTypeFont), 0u);
  EXPECT_EQ(GetObjectW(font, sizeof logical, &logical), 0);
  EXPECT_FALSE(callPrimitiveNumber(980, object).failed);
  LOGFONTW zero = {};
  HFONT unregistered = CreateFontIndirectW(&zero);
  EXPECT_FALSE(callPrimitiveNumber(980, world.font((uint32_t)(uintptr_t)unregistered)).failed);
  EXPECT_NE(GetObjectW(unregistered, sizeof logical, &logical), 0);
  DeleteObject(unregistered);
  oop shortBytes = world.heap.newObject(world.fontClass, 4);
  slotsOf(headerOf(shortBytes))[0] = world.heap.newBytes(world.heap.byteArrayClass, 3);
  PrimOutcome r = callPrimitiveNumber(980, shortBytes);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(world.heap.primErrorIndex(r.error), 0);
}

} // namespace
