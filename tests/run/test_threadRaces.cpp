// The threaded and foreign C-call programs under valgrind's race detector
// (DRD): the engine thread, the pool's workers and the library's own
// pthread share the records, the blocks and the tables; no access may
// conflict.  The output must still be the program's.  DRD's own check at
// exit fails on this engine's unmapping, so its exit status is not read.
#include <gtest/gtest.h>

#include <fstream>

#include "engineRun.h"
#include "tqtest.h"

namespace {

struct RaceRun {
  const char *name;
  const char *arg;        // "light": a smaller run, its expected output some lines of NAME.out
  int first, lines;       // from line `first` (0-based), `lines` of them (0: all)
};

void PrintTo(const RaceRun &r, std::ostream *os) { *os << r.name; }

class ThreadRaces : public testing::TestWithParam<RaceRun> {};

TEST_P(ThreadRaces, NoConflictingAccess) {
#ifdef TQ_SANITIZED
  GTEST_SKIP() << "a sanitized engine does not run under valgrind";
#endif
  if (tqRun("command -v valgrind").status != 0) GTEST_SKIP() << "valgrind is not installed";
  const RaceRun &run = GetParam();
  std::string name = run.name;
  std::ifstream in(tqSourcePath("tests/images/" + name + ".out"));
  std::string expected, line;
  for (int i = 0; (run.lines == 0 || i < run.first + run.lines) && std::getline(in, line); i++)
    if (i >= run.first) expected += line + "\n";
  // Fair scheduling: under valgrind's default lock a thread that spins (the
  // counting process) can keep the C-call threads from running for minutes.
  TqRunResult r = tqRun("WININI=/dev/null timeout -k 5 240 valgrind --tool=drd --fair-sched=yes " +
                        tqBuildPath("tesquan") + " " + tqBuildPath("images/" + name + ".im") + " " + name + " " +
                        tqBuildPath("clib/libtqcallees.so") + " " + run.arg);
  EXPECT_EQ(expected, r.out);
  EXPECT_EQ(r.err.find("Conflicting"), std::string::npos) << lastLines(r.err, 40);
}

// The foreign program leaves out its 32 threads (its first and last lines),
// which take minutes under DRD.
const RaceRun raceRuns[] = {{"Threaded", "", 0, 0}, {"Foreign", "light", 1, 4}};

INSTANTIATE_TEST_SUITE_P(Engine, ThreadRaces, testing::ValuesIn(raceRuns),
                         [](const testing::TestParamInfo<RaceRun> &info) { return std::string(info.param.name); });

}  // namespace
