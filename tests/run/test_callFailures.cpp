// Failures of C calls on the engine, one row of the CallFailures program
// each: what reaches the image (the error's index in the error array and
// its detail), the engine's reports on standard error, and a fault that is
// not caught, whose dump names the method that made the call.  Each row
// runs in a folder of its own, where the engine writes "stack.txt".
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "engineRun.h"
#include "tqtest.h"

namespace {

struct FailureRow {
  const char *row;
  int status;
  const char *out;
  const char *err;   // a text standard error holds, or ""
  std::vector<std::string> dump;   // texts "stack.txt" holds; none: the run leaves no dump
};

const FailureRow failureRows[] = {
    // The report goes to the message box (standard error) and to the console.
    {"uninitialized", 0, "Tesquan\nError: Attempted external call prior to initialization\nerror 24\n",
     "Attempted external call prior to initialization"},
    {"short", 0, "error 3\n", ""},
    {"sixteen", 0, "error 12\n", ""},
    // Error 17 carries {code, address}: an access violation in the callee.
    {"fault", 0, "true\n", ""},
    // With catchExternalCallErrors off the fault goes on to the process's
    // handler: the process dies by SIGSEGV.
    // The crash path logs the event (its data begin with the code 0xC0000005)
    // and dumps to "stack.txt" in the working folder: the exception and the
    // active process's frames, down from the method that made the call.
    {"uncaught", 128 + 11, "calling\n", "data 05 00 00 c0",
     {"Unhandled exception 0xc0000005 at ", "(activeProcess)", "\tuncaught\n"}},
    // -37 with errno negated, with the Windows number of errno (13, access
    // denied: 5) when the callee set no last error; -73 with the value.
    {"codes", 0, "error 9 detail -2\nerror 9 detail 5\nerror 18 detail -7\n", ""},
    {"immutable", 0, "0\nerror 23 detail 1\n", ""},
    {"unlinked", 0, "linked before the first call false\n8\nlinked after it true\n9\n", ""},
    // The receiver's class's entry (id32) is called, not the named i32_c;
    // with no entry for it, the unlinked-call message links i32_c (5 - 1)
    // and the table's other function is not called.
    {"perClass", 0,
     "the entry of the receiver's class answers 5\nid32 ran 1, still unlinked true\n"
     "no entry: the unlinked-call message links and answers 4\nid32 ran 0, linked true\n",
     ""},
    {"stale", 0, "came back with 5\nstale frame answers the message true\n", ""},
    {"interrupt", 0, "the woken process ran first\ncame back with 5\nthen the caller\n", ""},
    {"comUninitialized", 0, "Tesquan\nError: Attempted COM call prior to initialization\nerror 24\n",
     "Attempted COM call prior to initialization"},
};

void PrintTo(const FailureRow &r, std::ostream *os) { *os << r.row; }

class CallFailures : public testing::TestWithParam<FailureRow> {};

TEST_P(CallFailures, ReachTheImage) {
  const FailureRow &r = GetParam();
  std::string folder = runScratchPath(r.row);
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0) << folder;
  EngineRun run = runOnEngine("", tqBuildPath("images/CallFailures.im"), "CallFailures",
                              {r.row, tqBuildPath("clib/libtqcallees.so")}, 60, folder);
  EXPECT_EQ(statusAndOutput(r.status, r.out), statusAndOutput(run.status, run.out)) << run.command << "\n"
                                                                                   << lastLines(run.err, 8);
  EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
  std::ifstream file(folder + "/stack.txt");
  EXPECT_EQ(file.is_open(), !r.dump.empty());
  std::stringstream dump;
  dump << file.rdbuf();
  for (const std::string &text : r.dump) EXPECT_NE(dump.str().find(text), std::string::npos) << text << "\n" << dump.str();
}

INSTANTIATE_TEST_SUITE_P(Engine, CallFailures, testing::ValuesIn(failureRows),
                         [](const testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.row); });

}  // namespace
