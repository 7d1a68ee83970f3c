// User primitives on the test engine (build/tests/tesquan_userprims, the
// engine with the module of tests/userprim), in every run variant: the
// outputs of UserPrims and UserLibrary must equal their .out files.
// UserPrims' rows cover both families of the interface, the checking
// failures and their hook, registration limits and an interrupt posted
// from a pthread; UserLibrary's, C primitives of libtqupcallees through
// 375 and 394.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engineRun.h"
#include "tqtest.h"

namespace {

struct Program {
  const char *name;
  std::vector<std::string> args;
};
const Program programs[] = {
    {"UserPrims", {}},
    // The library's functions use the interface the test engine exports too.
    {"UserLibrary", {tqBuildPath("clib/libtqupcallees.so")}},
};

class UserPrimitives : public testing::TestWithParam<RunVariant> {};

TEST_P(UserPrimitives, SameOutputAsExpected) {
  const RunVariant &v = GetParam();
  for (const Program &p : programs) {
    std::ifstream in(tqSourcePath("tests/images/" + std::string(p.name) + ".out"), std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    ASSERT_FALSE(expected.str().empty()) << p.name;
    std::string image = tqBuildPath("images/" + std::string(p.name) + v.imageSuffix + ".im");
    EngineRun r = runOnEngine(v.engineOptions, image, p.name, p.args, 120, "", "tests/tesquan_userprims");
    EXPECT_EQ(statusAndOutput(0, expected.str()), statusAndOutput(r.status, r.out))
        << r.command << "\n" << lastLines(r.err, 8);
  }
}

// An engine built with a module enters through the console entry: reports
// go to standard output, not to a message box on standard error.
TEST(UserPrimitiveEngine, ReportsOnTheConsole) {
  EngineRun r = runOnEngine("", "/nonexistent/none.im", "None", {}, 60, "", "tests/tesquan_userprims");
  EXPECT_EQ(7, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Error: Can't open /nonexistent/none.im")) << r.out;
  EXPECT_EQ(std::string::npos, r.err.find("Cancel to debug")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Engine, UserPrimitives, testing::ValuesIn(runVariants),
                         [](const testing::TestParamInfo<RunVariant> &info) { return std::string(info.param.name); });

}  // namespace
