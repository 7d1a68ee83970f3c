// Engine interrupts: the service order, the hook bit, posts during service,
// and a stress test of posting threads against a polling loop that serves
// only when it sees the poisoned limit, as translated code does.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "vmInterrupt.h"
#include "vmGlueRoutines.h"
#include "glue.h"
#include "../glue/harness.h"
#include <atomic>
#include <pthread.h>
#include <sched.h>

static std::vector<int> served;

template <int Bit> static void record() { served.push_back(Bit); }

struct RecordingRoutines {
  VmInterruptRoutine saved[InterruptCount];
  void (*savedHook)();
  RecordingRoutines() {
    for (int i = 0; i < InterruptCount; i++) saved[i] = vmInterruptRoutines[i];
    savedHook = upInterruptHook;
    VmInterruptRoutine r[] = {record<0>, record<1>, nullptr, record<3>, record<4>, record<5>, record<6>, record<7>, record<8>};
    for (int i = 0; i < InterruptCount; i++)
      if (i != InterruptUserPrimitive) vmInterruptRoutines[i] = r[i];
    served.clear();
  }
  ~RecordingRoutines() {
    for (int i = 0; i < InterruptCount; i++) vmInterruptRoutines[i] = saved[i];
    upInterruptHook = savedHook;
  }
};

TEST(Interrupts, ServiceOrder) {
  struct Case { const char *name; std::vector<int> posted; bool hook; std::vector<int> order; } cases[] = {
    {"all nine", {8, 7, 6, 5, 4, 3, 2, 1, 0}, true, {0, 3, 1, 2, 4, 5, 6, 7, 8}},
    {"platform events before reschedule", {8, 0}, true, {0, 8}},
    {"no hook: bit 2 cleared, nothing called", {2, 4}, false, {4}},
    {"engine bits after host bits", {5, 1}, true, {1, 5}},
  };
  for (const Case &c : cases) {
    fixtureReset(4);
    RecordingRoutines rec;
    upInterruptHook = c.hook ? record<2> : nullptr;
    for (int b : c.posted) vmInterruptSet(b);
    EXPECT_EQ(stackLimit, 0xFFFFFFFFu) << c.name;
    vmServiceInterrupts();
    EXPECT_EQ(served, c.order) << c.name;
    EXPECT_EQ(vmInterruptsPending(), 0u) << c.name;
  }
}

TEST(Interrupts, HostServiceLeavesEngineBits) {
  fixtureReset(4);
  RecordingRoutines rec;
  for (int b = 0; b < InterruptCount; b++) vmInterruptSet(b);
  EXPECT_EQ(vmInterruptLowBits(), 0x1Fu);
  vmServiceInterrupts0to4();
  EXPECT_EQ(served, (std::vector<int>{0, 3, 1, 4}));
  EXPECT_EQ(vmInterruptsPending(), 0x1E0u);
  EXPECT_EQ(vmInterruptLowBits(), 0u);
  EXPECT_TRUE(vmInterruptTestAndClear(InterruptReschedule));
  EXPECT_FALSE(vmInterruptTestAndClear(InterruptReschedule));
}

static void repostTimer() {
  served.push_back(1);
  if (served.size() == 1) vmInterruptSet(InterruptTimer);
}

TEST(Interrupts, PostDuringItsOwnServiceStaysPending) {
  fixtureReset(4);
  RecordingRoutines rec;
  vmInterruptRoutines[InterruptTimer] = repostTimer;
  vmInterruptSet(InterruptTimer);
  vmServiceInterrupts();
  EXPECT_EQ(served.size(), 1u);
  EXPECT_TRUE(vmInterruptTest(InterruptTimer));
  vmServiceInterrupts();
  EXPECT_EQ(served.size(), 2u);
  EXPECT_FALSE(vmInterruptTest(InterruptTimer));
}

// Each poster owns one bit; it posts, then waits until the polling loop has
// served that post before posting again.  A lost post leaves it waiting: the
// wait is bounded by a count of yields and then fails the test.
static std::atomic<uint32_t> servedCount[InterruptCount];
static std::atomic<bool> stressDone;
static std::atomic<int> lostPosts;
static std::atomic<int> postersDone;
template <int Bit> static void countServe() { servedCount[Bit].fetch_add(1); }

static const int StressBits[4] = {0, 1, 3, 4};
static const int PostsPerThread = 2000;

static void *poster(void *arg) {
  int bit = *static_cast<int *>(arg);
  for (int k = 0; k < PostsPerThread; k++) {
    uint32_t before = servedCount[bit].load();
    vmInterruptSetAndWake(bit, 2, 0);
    long spins = 0;
    while (servedCount[bit].load() == before) {
      sched_yield();
      if (++spins > 50000000) {
        lostPosts.fetch_add(1);
        postersDone.fetch_add(1);
        return nullptr;
      }
    }
  }
  postersDone.fetch_add(1);
  return nullptr;
}

TEST(Interrupts, StressNoPostGoesUnserved) {
  fixtureReset(4);
  vmInterruptInit();
  StackPage *page = stackPageAllocate(0);
  (void)page;
  RecordingRoutines rec;
  VmInterruptRoutine counters[] = {countServe<0>, countServe<1>, countServe<2>, countServe<3>, countServe<4>};
  for (int b : StressBits) vmInterruptRoutines[b] = counters[b];
  for (auto &c : servedCount) c = 0;
  stressDone = false;
  lostPosts = 0;
  postersDone = 0;
  // Detached posters (helgrind of this platform cannot follow pthread_join).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  static int bits[4];
  for (int i = 0; i < 4; i++) {
    bits[i] = StressBits[i];
    pthread_t t;
    pthread_create(&t, &attr, poster, &bits[i]);
  }
  pthread_attr_destroy(&attr);
  // The polling loop: trap on the poisoned limit, reload it, serve.
  while (postersDone.load() < 4) {
    if (__atomic_load_n(&stackLimit, __ATOMIC_SEQ_CST) == 0xFFFFFFFFu) stackLimitReset();
    else sched_yield();
  }
  EXPECT_EQ(lostPosts.load(), 0);
  for (int b : StressBits) EXPECT_GE(servedCount[b].load(), (uint32_t)PostsPerThread) << "bit " << b;
}

// A backward jump that meets the poisoned limit traps through glueLimitTrap:
// the limit is reloaded, the pending bits served, and the code continues.
TEST(Interrupts, LimitTrapThroughTheGlue) {
  fixtureReset(4);
  RecordingRoutines rec;
  StackPage *page = stackPageAllocate(0);
  vmInterruptSet(InterruptTimer);
  vmInterruptSet(InterruptReschedule);
  ASSERT_EQ(stackLimit, 0xFFFFFFFFu);
  uint32_t S = pageAddr(page, 900);
  memWord(S) = captureAddress(0);
  HarnessRegs in{0, 0x1234, 0, 0, 0x2222, 0x3333, pageAddr(page, 950), S, 0, 0}, out{};
  harnessRun(&in, glueLimitTrap, &out);
  EXPECT_EQ(out.where, 0u);
  EXPECT_EQ(out.esp, S + 4);
  EXPECT_EQ(out.ebx, 0x1234u);
  EXPECT_EQ(served, (std::vector<int>{1, 8}));
  EXPECT_EQ(stackLimit, page->realLim);
}
