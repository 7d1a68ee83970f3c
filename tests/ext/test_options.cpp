// Engine options: numeric syntax, every option's effect, ranges and errors.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "exOption.h"
#include "ntconsole.h"
#include "tqoptions.h"
#include "tqchild.h"

// Feeds the option parser one option at a time, with the argument that would follow it, and checks
// the globals it sets and how many arguments it used. The table of valid options runs in this
// process and resets the globals before each row, since a setting would otherwise carry over.
// Cases that can end the process or reopen its streams run in a child, whose status and output are
// compared. The included tables of numbers and ranges use the structs declared here, so these have
// to come before the include.
struct NumberCase {
  const char16_t *text;
  bool ok;
  bool tooLarge;   // the magnitude needs more than 64 bits
  uint64_t value;
};
// For an accepted value the test reads expected; for a refused one it reads message, the text
// between "Fatal error: " and the line end.
struct RangeCase {
  const char16_t *option;
  const char16_t *value;
  bool ok;
  uint64_t expected;
  const char *message;
};
#include "option_values.inc"
#include "tqtest.h"

static std::string narrow(const char16_t *s) { return wideToUtf8(s); }

TEST(OptionNumber, SyntaxAndValues) {
  for (const NumberCase &c : numberCases) {
    // A start value that would show up in the comparison if the parser reported success without
    // storing a result.
    uint64_t value = 12345;
    bool tooLarge = false;
    bool ok = parseOptionNumber(c.text, &value, &tooLarge);
    EXPECT_EQ(c.ok, ok) << narrow(c.text);
    if (c.ok && ok) {
      EXPECT_EQ(c.tooLarge, tooLarge) << narrow(c.text);
      // A number past 64 bits can still be well formed, but then there is no value to compare.
      if (!c.tooLarge) {
        EXPECT_EQ(c.value, value) << narrow(c.text);
      }
    }
  }
}

// Names not listed end at the nmethod zone, as x and z should. A new sized option in the range
// table needs its own line here, or it would be compared with the wrong variable.
static uint64_t variableOf(const std::u16string &option) {
  if (option == u"m1") return edenSize;
  if (option == u"m2") return survivorSize;
  if (option == u"m3") return largeSpaceSize;
  if (option == u"m4") return stackSpaceSize;
  if (option == u"m5") return codeCacheSize;
  if (option == u"m6") return oldSpaceHeadroom;
  if (option == u"m7") return fixedSpaceSize;
  if (option == u"h") return heapExcessSize;
  return nmethodZoneSize;
}

// Every sized option at its minimum, maximum, maximum + 1 and beyond; values
// out of range are fatal with status 7 and print every number whole.
TEST(OptionRange, MinimumMaximumAndBeyond) {
  for (const RangeCase &c : rangeCases) {
    std::u16string option = c.option;
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      int used = parseEngineOption(option.c_str(), c.value);
      // The value is a separate argument, so exactly one must be used. Exit code 1 keeps a wrong
      // result apart from the 7 of a refused value.
      if (used != 1 || variableOf(option) != c.expected) _exit(1);
    });
    std::string what = narrow(c.option) + " " + narrow(c.value);
    if (c.ok) {
      EXPECT_EQ(0, r.status) << what << r.err;
    } else {
      EXPECT_EQ(7, r.status) << what;
      EXPECT_NE(std::string::npos, r.err.find(std::string("Fatal error: ") + c.message + "\n")) << what << r.err;
    }
  }
}

// Selects which variable holds() compares for a row. With NoCheck the number of used arguments is
// all that is tested.
enum Check { NoCheck, Eden, HeapExcess, ZoneSize, DebugBits, LoadPolicy, BitmapPath, SoundPath, NoHerald,
             Ieee, Version, Dump, Image };

struct OptionCase {
  const char16_t *text;
  const char16_t *next;
  // How many arguments after the option were taken: 1 for "h" followed by "100", 0 for "h100",
  // which carries its value and leaves the "9" behind it alone.
  int used;
  Check check;
  uint64_t number;          // expected value of a numeric check
  const char16_t *wide;     // expected text of a text check
};

