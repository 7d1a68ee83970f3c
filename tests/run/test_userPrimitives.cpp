// User primitives on the test engine (build/tests/tesquan_userprims, the
// engine with the module of tests/userprim), in every run variant: the
// UserPrims program's output must equal tests/images/UserPrims.out.  Its
// rows cover both families of the interface, the checking failures and
// their hook, registration limits, an interrupt posted from a pthread, and
// the C primitives of libtqupcallees called through 375 and 394.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engineRun.h"
#include "tqtest.h"

namespace {

class UserPrimitives : public testing::TestWithParam<RunVariant> {};

TEST_P(UserPrimitives, SameOutputAsExpected) {
  const RunVariant &v = GetParam();
  std::ifstream in(tqSourcePath("tests/images/UserPrims.out"), std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  ASSERT_FALSE(expected.str().empty());
  std::string image = tqBuildPath("images/UserPrims" + std::string(v.imageSuffix) + ".im");
  EngineRun r = runOnEngine(v.engineOptions, image, "UserPrims", {tqBuildPath("clib/libtqupcallees.so")}, 120,
                            "tests/tesquan_userprims");
  EXPECT_EQ(statusAndOutput(0, expected.str()), statusAndOutput(r.status, r.out))
      << r.command << "\n" << lastLines(r.err, 8);
}

INSTANTIATE_TEST_SUITE_P(Engine, UserPrimitives, testing::ValuesIn(runVariants),
                         [](const testing::TestParamInfo<RunVariant> &info) { return std::string(info.param.name); });

}  // namespace
