// A fixed sample of the image fuzz (tools/fuzz.sh runs the rest), and the
// committed corpus of damaged images, each refused with its report and
// exit status.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "fzRun.h"
#include "loadFiles.h"
#include "tqtest.h"

namespace {

FzTools fuzzTools(const std::string &name) {
  FzTools t;
  t.engine = tqBuildPath("tesquan");
  t.kit = tqBuildPath("imagekit");
  t.library = tqSourcePath("lib");
  t.work = loadTempPath(name);
  t.timeoutSeconds = 20;
  t.jobs = 4;
  return t;
}

}  // namespace

// Every seventh header-word case (each value, word and layout comes up) and
// the cases of one stretch of seed 1 that stop at the loader or the kit:
// header bits and words, cuts, damaged and deeply nested sources.  None
// ends in a signal or a hang; every refusal has its report.
TEST(Fuzz, Sample) {
  FzTools t = fuzzTools("fuzz");
  FzBases bases;
  std::string error;
  ASSERT_TRUE(fzBuildBases(t, tqSlurp(tqSourcePath("tools/imagefuzz/Fuzzed.som")), bases, error)) << error;
  std::vector<uint32_t> indexes;
  for (uint32_t i = 0; i < fzHeaderCaseCount(); i += 7) indexes.push_back(i);
  for (uint32_t i = fzHeaderCaseCount(); i < fzHeaderCaseCount() + 400; i++)
    if (!fzReachesProgram(fzMakeCase(bases, 1, i).damage)) indexes.push_back(i);
  uint32_t count = 0;
  fzRunCases(t, bases, 1, indexes, [&](const FzCase &c, const FzOutcome &o) {
    count++;
    std::string what = "case " + std::to_string(c.index) + " (" + (c.isSource ? "source" : fzLayoutNames[c.layout]) +
                       "): " + c.what + ": " + fzKindNames[o.kind] + ": " + o.report;
    EXPECT_FALSE(fzIsFailure(o.kind)) << what;
    EXPECT_NE(FzNoPosition, o.kind) << what;
    if (o.kind == FzRefused) EXPECT_NE("(no report)", o.report) << what;
  });
  EXPECT_EQ(indexes.size(), count);
  system(("rm -rf " + t.work).c_str());
}

// tests/load/corpus: damaged images the fuzz found, each listed in
// expected.txt with the exit status and the report it must end with
// (status 0 and no report: the program runs to its end).
TEST(Fuzz, Corpus) {
  FzTools t = fuzzTools("corpus");
  std::ifstream list(tqSourcePath("tests/load/corpus/expected.txt"));
  ASSERT_TRUE(list.good());
  std::string line;
  int n = 0;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string file, report;
    int status = -1;
    in >> file >> status;
    std::getline(in >> std::ws, report);
    FzOutcome o = fzRunImage(t, tqSourcePath("tests/load/corpus/" + file));
    EXPECT_EQ(status ? FzRefused : FzRan, o.kind) << file << ": " << fzKindNames[o.kind] << ": " << o.report;
    EXPECT_EQ(status, o.status) << file;
    EXPECT_EQ(report, o.report) << file;
    n++;
  }
  EXPECT_GE(n, 20);
  system(("rm -rf " + t.work).c_str());
}