// Number suffixes scale the value: "40k" is 40 * 1024 = 40960, "4m" is 4 << 20, and "40s" is 1
// shifted left by 40. The m options take their value from the next argument even when more text is
// attached, so "m18m" with "4m" sets eden to 4 << 20. The x and l options prefer attached text:
// "lpromote" leaves "demote" unused. A q right after x asks for the exit dump instead of a zone
// size.
static const OptionCase optionCases[] = {
  {u"m1", u"65536", 1, Eden, 65536, nullptr},
  {u"M1", u"40k", 1, Eden, 40960, nullptr},        // upper case m is the same option
  {u"m18m", u"4m", 1, Eden, 4 << 20, nullptr},     // characters after the digit are ignored
  {u"h", u"100", 1, HeapExcess, 100, nullptr},
  {u"h100", u"9", 0, HeapExcess, 100, nullptr},
  {u"H0x10", nullptr, 0, HeapExcess, 16, nullptr},
  {u"x4m", nullptr, 0, ZoneSize, 4 << 20, nullptr},
  {u"x", u"8k", 1, ZoneSize, 8192, nullptr},
  {u"z", u"1024", 1, ZoneSize, 1024, nullptr},
  {u"Z2k", nullptr, 0, ZoneSize, 2048, nullptr},
  {u"xq", u"5", 0, Dump, 1, nullptr},
  {u"xqz", nullptr, 0, Dump, 1, nullptr},
  {u"X", u"0", 1, ZoneSize, 0, nullptr},
  {u"o", u"-1", 1, DebugBits, UINT64_MAX, nullptr}, // every debugging bit
  {u"o0x10", nullptr, 0, DebugBits, 0x10, nullptr},
  {u"O", u"0x8000000000000000", 1, DebugBits, 0x8000000000000000ULL, nullptr},
  {u"o40s", nullptr, 0, DebugBits, 1ULL << 40, nullptr},
  {u"lpromote", u"demote", 0, LoadPolicy, 0, u"promote"},
  {u"l", u"demote", 1, LoadPolicy, 0, u"demote"},
  {u"Lnormal", nullptr, 0, LoadPolicy, 0, u"normal"},
  {u"logo", u"/tmp/a.bmp", 1, BitmapPath, 0, u"/tmp/a.bmp"},
  {u"LOGO", u"b.bmp", 1, BitmapPath, 0, u"b.bmp"},
  {u"sound", u"/tmp/s.wav", 1, SoundPath, 0, u"/tmp/s.wav"},
  {u"sOUND", u"t.wav", 1, SoundPath, 0, u"t.wav"},
  {u"nosound", u"x", 0, SoundPath, 0, u""},
  {u"noherald", nullptr, 0, NoHerald, 0, nullptr},
  {u"NOLOGO", nullptr, 0, NoHerald, 0, nullptr},
  {u"ieeefp", nullptr, 0, Ieee, 1, nullptr},
  {u"IEEEFP", nullptr, 0, Ieee, 1, nullptr},
  {u"v", u"x", 0, Version, 1, nullptr},
  {u"verbose", nullptr, 0, Version, 1, nullptr},    // the rest of a v option is ignored
  {u"walltime", u"x", 0, NoCheck, 0, nullptr},
  {u"=", u"a.im", 1, Image, 0, u"a.im"},
  {u"=b.im", u"c.im", 0, Image, 0, u"b.im"},
};

static bool holds(const OptionCase &c) {
  // A row without text compares against an empty string, and a null pointer is kept out of the
  // string constructor.
  std::u16string expected = c.wide ? c.wide : u"";
  switch (c.check) {
  case NoCheck: return true;
  case Eden: return edenSize == c.number;
  case HeapExcess: return heapExcessSize == c.number;
  // An x option must not also switch on the exit dump; the Dump check tests the reverse, that "xq"
  // leaves the zone size at 0.
  case ZoneSize: return nmethodZoneSize == c.number && !dumpOnExit;
  case DebugBits: return engineDebugOptions == c.number;
  // The pointer is tested first, because comparing a string with a null pointer is undefined.
  case LoadPolicy: return loadPolicyText && expected == loadPolicyText;
  case BitmapPath: return expected == heraldBitmapPath;
  case SoundPath: return expected == heraldSoundPath;
  case NoHerald: return !heraldEnabled;
  case Ieee: return IEEEFloatingPointPrimitives;
  case Version: return printVersionOnly;
  case Dump: return dumpOnExit && nmethodZoneSize == 0;
  case Image: return imageName && expected == imageName;
  }
  return false;
}

