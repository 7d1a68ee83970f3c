/*
 * Checks how a list of words becomes one wide command line and which words are refused. Two tests
 * feed tables straight to hostJoinCommandLine. The last one starts this same program again, with
 * an environment variable that lets PrintOwnCommandLine print what GetCommandLineW gives, so the
 * way from process arguments to command line is covered too. Without that variable the printing
 * test skips.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include "hostSystem.h"
#include "tqtest.h"

TEST(HostCommandLine, WordsAreRejoined) {
  struct Case {
    std::vector<const char *> words;
    const char16_t *expected;
  };
  // A word is wrapped when it holds a space or begins with a quote; a tab does not count. Double
  // quotes wrap it unless it holds one itself, and then single quotes do.
  static const Case cases[] = {
      {{"tesquan"}, u"tesquan"},
      {{"tesquan", "-m1", "4m", "app.im"}, u"tesquan -m1 4m app.im"},
      {{"/opt/my app/tesquan", "x"}, u"\"/opt/my app/tesquan\" x"},
      {{"e", "say \"hi\" now"}, u"e 'say \"hi\" now'"},
      {{"e", "it's here"}, u"e \"it's here\""},
      {{"e", "'quoted"}, u"e \"'quoted\""},        // a leading quote would open a quoted token
      {{"e", "\"x"}, u"e '\"x'"},
      {{"e", "mid'quote", "a\"b"}, u"e mid'quote a\"b"},  // quotes inside a word are ordinary
      {{"e", "tab\there"}, u"e tab\there"},
      {{"e", " lead", "trail "}, u"e \" lead\" \"trail \""},
      {{"e", "caf\xC3\xA9 au lait"}, u"e \"caf\u00E9 au lait\""},
      {{}, u""},
  };
  for (const Case &c : cases) {
    std::string problem;
    LPWSTR line = hostJoinCommandLine((int)c.words.size(), c.words.data(), &problem);
    ASSERT_NE(line, nullptr) << problem;
    EXPECT_EQ(std::u16string(line), std::u16string(c.expected));
    // The joined line belongs to the caller and is released with free.
    free(line);
  }
}

TEST(HostCommandLine, WordsThatCannotBeCarriedAreRefused) {
  struct Case {
    std::vector<const char *> words;
    const char *problem;
  };
  // The last two words need wrapping but hold both quote marks, so neither mark can enclose them.
  static const Case cases[] = {
      {{"e", ""}, "empty word"},
      {{"e", "a b", ""}, "empty word"},
      {{"e", "it's \"so\""}, "both kinds of quote"},
      {{"e", "'a\"b"}, "both kinds of quote"},
  };
  for (const Case &c : cases) {
    std::string problem;
    EXPECT_EQ(hostJoinCommandLine((int)c.words.size(), c.words.data(), &problem), nullptr);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// Runs in a child started by the tests below: prints the command line.
TEST(HostCommandLine, PrintOwnCommandLine) {
  if (!getenv("TQ_PRINT_COMMAND_LINE")) GTEST_SKIP() << "runs only as a child";
  printf("<%s>\n", wideToUtf8(GetCommandLineW()).c_str());
}

static std::string selfPath() {
  char buffer[4096];
  // readlink adds no terminator, so the length comes from its result; on failure the path is
  // empty.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? (size_t)n : 0);
}

TEST(HostCommandLine, FromTheProcessWords) {
  std::string self = selfPath();
  std::string run = "TQ_PRINT_COMMAND_LINE=1 " + self + " --gtest_filter=HostCommandLine.PrintOwnCommandLine";
  TqRunResult r = tqRun(run + " 'two words' \"it's\" plain");
  ASSERT_EQ(r.status, 0) << r.err;
  // The shell has removed the quotes typed above, so those seen here were added by the join.
  std::string expected = "<" + self + " --gtest_filter=HostCommandLine.PrintOwnCommandLine \"two words\" it's plain>";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  struct Refusal {
    const char *arguments;
    const char *message;
  };
  static const Refusal refusals[] = {
      {" ''", "an empty word cannot be passed to the engine"},
      {" 'a \"b\" '\"'c'\"", "both kinds of quote"},
  };
  for (const Refusal &f : refusals) {
    r = tqRun(run + f.arguments);
    EXPECT_EQ(r.status, 7) << f.arguments;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    // The child ended before the printing test could write its opening bracket.
    EXPECT_EQ(r.out.find("<"), std::string::npos);
  }
}
