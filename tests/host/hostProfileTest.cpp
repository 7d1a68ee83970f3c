/*
 * Checks profile lookups against an INI file that the first test writes to a temporary path and
 * names through WININI before it reads any key. The other tests cover a path with no file behind
 * it, where the caller's defaults come back, and the choice of file from three environment
 * variables.
 */
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include "hostProfile.h"
#include "tqtest.h"

// mkstemp overwrites the X's in place, so the template sits in a writable string. The file stays
// on disk until the caller unlinks the returned path.
static std::string writeProfile(const char *text) {
  std::string nameText = tqTempPath("hostprofile-XXXXXX");
  char *name = &nameText[0];
  int fd = mkstemp(name);
  // The stream takes over fd, so the one fclose flushes the text and closes the descriptor too.
  FILE *f = fdopen(fd, "w");
  fputs(text, f);
  fclose(f);
  return name;
}

// The Name literal is split after \x9F because a hex escape would otherwise take the following e
// as another digit. Late stands only under the second heading, so finding it means reading on past
// [other].
static const char profileText[] =
    "; engine settings\n"
    "[Tesquan]\n"
    "Console=1\n"
    "  PriorityClass = 128  \n"
    "Negative=-12\n"
    "Trailing=42abc\n"
    "Word=abc\n"
    "Hex=0x1F\n"
    "Quoted=\"  spaced  \"\n"
    "Empty=\n"
    "Name=Gr\xC3\xBC\xC3\x9F" "e\r\n"
    "Console=2\n"
    "[other]\n"
    "Console=9\n"
    "[TESQUAN]\n"
    "Late=5\n";

TEST(HostProfile, KeysWithoutCase) {
  std::string path = writeProfile(profileText);
  EnvSetting env("WININI", path.c_str());
  struct IntCase {
    const char16_t *section, *key;
    int defaultValue;
    UINT expected;
  };
  static const IntCase ints[] = {
      {u"Tesquan", u"Console", 0, 1},          // the first of two equal keys
      {u"tesquan", u"CONSOLE", 0, 1},
      {u"Tesquan", u"PriorityClass", 0, 128},
      {u"Tesquan", u"Negative", 0, (UINT)-12},
      {u"Tesquan", u"Trailing", 0, 42},
      {u"Tesquan", u"Word", 7, 0},             // present but not a number
      {u"Tesquan", u"Hex", 0, 31},
      {u"Tesquan", u"Missing", 7, 7},
      {u"Nowhere", u"Console", 3, 3},
      {u"other", u"Console", 0, 9},
      {u"Tesquan", u"Late", 0, 5},             // a section given twice
  };
  for (const IntCase &c : ints)
    EXPECT_EQ(GetProfileIntW(c.section, c.key, c.defaultValue), c.expected) << wideToUtf8(c.key);
  struct StringCase {
    const char16_t *key, *defaultValue;
    DWORD size;
    const char16_t *expected;
  };
  // size counts the terminator: 3 leaves room for "ab" and the null, and the call returns 2.
  static const StringCase strings[] = {
      {u"Word", u"x", 260, u"abc"},
      {u"Quoted", u"x", 260, u"  spaced  "},
      {u"Empty", u"x", 260, u""},
      {u"Name", u"x", 260, u"Gr\u00FC\u00DFe"},
      {u"Missing", u"fallback", 260, u"fallback"},
      {u"Word", u"x", 3, u"ab"},  // cut to the buffer
      {u"Missing", nullptr, 260, u""},
  };
  for (const StringCase &c : strings) {
    WCHAR buffer[260];
    DWORD n = GetProfileStringW(u"TESQUAN", c.key, c.defaultValue, buffer, c.size);
    EXPECT_EQ(std::u16string(buffer), std::u16string(c.expected)) << wideToUtf8(c.key);
    EXPECT_EQ(n, wideLength(c.expected));
  }
  // A null key lists the section's keys, each terminated.
  WCHAR list[260];
  DWORD n = GetProfileStringW(u"other", nullptr, u"", list, 260);
  EXPECT_EQ(n, 8u);
  // "Console" and its null make the 8 characters counted; the ninth compared is the extra null
  // that ends the list.
  EXPECT_EQ(std::u16string(list, n + 1), std::u16string(u"Console\0\0", 9));
  unlink(path.c_str());
}

TEST(HostProfile, MissingFileGivesDefaults) {
  EnvSetting env("WININI", tqTempPath("hostprofile-does-not-exist/win.ini").c_str());
  EXPECT_EQ(GetProfileIntW(u"Tesquan", u"Console", 4), 4u);
  WCHAR buffer[16];
  EXPECT_EQ(GetProfileStringW(u"Tesquan", u"Console", u"none", buffer, 16), 4u);
  EXPECT_EQ(std::u16string(buffer), u"none");
}

TEST(HostProfile, WhichFileIsRead) {
  struct Case {
    const char *wininiValue, *xdg, *home, *expected;
  };
  // WININI wins, then XDG_CONFIG_HOME, then .config under HOME; an empty value is passed over just
  // like an absent one.
  static const Case cases[] = {
      {"/etc/x.ini", "/cfg", "/home/u", "/etc/x.ini"},
      {nullptr, "/cfg", "/home/u", "/cfg/win.ini"},
      {"", "/cfg", "/home/u", "/cfg/win.ini"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/win.ini"},
      {nullptr, "", "/home/u", "/home/u/.config/win.ini"},
  };
  for (const Case &c : cases) {
    EnvSetting a("WININI", c.wininiValue), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(hostProfilePath(), c.expected);
  }
}