TEST(Option, EveryOptionAndWhatItUses) {
  for (const OptionCase &c : optionCases) {
    resetEngineOptions();
    // Gives the sound path a value beforehand, so that "nosound" has something to clear; with an
    // empty path its row would pass even if the option did nothing.
    std::u16string beside = u"herald.wav";
    beside.copy(heraldSoundPath, beside.size());
    heraldSoundPath[beside.size()] = 0;
    std::string what = narrow(c.text) + (c.next ? " " + narrow(c.next) : "");
    EXPECT_EQ(c.used, parseEngineOption(c.text, c.next)) << what;
    EXPECT_TRUE(holds(c)) << what;
  }
}

// -console opens the console without entering console mode and takes no
// argument; reopening the streams on the console leaves no file behind.
TEST(Option, ConsoleOpensTheConsole) {
  for (const char16_t *text : {u"console", u"CONSOLE", u"cOnSoLe"}) {
    std::string dirText = tqTempPath("tqconsole-XXXXXX");
    char *dir = &dirText[0];
    ASSERT_NE(nullptr, mkdtemp(dir));
    TqChildResult r = tqRunChild([&] {
      // A stream reopened on the name CON could create an ordinary file of that name here, so the
      // child works in a new directory where such a file is easy to find.
      if (chdir(dir) != 0) _exit(3);
      resetEngineOptions();
      int used = parseEngineOption(text, u"next");
      printf("%d %d %d", used, consoleOpen, consoleMode);
    });
    struct stat s;
    // Remembered before the clean-up, which removes the file in either case so that rmdir can
    // succeed.
    bool leftFile = stat((std::string(dir) + "/CON").c_str(), &s) == 0;
    unlink((std::string(dir) + "/CON").c_str());
    rmdir(dir);
    EXPECT_EQ(0, r.status) << narrow(text);
    // The blank line of 80 spaces comes from opening the console. After it, "0 1 0" says no
    // argument used, console open, console mode off.
    EXPECT_EQ(std::string(80, ' ') + "\n0 1 0", r.out) << narrow(text);
    EXPECT_FALSE(leftFile) << narrow(text);
  }
}

TEST(Option, DebugBitsAreOredIn) {
  resetEngineOptions();
  parseEngineOption(u"o", u"0x10");
  // The second value joins the first: 0x10 | 0x10000 = 0x10010. An assignment would leave 0x10000.
  parseEngineOption(u"o0x10000", nullptr);
  EXPECT_EQ(0x10010u, engineDebugOptions);
}

struct ErrorCase {
  const char16_t *text;
  const char16_t *next;
  const char *message;
};

// The large values are chosen so that arithmetic wrapping at 64 bits would accept them.
// 18014398509482084 is 2^54 + 100, so with the k suffix it is 2^64 + 102400 and would wrap to
// 102400, inside the eden range. Likewise 0x10000000000000000 is 2^64 and would wrap to 0, which
// is valid for o. "xQ" shows that the q of the exit dump is case sensitive: a capital Q is read as
// a zone size and reported under the name z.
static const ErrorCase errorCases[] = {
  {u"S", u"x", "No such option 'S'"},
  {u"W", nullptr, "No such option 'W'"},
  {u"q", nullptr, "No such option 'q'"},
  {u"console2", nullptr, "No such option 'c'"},
  {u"c", nullptr, "No such option 'c'"},
  {u"ieee", nullptr, "No such option 'i'"},
  {u"m8", u"1", "No such option 'm'"},
  {u"M", u"1", "No such option 'M'"},
  {u"nothing", nullptr, "No such option 'n'"},
  {u"wall", nullptr, "No such option 'w'"},
  {u"sounds", u"a", "No such option 's'"},
  {u"m1", nullptr, "Missing argument to -m1"},
  {u"m9", nullptr, "Missing argument to -m9"},
  {u"h", nullptr, "Missing argument to -h"},
  {u"o", nullptr, "Missing argument to -o"},
  {u"l", nullptr, "Missing argument to -l"},
  {u"logo", nullptr, "Missing argument to -logo"},
  {u"sound", nullptr, "Missing argument to -sound"},
  {u"x", nullptr, "Missing argument to -x"},
  {u"=", nullptr, "Missing argument to -="},
  {u"xQ", nullptr, "Option 'z' (size of nmethod zone) badly formed option value 'Q'."},
  {u"m1", u"08", "Option 'm1' (eden space size) badly formed option value '08'."},
  {u"o", u"12q", "Option 'o' (options) badly formed option value '12q'."},
  {u"h", u"-", "Option 'h' (excess mbytes in heap) badly formed option value '-'."},
  {u"m2", u"-1", "Can't set option 'm2' (survivor space size) to -1, should be between 5000 and 134217728."},
  {u"m1", u"18014398509482084k",
   "Can't set option 'm1' (eden space size) to 18014398509482084k, should be between 20000 and 268435456."},
  {u"o", u"0x10000000000000000",
   "Can't set option 'o' (options) to 0x10000000000000000, should be between 0 and 18446744073709551615."},
};

