// Splitting the command line into words.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ntcmdline.h"

static std::u16string words(int n, const std::u16string &last) {
  std::u16string text = u"tesquan";
  for (int i = 1; i < n - 1; i++) text += u" w";
  return text + u" " + last;
}

TEST(CommandLine, Splitting) {
  struct Case {
    std::u16string text;
    int count;
    std::vector<std::u16string> words;   // checked when count is 0 to 10
  } cases[] = {
    {u"", 0, {}},
    {u"a 'b c' \"d e\"", 3, {u"a", u"b c", u"d e"}},
    {u"ab'cd ef", 2, {u"ab'cd", u"ef"}},               // a quote inside a plain word is ordinary
    {u"''abc' d", 2, {u"'abc", u"d"}},                 // no empty word from two quotes
    {u"a ''", 2, {u"a", u"'"}},
    {u"  a   b  ", 2, {u"a", u"b"}},
    {u"a\tb c", 2, {u"a\tb", u"c"}},                   // tabs are ordinary characters
    {u"'abc'def", 2, {u"abc", u"def"}},                // a closing quote then a character starts a word
    {u"\"unterminated", 1, {u"unterminated"}},
    {u"\"a'b\" 'c\"d'", 2, {u"a'b", u"c\"d"}},
    {u"'", 1, {u""}},
    {u"-m1 4m -=x.im", 3, {u"-m1", u"4m", u"-=x.im"}},
    {words(63, u"w "), 63, {}},                          // 63 words and a trailing blank
    {words(64, u"w"), 64, {}},                           // a 64th word of one character at the end
    {words(64, u"ww"), -1, {}},
    {words(64, u"w "), -1, {}},
    {words(65, u"w"), -1, {}},
    {words(64, u"'w"), 64, {}},
  };
  for (Case &c : cases) {
    std::u16string copy = c.text;
    int n = ntSplitCommandText(copy.data());
    EXPECT_EQ(c.count, n) << wideToUtf8(c.text.c_str());
    if (n == c.count && n >= 0 && !c.words.empty()) {
      ASSERT_EQ((size_t)n, c.words.size());
      for (int i = 0; i < n; i++) EXPECT_EQ(c.words[i], std::u16string(ntArgv[i])) << wideToUtf8(c.text.c_str());
    }
    if (n >= 0) {
      EXPECT_EQ(n, ntArgc);
      EXPECT_EQ(nullptr, ntArgv[n]);
    }
  }
}
