// Images whose processes all wait: the engine sleeps in its idle wait and
// wakes for due timers and for a peer that connects, and a message from C
// while it idles runs in the pump process; and a profiled image
// whose translated code fills its stack pages.  The engine runs as a child
// with a time limit and an empty profile (win.ini).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "exExit.h"
#include "hostMessage.h"
#include "hostThread.h"
#include "mmVerify.h"
#include "ntalarm.h"
#include "ntstart.h"
#include "nttime.h"
#include "tqchild.h"
#include "tqtest.h"
#include "nmCache.h"
#include "tProfile.h"

namespace {

std::string tempPath(const std::string &name) { return "/tmp/tqidle-" + std::to_string(getpid()) + "-" + name; }

// An image of the programs in tests/idle with the class library.
std::string buildImage(const std::string &name, const std::vector<std::string> &programs) {
  std::string image = tempPath(name + ".im"), sources;
  for (const std::string &p : programs) sources += " " + tqSourcePath("tests/idle/" + p + ".som");
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + sources);
  EXPECT_EQ(k.status, 0) << k.out << k.err;
  return image;
}

std::string emptyProfile() {
  std::string ini = tempPath("win.ini");
  FILE *f = fopen(ini.c_str(), "w");
  fclose(f);
  return ini;
}

TqRunResult runEngine(const std::string &image, const std::string &arguments) {
  return tqRun("WININI=" + emptyProfile() + " timeout 20 " + tqBuildPath("tesquan") + " " + image + " " + arguments);
}

// The engine's start-up in this (child) process, with the image, its class
// and the program's argument when one is given.
void startInProcess(const std::string &image, const char *className, const char *argument = nullptr) {
  setenv("WININI", emptyProfile().c_str(), 1);
  static std::u16string words[4];
  words[0] = u"tesquan";
  words[1] = utf8ToWide(image.c_str());
  words[2] = utf8ToWide(className);
  words[3] = utf8ToWide(argument ? argument : "");
  static WCHAR *argv[5] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
  ntStartConsole(argument ? 4 : 3, argv);
}

}  // namespace

TEST(IdleImages, ProcessesWaitingOnTimersPrintInOrder) {
  std::string image = buildImage("timers", {"Timers"});
  TqRunResult r = runEngine(image, "Timers");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "20\n40\n60\ndone\n");
  unlink(image.c_str());
}

namespace {
// Each blocking idle wait: how it ended and whether the armed due time had
// (within a millisecond) come.
void reportWait(DWORD result) {
  bool armed = controlState(threadControl[AlarmDelay].request) == ThreadRun;
  uint64_t due = __atomic_load_n(&alarmState.dueTime, __ATOMIC_SEQ_CST);
  fprintf(stderr, "idle wait %u due %d\n", (unsigned)result, armed && ntMicrosecondClock() + 1000 >= due);
}
}  // namespace

TEST(IdleImages, TheIdleWaitReturnsOnlyForDueTimers) {
  std::string image = buildImage("timers", {"Timers"});
  TqChildResult r = tqRunChild([&] {
    alarm(20);
    ntWaitForEventHook = reportWait;
    startInProcess(image, "Timers");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "20\n40\n60\ndone\n");
  int waits = 0, forDueTimers = 0;
  size_t at = 0;
  unsigned result;
  int due;
  while ((at = r.err.find("idle wait ", at)) != std::string::npos) {
    if (sscanf(r.err.c_str() + at, "idle wait %u due %d", &result, &due) == 2) {
      waits++;
      forDueTimers += due && (result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT);
    }
    at++;
  }
  // On a loaded machine a timer can fall due before the engine idles, so
  // not every timer has a wait of its own; but some wait must happen.
  EXPECT_GE(waits, 1) << r.err;
  EXPECT_EQ(forDueTimers, waits) << r.err;
  unlink(image.c_str());
}

TEST(IdleImages, AnAcceptWakesWhenAPeerConnects) {
  std::string image = buildImage("accept", {"Accept", "SocketChannel"});
  // A free port, found by binding to port 0.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, (sockaddr *)&address, sizeof address), 0);
  ASSERT_EQ(getsockname(probe, (sockaddr *)&address, &length), 0);
  close(probe);
  int port = ntohs(address.sin_port);
  TqRunResult r;
  std::thread engine([&] { r = runEngine(image, "Accept " + std::to_string(port)); });
  bool connected = false;
  for (int i = 0; i < 1000 && !connected; i++) {
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    connected = connect(peer, (sockaddr *)&address, sizeof address) == 0;
    close(peer);
    if (!connected) usleep(10000);
  }
  engine.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "accepted\n");
  unlink(image.c_str());
}

namespace {
// Whether the code profile counted samples in the code cache's blocks.
bool samplesInBlocks() {
  const TProfileRange &z = tProfile.zone;
  if (!z.counters) return false;
  for (uint32_t a = nmZone.bottom; a < nmZone.free; a += 4)
    if (z.counters[(a - z.start) / 4]) return true;
  return false;
}

void verifyAtExit(bool onEngineThread) {
  fprintf(stderr, "heap %s, samples of translated code %d\n", verifyHeap() ? "verified" : "broken", samplesInBlocks());
}
}  // namespace

// The profile signal arrives 1000 times a second of the engine thread's
// time while translated code runs on nearly full 4 KiB stack pages (the
// program profiles itself, which counts its samples in the blocks): its
// handler runs on the signal stack and leaves frames, heap and answer alone.
// 31980000 is the program's sum, by Python.
TEST(Profile, TranslatedCodeOnNearlyFullPages) {
  std::string image = buildImage("deep", {"Deep"});
  TqChildResult r = tqRunChild([&] {
    alarm(20);
    ntTimeInitialize();
    ntProfileSetRange(0, 0);
    ntProfileStart();
    exitStepInstall(ExitStepInputMethod, verifyAtExit);
    startInProcess(image, "Deep");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "31980000\n");
  EXPECT_NE(r.err.find("heap verified, samples of translated code 1"), std::string::npos) << r.err;
  unlink(image.c_str());
}

namespace {
// The first idle wait that ends leaves a message in the engine thread's
// queue: the pump that follows raises a callback event.
void postAfterTheFirstWait(DWORD) {
  static bool posted;
  if (!posted) posted = PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
}
}  // namespace

// A message from C while the engine idles: with a process waiting on the
// pump Semaphore the handler runs in that (the highest-priority) waiter,
// which then waits there again, other waiters still behind it (the program
// ends only when both are woken), and is woken by a later signal with the
// Semaphore as its answer; without one the message answers its default and
// nothing runs.
TEST(IdleImages, ACallbackEventWhileIdleRunsInThePumpProcess) {
  std::string image = buildImage("pump", {"Pump"});
  struct Case {
    const char *argument, *out;
  } cases[] = {
      {"waiter", "pumped in the pump process true\nmain woke, handled true\n"
                 "the pump process woke with the pump Semaphore true\ndone\n"},
      {"two", "pumped in the pump process true\nmain woke, handled true\n"
              "the pump process woke with the pump Semaphore true\ndone\n"},
      {"none", "main woke, handled false\ndone\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    TqChildResult r = tqRunChild([&] {
      alarm(20);
      ntWaitForEventHook = postAfterTheFirstWait;
      exitStepInstall(ExitStepInputMethod, verifyAtExit);
      startInProcess(image, "Pump", c.argument);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_NE(r.err.find("heap verified"), std::string::npos) << r.err;
  }
  unlink(image.c_str());
}
