// Long runs on the engine with the class library's memory policy: the
// low-space watcher collects and grows old space, and the allocation
// methods make room before they give up.  Each case runs build/tesquan as
// a child with a time limit and an empty profile, and reads its peak
// resident size from the kernel's accounting of the child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tqtest.h"

namespace {

struct MeasuredRun {
  int status;          // exit status, or 128 + signal
  std::string out, err;
  long peakKilobytes;  // the largest resident size of the child and what it ran
};

std::string scratch(const std::string &name) { return tqTempPath("tq_memory_") + std::to_string(getpid()) + "_" + name; }

// Runs a shell command line; wait4 reports the peak resident size of the
// shell and of every process it waited for.
MeasuredRun runMeasured(const std::string &command) {
  std::string outName = scratch("out"), errName = scratch("err");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
    _exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  wait4(pid, &raw, 0, &usage);
  MeasuredRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = tqSlurp(outName);
  r.err = tqSlurp(errName);
  r.peakKilobytes = usage.ru_maxrss;
  unlink(outName.c_str());
  unlink(errName.c_str());
  return r;
}

// The image of LongRun.som with the class library and an empty profile,
// made once and removed when the test program ends.
struct Scratch {
  std::string image = scratch("LongRun.im"), profile = scratch("empty.ini");
  Scratch() {
    std::string kit = tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " +
                      tqSourcePath("tests/memory/LongRun.som");
    EXPECT_EQ(0, tqRun(kit).status) << kit;
    std::ofstream(profile).close();
  }
  ~Scratch() {
    unlink(image.c_str());
    unlink(profile.c_str());
  }
};

Scratch &scratchFiles() {
  static Scratch files;
  return files;
}

// The engine with its command line; shellPrefix runs first (a resource limit).
MeasuredRun runEngine(const std::string &commandLine, const std::string &shellPrefix = "") {
  return runMeasured(shellPrefix + "cd " + tqTempDir() + " && WININI=" + scratchFiles().profile + " exec timeout -s KILL 300 " +
                     tqBuildPath("tesquan") + " " + commandLine);
}

MeasuredRun runLongRun(const std::string &engineOptions, const std::string &arguments,
                       const std::string &shellPrefix = "") {
  return runEngine(engineOptions + " " + scratchFiles().image + " LongRun " + arguments, shellPrefix);
}

// Allocations that do not fit where they are first tried still succeed:
// with the default options, and with the smallest old-space headroom, where
// the primitive fails first and the library's failure code makes room.
TEST(LongRun, AllocationsThatDoNotFitSucceed) {
  const struct {
    const char *title;
    std::string options, arguments, out;
  } cases[] = {
      {"Array new: 1000000", "", "array 1000000", "1000000\n7\nnil\n"},
      {"Array new: 1000000, small headroom", "-m6 100000", "array 1000000", "1000000\n7\nnil\n"},
      {"a 4 MB String", "", "string 4194304", "4194304\n"},
      {"a 4 MB String, small headroom", "-m6 100000", "string 4194304", "4194304\n"},
      {"a copy of a 4 MB Array, small headroom", "-m6 100000", "copy 1000000", "1000000\n"},
  };
  for (const auto &c : cases) {
    MeasuredRun r = runLongRun(c.options, c.arguments);
    EXPECT_EQ(0, r.status) << c.title << "\n" << r.err;
    EXPECT_EQ(c.out, r.out) << c.title << "\n" << r.err;
  }
}

// 10 million small objects through a survivor ring of 20000: thousands of
// scavenges tenure most of them, the watcher collects old space again and
// again, and the footprint stays small.
TEST(LongRun, ChurnHoldsASteadyFootprint) {
  MeasuredRun r = runLongRun("", "churn 10000000");
  EXPECT_EQ(0, r.status) << r.err;
  // Python: sum(range(10000000 - 20000 + 1, 10000000 + 1))
  EXPECT_EQ("199800010000\ntrue\n", r.out) << r.err;
  EXPECT_LT(r.peakKilobytes, 64 * 1024);
}

// Every activation of a 100000-deep recursion is live at its bottom: the
// contexts fill old space far beyond its headroom.
TEST(LongRun, DeepRecursion) {
  MeasuredRun r = runLongRun("", "recurse 100000");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("100000\n", r.out) << r.err;
}

// The image started from a snapshot keeps the policy: the watcher
// registers its Semaphore again, so that image churns as well.
TEST(LongRun, SnapshotKeepsThePolicy) {
  std::string snapshot = scratch("snapshot.im");
  // Python: sum(range(3000000 - 20000 + 1, 3000000 + 1))
  const std::string out = "59800010000\ntrue\n";
  MeasuredRun first = runLongRun("", "snapshot 3000000 " + snapshot);
  EXPECT_EQ(0, first.status) << first.err;
  EXPECT_EQ(out, first.out) << first.err;
  MeasuredRun again = runEngine(snapshot);
  unlink(snapshot.c_str());
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(out, again.out) << again.err;
}

// A request beyond what the process may map fails with the library's
// report naming it, and the error's exit status.
TEST(LongRun, RequestBeyondTheProcessFailsClearly) {
  MeasuredRun r = runLongRun("", "array 268435455", "ulimit -v 1000000 && ");
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, (r.out + r.err).find("Not enough memory for Array new: 268435455")) << r.out << r.err;
}

}  // namespace