// Option errors are fatal (status 7), shown with the usage lines.
TEST(Option, ErrorsAreFatalWithUsage) {
  for (const ErrorCase &c : errorCases) {
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      parseEngineOption(c.text, c.next);
    });
    std::string what = narrow(c.text);
    EXPECT_EQ(7, r.status) << what;
    EXPECT_NE(std::string::npos, r.err.find(std::string("Fatal error: ") + c.message + "\n")) << what << r.err;
    // The search starts after the program name, which this test does not set.
    EXPECT_NE(std::string::npos, r.err.find("[engine options] -=imagefile.im [image options]")) << what;
  }
}

TEST(Option, SecondImageNameIsFatal) {
  TqChildResult r = tqRunChild([] {
    resetEngineOptions();
    parseEngineOption(u"=", u"a.im");
    // Uses the attached form after the separate one, so both have to notice that a name is already
    // set.
    parseEngineOption(u"=b.im", nullptr);
  });
  EXPECT_EQ(7, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Fatal error: Image filename already specified.\n")) << r.err;
}

// A long value is cut at the message buffer's size, never overflowing it.
TEST(Option, LongValueTextIsCut) {
  std::u16string value(1000, u'9');
  // The q makes the number malformed, which leads to this message and not to the range error of
  // the next test.
  value += u"q";
  TqChildResult r = tqRunChild([&] {
    resetEngineOptions();
    parseEngineOption(u"o", value.c_str());
  });
  EXPECT_EQ(7, r.status);
  std::string head = "Fatal error: Option 'o' (options) badly formed option value '";
  size_t at = r.err.find(head);
  ASSERT_NE(std::string::npos, at) << r.err;
  size_t lineEnd = r.err.find('\n', at);
  // 13 is the length of "Fatal error: ". The cut also removes the closing quote and full stop, but
  // the report still ends the line, so the line end can be used to measure.
  EXPECT_EQ(259u, lineEnd - at - 13);  // the message: 259 characters and the terminator
}

// A value past 64 bits is out of range however long it is: its text is
// shown up to 64 characters, and the range after it.
TEST(Option, LongValuePastSixtyFourBitsIsOutOfRange) {
  // Digits alone are well formed at this length, so the range error is expected. The text is
  // shortened before the message is put together; otherwise the range after it would be cut off.
  std::u16string value(100000, u'9');
  TqChildResult r = tqRunChild([&] {
    resetEngineOptions();
    parseEngineOption(u"o", value.c_str());
  });
  EXPECT_EQ(7, r.status);
  std::string expected = "Fatal error: Can't set option 'o' (options) to " + std::string(64, '9') +
                         "..., should be between 0 and 18446744073709551615.\n";
  EXPECT_NE(std::string::npos, r.err.find(expected)) << r.err;
}

TEST(Option, HelpExitsWithStatusZero) {
  TqChildResult r = tqRunChild([] {
    resetEngineOptions();
    parseEngineOption(u"?", nullptr);
  });
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Virtual Machine Options:")) << r.err;
  // Help is shown with its own text and is not an error, so the offer to debug must be absent.
  EXPECT_EQ(std::string::npos, r.err.find("Cancel to debug")) << r.err;
}
