// The programs of tests/images on the engine, in every run variant: the
// standard output must equal NAME.out beside the program and the exit
// status the table's, and both must equal what the reference interpreter
// gives for the same program.  The images are the fixtures CMake builds
// (build/images/NAME.im and NAME.new.im).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>

#include "engineRun.h"
#include "tqtest.h"

namespace {

struct ImageProgram {
  const char *name;
  std::vector<std::string> args = {};
  int status = 0;
  const char *engineOptions = "";   // before the variant's
  bool referenceRuns = true;
  std::vector<std::string> referenceArgs = {};   // a smaller run for the reference, when not empty
  std::optional<int> referenceStatus = {};      // the code the reference reports, when not the status
};

const ImageProgram imagePrograms[] = {
    {"Hello"},
    {"Fib"},
    {"Hanoi"},
    {"Sieve"},
    {"Closures"},
    {"Strings"},
    // The process status is the quit code's low 8 bits, 9 for a code that
    // is not 0 but whose low bits are; the reference reports the code itself.
    {"Quit", {"3"}, 3},
    {"Quit", {"256"}, 9, "", true, {}, 256},
    {"Quit", {"-1"}, 255, "", true, {}, -1},
    {"Arguments", {"41", "two words", "-x"}},
    {"Returns"},
    // The reference interpreter stops at a return to a home that has
    // returned, instead of sending cannotReturn:.
    {"Escaped", {}, 0, "", false},
    {"EscapedDefault", {}, 1, "", false},
    {"NotUnderstood"},
    {"NotBoolean"},
    // The reference interpreter has no code cache.
    {"CodeCachePrims", {}, 0, "", false},
    {"InlineLevel", {}, 0, "", false},
    {"FlushMethod", {}, 0, "", false},
    {"Profile", {}, 0, "", false},
    {"SuperChain"},
    {"Poly"},
    {"IntLimits"},
    {"Factorial"},
    {"DoublePrint"},
    {"DoubleOps"},
    {"Sequences", {}, 1},
    // A report with the standard channels unset ends with its status.
    {"UnsetChannels", {}, 1},
    {"PingPong"},
    // The reference interpreter recurses on the C stack of its process
    // and keeps every object: it runs these smaller.
    {"DeepRecursion", {}, 0, "", true, {"10000"}},
    {"Churn", {}, 0, "", true, {"200000"}},
    {"ManyMethods", {}, 0, "-m5 1m"},
    // Contexts spilled from the stack resume in code a small, verified cache translated again
    // (gen_deep_chain.py); the chain is too deep for the reference interpreter's C stack.
    {"DeepChain", {}, 0, "-m5 100000 -o 0x200000000", false},
    // Literals of translated code exchanged by become; the reference interpreter has no become.
    {"BecomeLiterals", {}, 0, "", false},
    // The reference interpreter has no byte, field and stream primitives.
    {"Templates", {}, 0, "", false},
    // Subscripts at the edges of eden, large, fixed and pointer bodies (gen_subscripts.py); the
    // reference interpreter has no byte primitives.
    {"Subscripts", {}, 0, "", false},
    // A class made weak at run time: new: is its handler's; the reference interpreter has no scavenge.
    {"WeakClasses", {}, 0, "", false},
    // Weak objects and ephemerons queued for finalization (the reference interpreter has no scavenge).
    {"Finalization", {}, 0, "", false},
    // Loops' listings: each frame home loaded at most once per iteration (the reference has no listings).
    {"LoopLoads", {}, 0, "", false},
    // More blocks than their nMethod tables have buckets, evaluated in turn (gen_many_blocks.py).
    {"ManyBlocks"},
    // A zero divisor: the library reports the fault and ends with status 1.
    {"DivideByZero", {"quotient"}, 1},
    {"DivideByZero", {"remainder"}, 1},
    // SmallInteger primitives through real sends at the limits, by every argument kind (gen_template_edges.py).
    {"TemplateEdges"},
    // Option 0x10: every primitive method calls its handler, none runs a template.
    {"NoTemplates", {}, 0, "-o 0x10", false},
    // Random SmallInteger methods between scavenges (gen_random_programs.py).
    {"RandomInts"},
    // Float templates of the old mode must not run on after a switch.
    {"IEEESwitch", {}, 0, "", false},
    {"DoubleIEEE", {}, 0, "", false},
    // Double intermediates kept out of objects between operations.
    {"DoubleChains", {}, 0, "", false},
    // Inline SmallInteger code met by other values (gen_joined_operands.py).
    {"JoinedOperands"},
    // Operations straight on a sum's result, which they take untested (gen_sum_chains.py).
    {"SumChains"},
    // Random Double methods between scavenges (gen_random_doubles.py).
    {"RandomDoubles"},
    // Double products waiting below a send that scavenges (gen_expected.py).
    {"KeptDoubles"},
    // Double results taken straight by the next operation or store, whose sends answer other kinds (gen_expected.py).
    {"TakenDoubles"},
    // Double temporaries kept out of objects across loops' back jumps (gen_expected.py).
    {"DoubleLoops"},
    // The reference interpreter has no timer to preempt with.
    {"DoubleLoopsPreempted", {}, 0, "", false},
    // Same-temporary Double sites and and:/or: tests fed by slow comparisons (gen_double_joins.py).
    {"DoubleJoins"},
    // C calls: the reference interpreter has no C; the test library's path is the argument.
    {"CallC", {tqBuildPath("clib/libtqcallees.so")}, 0, "", false},
    {"Callbacks", {tqBuildPath("clib/libtqcallees.so")}, 0, "", false},
    {"Com", {tqBuildPath("clib/libtqcallees.so")}, 0, "", false},
    // C primitives through 375 and 394 that use the interface the engine exports.
    {"UserLibrary", {tqBuildPath("clib/libtqupcallees.so")}, 0, "", false},
    {"Threaded", {tqBuildPath("clib/libtqcallees.so")}, 0, "", false},
    {"Foreign", {tqBuildPath("clib/libtqcallees.so")}, 0, "", false},
    // The eden limit moved by primitive 308: the reference interpreter has no eden.
    {"EdenLimit", {}, 0, "", false},
    // One-bit BitBlt: the reference interpreter has no Forms.
    {"BitBlt", {}, 0, "", false},
};

void PrintTo(const ImageProgram &p, std::ostream *os) { *os << p.name; }

// NAME.som, or the class files of the folder NAME.
std::vector<std::string> programFiles(const std::string &name) {
  std::string folder = tqSourcePath("tests/images/" + name);
  std::vector<std::string> files;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 4 && f.substr(f.size() - 4) == ".som") files.push_back(folder + "/" + f);
    }
    closedir(d);
    return files;
  }
  return {folder + ".som"};
}

