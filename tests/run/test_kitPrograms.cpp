// The programs of the kit's compile-and-run test on the engine: each gives
// the output and exit status that the test expects of the reference
// interpreter, in every run variant.  Memory's gcStats line is the one the
// reference fakes: there only the shape of the numbers is compared.
#include <gtest/gtest.h>

#include "engineRun.h"

namespace {

bool countsVary(const std::string &name) { return name == "Memory"; }

class KitPrograms : public testing::TestWithParam<RunVariant> {};

TEST_P(KitPrograms, SameOutputAndStatus) {
  const RunVariant &v = GetParam();
  for (const KitProgram &p : kitPrograms()) {
    std::string source = writeProgramSource(p.name, p.source);
    std::string image = runScratchPath(std::string(p.name) + ".im");
    std::string fault = buildProgramImage({source}, v.kitOptions, image);
    EXPECT_EQ("", fault) << p.name;
    if (!fault.empty()) continue;
    EngineRun r = runOnEngine(v.engineOptions, image, p.name, p.args, 60);
    std::string out = countsVary(p.name) ? digitShape(r.out) : r.out;
    std::string expected = countsVary(p.name) ? digitShape(p.out) : p.out;
    EXPECT_EQ(statusAndOutput(p.status, expected), statusAndOutput(r.status, out))
        << p.name << " (" << v.name << ")\n" << r.command << "\n" << lastLines(r.err, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, KitPrograms, testing::ValuesIn(runVariants),
                         [](const testing::TestParamInfo<RunVariant> &info) { return std::string(info.param.name); });

} // namespace
