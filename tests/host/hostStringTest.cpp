/*
 * Checks the conversions between UTF-8, UTF-16 and the one-byte ANSI code page against fixed
 * tables. Valid text must survive both directions. Malformed UTF-8 and unpaired surrogates are
 * tested in one direction only, because the replacement character does not tell what it replaced.
 * The ANSI calls are also checked for their size queries and for what they leave in a buffer that
 * is too small.
 */
#include <gtest/gtest.h>
#include <vector>
#include "hostString.h"
#include "hostCodePage.h"
#include "hostError.h"

struct StringCase {
  const char *name;
  const char *utf8;
  std::vector<char16_t> utf16;
};

// From hostStringCases.py.
static const StringCase validCases[] = {
    {"ascii", "\x54\x65\x73\x71\x75\x61\x6E", {0x0054, 0x0065, 0x0073, 0x0071, 0x0075, 0x0061, 0x006E}},
    {"latin", "\x47\x72\xC3\xBC\xC3\x9F\x65", {0x0047, 0x0072, 0x00FC, 0x00DF, 0x0065}},
    {"three bytes", "\xE2\x82\xAC\xE4\xB8\xAD", {0x20AC, 0x4E2D}},
    {"surrogate pair", "\x61\xF0\x9F\x98\x80\x62", {0x0061, 0xD83D, 0xDE00, 0x0062}},
    {"highest", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
};

// A cut-off but so far valid sequence becomes one replacement: E2 82 gives a single FFFD. Bytes
// that can never start or continue a sequence get one each, so ED A0 80 gives three. A following
// ASCII byte is kept, as 78 after F0 9F 98.
static const StringCase malformedCases[] = {
    {"lone continuation", "\x61\x80\x62", {0x0061, 0xFFFD, 0x0062}},
    {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
    {"surrogate encoded", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
    {"truncated", "\xE2\x82", {0xFFFD}},
    {"truncated then ascii", "\xF0\x9F\x98\x78", {0xFFFD, 0x0078}},
    {"above the range", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    {"invalid lead", "\xFF\x7A", {0xFFFD, 0x007A}},
};

TEST(HostString, Utf8AndUtf16BothWays) {
  for (const StringCase &c : validCases) {
    std::u16string wide(c.utf16.begin(), c.utf16.end());
    EXPECT_EQ(utf8ToWide(c.utf8), wide) << c.name;
    EXPECT_EQ(wideToUtf8(wide.c_str()), c.utf8) << c.name;
    // Counts 16-bit units, not characters: the surrogate pair case has three characters but length
    // 4.
    EXPECT_EQ(wideLength(wide.c_str()), wide.size()) << c.name;
  }
  for (const StringCase &c : malformedCases)
    EXPECT_EQ(utf8ToWide(c.utf8), std::u16string(c.utf16.begin(), c.utf16.end())) << c.name;
}

TEST(HostString, UnpairedSurrogatesBecomeReplacements) {
  // U+FFFD is EF BF BD in UTF-8.
  struct Case {
    std::vector<char16_t> wide;
    const char *utf8;
  };
  // In the last case an A separates the two halves, so they do not form a pair. The literals are
  // split before "A" because it would otherwise be read as another hex digit of the escape.
  static const Case cases[] = {
      {{0xD800}, "\xEF\xBF\xBD"},
      {{0xDC00, 0x41}, "\xEF\xBF\xBD" "A"},
      {{0xD83D, 0x41, 0xDE00}, "\xEF\xBF\xBD" "A" "\xEF\xBF\xBD"},
  };
  for (const Case &c : cases) EXPECT_EQ(wideToUtf8(c.wide.data(), c.wide.size()), c.utf8);
}

// The ANSI code page is ISO 8859-1: code points below 256 are their byte,
// others the default character; an output that does not fit is not written.
TEST(HostString, AnsiCodePageAllOrNothing) {
  const WCHAR wide[] = {u'a', 0xE9, 0x20AC, u'z'};
  char out[8] = "xxxxxxx";
  BOOL usedDefault = FALSE;
  // With output size 0 the call only answers the size needed, here one byte for each of the four
  // units.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 4, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 4, out, 4, nullptr, &usedDefault), 4);
  EXPECT_EQ(std::string(out, 4), "a\xE9?z");
  EXPECT_TRUE(usedDefault);
  memcpy(out, "xxxxxxx", 8);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 4, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(out), "xxxxxxx");
  // The nines are markers: the fourth must survive a conversion of three bytes, and the first a
  // call that fails for lack of room.
  WCHAR back[4] = {9, 9, 9, 9};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xE9\xFF", 3, back, 3), 3);
  EXPECT_EQ(back[1], 0xE9);
  EXPECT_EQ(back[2], 0xFF);
  EXPECT_EQ(back[3], 9);
  back[0] = 9;
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, back, 2), 0);
  EXPECT_EQ(back[0], 9);
  // Length -1 means up to and including the terminator, hence 4 for "abc".
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", 3, back, 3), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}
