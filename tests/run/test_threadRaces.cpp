// The threaded and foreign C-call programs under valgrind's race detector
// (DRD): the engine thread, the pool's workers and the library's own
// pthread share the records, the blocks and the tables; no access may
// conflict.  The output must still be the program's.  DRD's own check at
// exit fails on this engine's unmapping, so its exit status is not read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engineRun.h"
#include "tqtest.h"

namespace {

class ThreadRaces : public testing::TestWithParam<const char *> {};

TEST_P(ThreadRaces, NoConflictingAccess) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "a sanitized engine does not run under valgrind";
#endif
  if (tqRun("command -v valgrind").status != 0) GTEST_SKIP() << "valgrind is not installed";
  std::string name = GetParam();
  std::ifstream in(tqSourcePath("tests/images/" + name + ".out"));
  std::stringstream expected;
  expected << in.rdbuf();
  TqRunResult r = tqRun("WININI=/dev/null timeout -k 5 240 valgrind --tool=drd " + tqBuildPath("tesquan") + " " +
                        tqBuildPath("images/" + name + ".im") + " " + name + " " +
                        tqBuildPath("clib/libtqcallees.so"));
  EXPECT_EQ(expected.str(), r.out);
  EXPECT_EQ(r.err.find("Conflicting"), std::string::npos) << lastLines(r.err, 40);
}

INSTANTIATE_TEST_SUITE_P(Engine, ThreadRaces, testing::Values("Threaded", "Foreign"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
