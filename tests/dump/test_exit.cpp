// The dumps of the engine exit with option -xq (the quit primitive and the
// fatal reports alike) and of the stop for a missing badBytecodeAt:.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "dumpWorld.h"
#include "exOption.h"
#include "tqchild.h"
#include "tqtest.h"
#include "hostThread.h"
#include "vmDump.h"
#include "vmFatal.h"
#include "vmGlueRoutines.h"

namespace {

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace

// build/tesquan -xq on a program whose first process exits while two
// others wait: the dump follows the program's output and lists all three.
TEST(ExitDumps, EngineWithDumpOnExit) {
  ChildFolder folder;
  EngineRun e = runDumpProgram(folder, "Processes", "-xq");
  const TqRunResult &r = e.run;
  const std::string &dump = e.dump;
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("forked two\n", r.out);
  EXPECT_NE(std::string::npos, dump.find("\n\nDump on vmExit:\n\nprocess 0x")) << dump;
  // The library's own processes are listed too.
  EXPECT_LE(3u, count(dump, "\nprocess 0x")) << dump;
  EXPECT_EQ(1u, count(dump, " (activeProcess) priority: 4\n")) << dump;
  EXPECT_EQ(2u, count(dump, " priority: 4\n")) << dump;
  EXPECT_EQ(1u, count(dump, " priority: 3\n")) << dump;
  EXPECT_EQ(1u, count(dump, "\nMemory manager:\n")) << dump;
}

// Fatal reports exit through the same steps: their texts, status 9, and
// with -xq the dump.
TEST(ExitDumps, FatalReports) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  struct Case {
    const char *title;
    std::function<void()> report;
    const char *text;
  } cases[] = {
      {"allocation failure", [] { mmAllocationFailure("hybrid frame", "vmFrame.cpp", 40); },
       "Allocation failure for hybrid frame"},
      {"internal error", [] { mmInternalError("vmFrame.cpp", 12); }, "in file vmFrame.cpp, line 12"},
  };
  for (Case &c : cases)
    for (bool dump : {false, true}) {
      ChildFolder folder;
      WorldChild e = runWorldChild(folder, [&](DumpScene &) {
        dumpOnExit = dump;
        c.report();
      });
      EXPECT_EQ(9, e.child.status) << c.title;
      EXPECT_NE(std::string::npos, (e.child.out + e.child.err).find(c.text)) << c.title;
      EXPECT_EQ(dump, e.dump.find("\nDump on vmExit:\n\nprocess 0x") != std::string::npos) << c.title << "\n" << e.dump;
    }
}

namespace {

DWORD reportInternalError(void *) { mmInternalError("ntalarm.cpp", 3); }

}  // namespace

// With -xq a fatal report on another thread dumps in the form of other
// threads: no processes (the engine thread may be running them), the thread named.
TEST(ExitDumps, FatalReportOnAnotherThread) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  ChildFolder folder;
  WorldChild e = runWorldChild(folder, [](DumpScene &) {
    dumpOnExit = true;
    WaitForSingleObject(CreateThread(nullptr, 0, reportInternalError, nullptr, 0, nullptr), INFINITE);
  });
  EXPECT_EQ(9, e.child.status);
  EXPECT_NE(std::string::npos, e.dump.find("2000\n\nDump on vmExit:\non thread ")) << e.dump;
  EXPECT_NE(std::string::npos, e.dump.find(", not the engine thread\n\nOldSpace:\n")) << e.dump;
  EXPECT_EQ(std::string::npos, e.dump.find("process 0x")) << e.dump;
}

// Without a badBytecodeAt: selector the engine appends a brief dump of
// every process headed by the bytecode's index, then stops.
TEST(ExitDumps, MissingBadBytecodeSelector) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  ChildFolder folder;
  WorldChild e = runWorldChild(folder, [](DumpScene &) { nsBadBytecode(7); });
  EXPECT_EQ(9, e.child.status);
  EXPECT_NE(std::string::npos, e.child.err.find("Bad bytecode (no badBytecodeAt: selector)")) << e.child.err;
  EXPECT_NE(std::string::npos, e.dump.find("2000\n\nbadBytecodeAt: 7\n\nprocess 0x")) << e.dump;
  EXPECT_NE(std::string::npos, e.dump.find("\nframe 0x")) << e.dump;
  EXPECT_EQ(std::string::npos, e.dump.find(">Frame at")) << e.dump;
}
