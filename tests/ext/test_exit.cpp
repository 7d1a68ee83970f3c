// The exit: status rule, order of the shut-down steps, the thread they are told of.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include "exError.h"
#include "exExit.h"
#include "exOption.h"
#include "tqoptions.h"
#include "tqchild.h"

// Ends a child process in each of several ways and compares its status and the shut-down steps it
// printed. The status is the low byte of the code, with 9 in place of a zero byte unless the whole
// code is 0: 257 gives 1 and 256 gives 9. The step tests first install handlers that print their
// number and thread, so the order can be read from the output.
TEST(Exit, StatusRule) {
  struct {
    int code, status;
  } cases[] = {
    {0, 0}, {3, 3}, {7, 7}, {255, 255}, {256, 9}, {512, 9}, {-1, 255}, {-256, 9},
    {0x1407, 7}, {0x1207, 7}, {0x8400, 9}, {0x8406, 6}, {0x22400, 9}, {0x18100, 9}, {257, 1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.status, exitStatus(c.code)) << c.code;
    TqChildResult r = tqRunChild([&] { ntExit(c.code); });
    EXPECT_EQ(c.status, r.status) << c.code;
  }
}

static void recordStep(int step, bool onEngineThread) {
  printf("%d%s ", step, onEngineThread ? "e" : "o");
}

// Makes a separate function for each number, since a handler receives just the thread flag and
// cannot ask which step it is.
template <int N> static void step(bool onEngineThread) { recordStep(N, onEngineThread); }

static void installRecordingSteps() {
  exitStepInstall(ExitStepDump, step<0>);
  exitStepInstall(ExitStepProfile, step<1>);
  exitStepInstall(ExitStepAlarmPause, step<2>);
  exitStepInstall(ExitStepGraphics, step<3>);
  exitStepInstall(ExitStepSockets, step<4>);
  exitStepInstall(ExitStepHandles, step<5>);
  exitStepInstall(ExitStepAlarmShutdown, step<6>);
  exitStepInstall(ExitStepInputMethod, step<7>);
}

static void *exitFromThread(void *) { vmExit(3); }

// The low byte 5 becomes the status, which tells this exit from the vmExit(1) that was under way.
static void fatalInStep(bool) { reportError("step failed", 0x2405, nullptr, 0); }

TEST(Exit, StepsInOrderAndTheirThread) {
  struct Case {
    const char *title;
    std::function<void()> run;
    int status;
    std::string steps;
  } cases[] = {
    {"vmExit", [] { vmExit(5); }, 5, "1e 2e 3e 4e 5e 6e 7e "},
    {"vmExit with -xq", [] { dumpOnExit = true; vmExit(256); }, 9, "0e 1e 2e 3e 4e 5e 6e 7e "},
    {"ntExit", [] { ntExit(2); }, 2, "4e 5e 6e 7e "},
    {"fatal report", [] { reportError("bad", 0x8406, nullptr, 0); }, 6, "1e 2e 3e 4e 5e 6e 7e "},
    {"other thread", [] {
       pthread_t t;
       pthread_create(&t, nullptr, exitFromThread, nullptr);
       pthread_join(t, nullptr);
     }, 3, "1o 2o 3o 4o 5o 6o 7o "},
    // A step whose failure is fatal ends the process at once, with its own code.
    {"fatal inside a step", [] { exitStepInstall(ExitStepHandles, fatalInStep); vmExit(1); }, 5, "1e 2e 3e 4e "},
  };
  for (Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      // Marks the child's main thread as the engine's, so the pthread case prints o.
      exitSetEngineThread();
      installRecordingSteps();
      // Unbuffered, so the steps are kept even if the process ends without flushing.
      setvbuf(stdout, nullptr, _IONBF, 0);
      c.run();
    });
    EXPECT_EQ(c.status, r.status) << c.title;
    EXPECT_NE(std::string::npos, r.out.find(c.steps)) << c.title << ": " << r.out;
    if (c.steps[0] != '0') {
      EXPECT_EQ(std::string::npos, r.out.find("0e ")) << c.title;
    }
  }
}
