// The CPU-time sampler: samples of a busy thread lie where it runs, a
// waiting thread is not sampled, and the calls of a thread that receives
// SIGPROF storms still give their normal answers.  Each sampler test runs in
// a child: one sampler exists per process.
#include <gtest/gtest.h>
#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>
#include "hostMessage.h"
#include "hostSampler.h"
#include "hostThread.h"
#include "tqchild.h"
#include "tqspin.h"

namespace {

const int MaxSamples = 4096;
uint32_t samples[MaxSamples];
uint32_t sampleCount;

void record(DWORD eip) {
  uint32_t n = __atomic_fetch_add(&sampleCount, 1, __ATOMIC_RELAXED);
  if (n < MaxSamples) samples[n] = eip;
}

uint32_t taken() { return __atomic_load_n(&sampleCount, __ATOMIC_RELAXED); }

}  // namespace

TEST(HostSampler, SamplesLieInTheBusyLoopAndNoneWhileWaiting) {
  TqChildResult r = tqRunChild([] {
    alarm(20);
    if (hostSamplerPeriod() != 0) _exit(2);
    if (!hostSamplerCreate(GetCurrentThreadId(), record) || !hostSamplerSetPeriod(1)) _exit(3);
    if (hostSamplerPeriod() != 1) _exit(4);
    while (taken() < 100) tqSpin(10000000);
    uint32_t n = taken() < MaxSamples ? taken() : MaxSamples, outside = 0;
    for (uint32_t i = 0; i < n; i++)
      outside += samples[i] < tqSpinStart() || samples[i] >= tqSpinEnd();
    printf("outside %u of %u\n", outside, n);
    // A waiting thread uses no CPU time.
    uint32_t before = taken();
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    WaitForSingleObject(s, 200);
    Sleep(100);
    printf("while waiting %u\n", taken() - before);
    if (!hostSamplerSetPeriod(0) || hostSamplerPeriod() != 0) _exit(5);
    before = taken();
    for (int i = 0; i < 20; i++) tqSpin(10000000);
    printf("disarmed %u\n", taken() - before);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  unsigned outside = 99, n = 0, waiting = 99, disarmed = 99;
  ASSERT_EQ(sscanf(r.out.c_str(), "outside %u of %u\nwhile waiting %u\ndisarmed %u", &outside, &n, &waiting, &disarmed), 4)
      << r.out;
  EXPECT_GE(n, 100u);
  EXPECT_LE(outside, 2u) << "only samples at the loop's calls may fall outside it";
  EXPECT_LE(waiting, 1u);
  EXPECT_EQ(disarmed, 0u);
}

namespace {

struct Storm {
  pid_t target;
  bool stop;
};

DWORD stormSignals(LPVOID data) {
  Storm *s = (Storm *)data;
  while (!__atomic_load_n(&s->stop, __ATOMIC_SEQ_CST)) {
    syscall(SYS_tgkill, getpid(), s->target, SIGPROF);
    usleep(50);
  }
  return 0;
}

DWORD releaseLater(LPVOID data) {
  Sleep(30);
  ReleaseSemaphore((HANDLE)data, 1, nullptr);
  return 0;
}

}  // namespace

// Signals that are not the sampler's are ignored by its handler; the calls
// they interrupt go on with the time that is left.
TEST(HostSampler, CallsInterruptedBySignalsGiveTheirAnswers) {
  TqChildResult r = tqRunChild([] {
    alarm(20);
    if (!hostSamplerCreate(GetCurrentThreadId(), record)) _exit(3);
    Storm storm = {(pid_t)GetCurrentThreadId(), false};
    HANDLE stormer = CreateThread(nullptr, 0, stormSignals, &storm, 0, nullptr);
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    Sleep(30);
    printf("timed out %d\n", WaitForSingleObject(s, 30) == WAIT_TIMEOUT);
    printf("message wait timed out %d\n", MsgWaitForMultipleObjects(1, &s, FALSE, 30, QS_ALLINPUT) == WAIT_TIMEOUT);
    HANDLE releaser = CreateThread(nullptr, 0, releaseLater, s, 0, nullptr);
    printf("released %d\n", WaitForSingleObject(s, 10000) == WAIT_OBJECT_0);
    WaitForSingleObject(releaser, 10000);
    __atomic_store_n(&storm.stop, true, __ATOMIC_SEQ_CST);
    WaitForSingleObject(stormer, 10000);
    printf("samples %u\n", taken());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "timed out 1\nmessage wait timed out 1\nreleased 1\nsamples 0\n");
}