std::string testName(const testing::TestParamInfo<ImageProgram> &info) {
  std::string n = info.param.name;
  for (std::string a : info.param.args) {
    // A path (the test library) is named by its file name.
    if (a[0] == '/') a = a.substr(a.rfind('/') + 1);
    n += "_";
    for (char c : a) n += isalnum((unsigned char)c) ? c : c == '-' ? 'm' : '_';
  }
  return n;
}

class ImagePrograms : public testing::TestWithParam<ImageProgram> {};

TEST_P(ImagePrograms, SameOutputAndStatus) {
  const ImageProgram &p = GetParam();
  std::string expected = tqSlurp(tqSourcePath("tests/images/" + std::string(p.name) + ".out"));
  ASSERT_FALSE(expected.empty()) << p.name << ".out";
  RunResult reference;
  // Under a sanitizer only the engine runs: the reference interpreter
  // switches its processes' stacks with ucontext, which no sanitizer follows.
#ifdef TQ_SANITIZED
  const bool referenceRuns = false;
#else
  const bool referenceRuns = p.referenceRuns;
#endif
  bool sameRun = referenceRuns && p.referenceArgs.empty();
  if (referenceRuns) {
    reference = runOnReference(programFiles(p.name), p.name, p.referenceArgs.empty() ? p.args : p.referenceArgs,
                               300000000);
    EXPECT_EQ(statusAndOutput(p.referenceStatus.value_or(p.status), expected),
              statusAndOutput(reference.status, reference.out))
        << "reference interpreter: " << reference.fault << "\n" << lastLines(reference.err, 8);
  }
  for (const RunVariant &v : runVariants) {
    std::string image = tqBuildPath("images/" + std::string(p.name) + v.imageSuffix + ".im");
    std::string options = std::string(p.engineOptions) + (*p.engineOptions && *v.engineOptions ? " " : "") +
                          v.engineOptions;
    EngineRun r = runOnEngine(options, image, p.name, p.args, 120);
    const char *againstReference = !sameRun                 ? ""
                                   : reference.out == r.out ? " (the reference interpreter's output is the same)"
                                                            : " (the reference interpreter's output differs)";
    EXPECT_EQ(statusAndOutput(p.status, expected), statusAndOutput(r.status, r.out))
        << v.name << againstReference << "\n" << r.command << "\n" << lastLines(r.err, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, ImagePrograms, testing::ValuesIn(imagePrograms), testName);

} // namespace
