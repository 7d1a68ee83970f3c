// Closures that are not what a block's code reads, one row of the
// ClosureLayouts program each: the value primitives refuse a receiver of
// another class (before, the block ran on it and read its copied values
// past the object), and a block whose closure's copied values were replaced
// by a store (nil, a SmallInteger, an Array too short, a String) reports
// the instruction that reads them as a bad bytecode (before: SIGSEGV, a
// fatal report or values read past the object).
#include <gtest/gtest.h>

#include "engineRun.h"
#include "tqtest.h"

namespace {

struct LayoutRow {
  const char *row;
  int status;
  const char *out;
  const char *err;   // a text standard error holds, or ""
};

const char *const badCopied = "Bad bytecode 1 in a block of ClosureLayouts.\n";

const LayoutRow layoutRows[] = {
    {"fake", 0, "value refused: error 4\nvalue: refused: error 4\nvalueWithArguments: refused: error 4\n42\n6\n", ""},
    {"smallInteger", 1, "42\n", badCopied},
    {"nil", 1, "42\n", badCopied},
    {"short", 1, "42\n", badCopied},
    {"bytes", 1, "42\n", badCopied},
};

void PrintTo(const LayoutRow &r, std::ostream *os) { *os << r.row; }

class ClosureLayouts : public testing::TestWithParam<LayoutRow> {};

TEST_P(ClosureLayouts, ReadNothingPastTheClosure) {
  const LayoutRow &r = GetParam();
  EngineRun run = runOnEngine("", tqBuildPath("images/ClosureLayouts.im"), "ClosureLayouts", {r.row}, 60);
  EXPECT_EQ(statusAndOutput(r.status, r.out), statusAndOutput(run.status, run.out)) << run.command << "\n"
                                                                                   << lastLines(run.err, 8);
  EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Engine, ClosureLayouts, testing::ValuesIn(layoutRows),
                         [](const testing::TestParamInfo<LayoutRow> &info) { return std::string(info.param.row); });

}  // namespace
