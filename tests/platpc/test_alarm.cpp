// The delay and poll threads, the idle wait and the profiler, on real
// threads.  Each test runs in a child, so that it starts from the initial
// control words, and under alarm(), so that a hang ends it; every wait is
// time-limited.
#include <gtest/gtest.h>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include "exError.h"
#include "exExit.h"
#include "exStart.h"
#include "exTimer.h"
#include "hostMessage.h"
#include "hostSampler.h"
#include "hostThread.h"
#include "mmSysOop.h"
#include "ntalarm.h"
#include "ntpoll.h"
#include "ntpump.h"
#include "ntstart.h"
#include "nttime.h"
#include "testHeap.h"
#include "tqchild.h"
#include "tProfile.h"
#include "tqspin.h"
#include "vmInterrupt.h"
#include "vmTranIface.h"

namespace {

// The acknowledgement must directly follow the request in memory, since HandshakeWords reads the
// pair as words 0 and 1. Other threads change both words, so request and ack load them atomically.
const uint32_t *words(AlarmThread t) { return &threadControl[t].request; }
uint32_t request(AlarmThread t) { return __atomic_load_n(&threadControl[t].request, __ATOMIC_SEQ_CST); }
uint32_t ack(AlarmThread t) { return __atomic_load_n(&threadControl[t].acknowledgement, __ATOMIC_SEQ_CST); }

// Waits up to 5 s for the thread to acknowledge its request.
bool acknowledged(AlarmThread t) {
  for (int i = 0; i < 5000 && ack(t) != request(t); i++) Sleep(1);
  // Compares again after the loop, so a thread that answers during the last sleep still counts.
  return ack(t) == request(t);
}

// Waits up to 5 s for an interrupt bit.
bool interruptComes(int bit) {
  for (int i = 0; i < 5000 && !vmInterruptTest(bit); i++) Sleep(1);
  return vmInterruptTest(bit);
}

bool ended(AlarmThread t) { return WaitForSingleObject(alarmState.threads[t], 5000) == WAIT_OBJECT_0; }

// The two numbers are the states taken out of the words, while taken or pending compares the whole
// words. Equal states can therefore still show as pending.
std::string line(const char *what, AlarmThread t) {
  char text[128];
  snprintf(text, sizeof text, "%s: %u %u %s\n", what, controlState(request(t)), controlState(ack(t)),
           request(t) == ack(t) ? "taken" : "pending");
  return text;
}

// The body runs in another process, so its changes to globals and the environment do not reach the
// parent. A test learns the outcome from the exit status and the printed text, which is why the
// checks stand after the call.
TqChildResult inChild(const std::function<void()> &body) {
  return tqRunChild([&] {
    alarm(20);
    body();
  });
}

}  // namespace

// In the printed states 0 is run, 1 is pause and 2 is stop. At first each thread is acknowledged
// as stopped, while the requests already ask the poll thread to run and the other two to pause.
TEST(AlarmThreads, HandshakeWords) {
  TqChildResult r = inChild([] {
    std::string out;
    for (AlarmThread t : {AlarmDelay, AlarmPoll, AlarmProfile}) {
      char text[64];
      // These words must be read before ntTimeInitialize starts the threads, which then write
      // their acknowledgements.
      snprintf(text, sizeof text, "initial %u %u\n", words(t)[0], words(t)[1]);
      out += text;
    }
    ntTimeInitialize();
    acknowledged(AlarmDelay);
    out += line("delay started", AlarmDelay);
    out += line("poll started", AlarmPoll);
    struct Step {
      const char *what;
      AlarmThread thread;
      void (*act)();
    } steps[] = {
        {"poll paused", AlarmPoll, [] { ntPollPauseOrStop(0); }},
        {"poll resumed", AlarmPoll, ntPollResume},
        {"delay armed", AlarmDelay, [] { ntAlarmSchedule(ntMicrosecondClock() + 10000000, nullptr); }},
        {"delay paused", AlarmDelay, ntAlarmPause},
        {"poll paused", AlarmPoll, [] { ntPollPauseOrStop(0); }},
        {"poll stopped while paused", AlarmPoll, [] { ntPollPauseOrStop(1); }},
        {"delay stopped", AlarmDelay, ntAlarmStop},
    };
    for (const Step &s : steps) {
      s.act();
      // The answer can be ignored: if the wait times out, the line says pending and the comparison
      // with the expected text fails.
      acknowledged(s.thread);
      out += line(s.what, s.thread);
    }
    out += ended(AlarmDelay) && ended(AlarmPoll) ? "both ended\n" : "still running\n";
    printf("%s", out.c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "initial 1 2\ninitial 0 2\ninitial 1 2\n"
            "delay started: 1 1 taken\npoll started: 0 0 taken\n"
            "poll paused: 1 1 taken\npoll resumed: 0 0 taken\ndelay armed: 0 0 taken\ndelay paused: 1 1 taken\n"
            "poll paused: 1 1 taken\npoll stopped while paused: 2 2 taken\ndelay stopped: 2 2 taken\nboth ended\n");
}

// Polling runs only at count 0. Two disables need two enables; the third enable leaves the count
// at 0 instead of going to -1, so the next disable pauses at once. A reset drops the count to 0
// whatever it was.
TEST(AlarmThreads, NestedPollPauses) {
  TqChildResult r = inChild([] {
    ntTimeInitialize();
    std::string out;
    struct Step {
      const char *what;
      void (*act)();
    } steps[] = {
        {"disable", ntPollDisable}, {"disable", ntPollDisable}, {"enable", ntPollEnable},
        {"enable", ntPollEnable},   {"enable", ntPollEnable},   {"disable", ntPollDisable},
        {"reset", ntPollReset},
    };
    for (const Step &s : steps) {
      s.act();
      char text[64];
      snprintf(text, sizeof text, "%s: count %d %s\n", s.what, alarmState.pollPauseCount,
               controlIs(AlarmPoll, ThreadRun) ? "running" : controlIs(AlarmPoll, ThreadPause) ? "paused" : "?");
      out += text;
    }
    printf("%s", out.c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "disable: count 1 paused\ndisable: count 2 paused\nenable: count 1 paused\nenable: count 0 running\n"
            "enable: count 0 running\ndisable: count 1 paused\nreset: count 0 running\n");
}

// A due time already reached is served at once; one beyond the longest wait
// is refused with the retry time.  Neither touches the delay thread.
TEST(AlarmThreads, ArmingRefusedOrServedAtOnce) {
  TqChildResult r = inChild([] {
    TestHeap heap;
    ntTimeInitialize();
    acknowledged(AlarmDelay);
    oop semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    oop semaphore = heap.oldObject(semaphoreClass, 3);
    // Slot 2 holds the semaphore's excess signals. Starting at 0, it must read 1 after the due
    // time is served, which shows exactly one signal.
    slotsOf(headerOf(semaphore))[2] = smallIntegerOop(0);
    timerSemaphoreIndex = sysOopAllocateIndex();
    sysOopAtPut(semaphore, (uint32_t)timerSemaphoreIndex);
    // The whole request word is kept, so an unchanged word shows that nothing was asked of the
    // delay thread.
    uint32_t before = request(AlarmDelay);
    uint64_t now = ntMicrosecondClock();
    wakeupTimer = WakeupTimer{now - 5, true, false};
    int answer = ntAlarmSchedule(now - 5, nullptr);
    printf("reached: %d signals %d same request %d\n", answer, smallIntegerValue(slotsOf(headerOf(semaphore))[2]),
           request(AlarmDelay) == before);
    uint64_t retry = 0;
    now = ntMicrosecondClock();
    answer = ntAlarmSchedule(now + AlarmLongestWait + 1000000, &retry);
    // ntAlarmSchedule reads the clock a little after now was taken, so the retry time may lie
    // above now + AlarmLongestWait. The upper bound is the due time that was asked for, which the
    // retry must come before.
    printf("too far: %d retry %d same request %d\n", answer,
           retry >= now + AlarmLongestWait && retry < now + AlarmLongestWait + 1000000, request(AlarmDelay) == before);
    answer = ntAlarmSchedule(ntMicrosecondClock() + AlarmLongestWait + 1000000, nullptr);
    printf("too far, no retry asked: %d\n", answer);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "reached: 1 signals 1 same request 1\ntoo far: 0 retry 1 same request 1\ntoo far, no retry asked: 0\n");
}

// The due time is 20 ms ahead and is armed once. The interrupt must come back after being cleared
// without a second ntAlarmSchedule, and stay away once the delay thread is paused.
TEST(AlarmThreads, TimerInterruptWhenDueAndAgainUntilPaused) {
  TqChildResult r = inChild([] {
    ntTimeInitialize();
    ntPollPauseOrStop(0);
    clearInterrupts();
    ntAlarmSchedule(ntMicrosecondClock() + 20000, nullptr);
    bool due = interruptComes(InterruptTimer);
    vmInterruptClear(InterruptTimer);
    bool again = interruptComes(InterruptTimer);
    ntAlarmPause();
    // Cleared after the pause and not before it, because until then the delay thread may set the
    // bit again.
    vmInterruptClear(InterruptTimer);
    Sleep(30);
    printf("due %d again %d quiet when paused %d\n", due, again, !vmInterruptTest(InterruptTimer));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "due 1 again 1 quiet when paused 1\n");
}

namespace {
const uint32_t MaxSeen = 1 << 20;
uint64_t seen[MaxSeen];
uint32_t seenCount;
// Runs on the delay thread. Counting goes on past MaxSeen but storing stops there, so a reader
// must cap the count before using it as an index.
void recordDue(uint64_t due) {
  uint32_t n = __atomic_fetch_add(&seenCount, 1, __ATOMIC_SEQ_CST);
  if (n < MaxSeen) seen[n] = due;
}
}  // namespace

// Due times whose high words differ: half of one and half of another would
// be a value never written.
TEST(AlarmThreads, TheDelayThreadSeesOnlyWrittenDueTimes) {
  TqChildResult r = inChild([] {
    ntTimeInitialize();
    ntPollPauseOrStop(0);
    std::unordered_set<uint64_t> written;
    std::mt19937_64 random(20240601);
    // One hour ahead in microseconds, so none of the due times is reached while the test runs.
    uint64_t base = ntMicrosecondClock() + 3600000000ull;
    ntDelayDueHook = recordDue;
    // Until the delay thread has seen enough of them: how many it sees per
    // schedule depends on the machine's load.
    for (int i = 0; i < 1000000 && __atomic_load_n(&seenCount, __ATOMIC_SEQ_CST) < 2000; i++) {
      // The offsets range over 2^36, which is 16 times 2^32, so the high words of successive due
      // times differ often enough for a torn read to show.
      uint64_t due = base + random() % (1ull << 36);
      written.insert(due);
      ntAlarmSchedule(due, nullptr);
      // The pause ends this round, so the next schedule has to set the delay thread going again
      // with a new due time.
      ntAlarmPause();
    }
    // The hook is removed after the last pause, so the records are read when no more are being
    // added.
    ntDelayDueHook = nullptr;
    uint32_t n = seenCount < MaxSeen ? seenCount : MaxSeen, strangers = 0;
    for (uint32_t i = 0; i < n; i++) strangers += written.count(seen[i]) == 0;
    // The loop aims at 2000 sightings but gives up after a million rounds, so the test asks for
    // more than 1000 to be sure that enough values were compared.
    printf("seen %d strangers %u\n", n > 1000, strangers);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "seen 1 strangers 0\n");
}

namespace {
DWORD lastWait;
int waits;
// Called with the result of each wait. A count of 0 afterwards means that ntWaitForEvent returned
// without waiting.
void countWait(DWORD result) {
  lastWait = result;
  waits++;
}

struct Later {
  int what;  // 0 wake the engine, 1 post it a message
  DWORD engine;
};
DWORD actLater(LPVOID data) {
  Later *l = (Later *)data;
  // Gives the engine thread time to enter its wait, so that the wake or message ends a wait
  // instead of being found before it.
  Sleep(20);
  if (l->what == 0) vmInterruptSetAndWake(InterruptPlatformEvents, 2, 0);
  else PostThreadMessageW(l->engine, WM_APP + 1, 0, 0);
  return 0;
}
}  // namespace

// What ends each idle wait, or makes it return at once; afterwards the
// engine is busy and polling runs again.
TEST(AlarmThreads, IdleWait) {
  TqChildResult r = inChild([] {
    SetMessageQueue(20);
    ntTimeInitialize();
    ntWaitForEventHook = countWait;
    enum Ender { Nothing, Wake, Message, Delay };
    struct Case {
      const char *what;
      Ender ender;
      uint64_t dueIn;   // microseconds; 0 not armed
      int pending;      // a bit posted before, or -1
    } cases[] = {
        {"due in under 1 ms", Nothing, 500, -1},
        {"an interrupt already pending", Nothing, 0, InterruptScavenge},
        {"a wake from another thread", Wake, 0, -1},
        {"a posted message", Message, 0, -1},
        {"the due time", Delay, 30000, -1},
    };
    for (const Case &c : cases) {
      // Each case starts disarmed, with polling paused and no interrupt pending, so nothing left
      // by the case before can end its wait.
      ntAlarmPause();
      ntPollPauseOrStop(0);
      clearInterrupts();
      waits = 0;
      // 99 is none of the wait results named below, so a result left by an earlier case cannot be
      // taken for this one's.
      lastWait = 99;
      if (c.pending >= 0) vmInterruptSet(c.pending);
      if (c.dueIn) ntAlarmSchedule(ntMicrosecondClock() + c.dueIn, nullptr);
      bool pollPausedBefore = controlIs(AlarmPoll, ThreadPause);
      Later later = {c.ender == Wake ? 0 : 1, GetCurrentThreadId()};
      HANDLE t = c.ender == Wake || c.ender == Message ? CreateThread(nullptr, 0, actLater, &later, 0, nullptr) : nullptr;
      ntWaitForEvent();
      // The thread reads later, which lives on this iteration's stack, so it has to finish before
      // the iteration ends.
      if (t) WaitForSingleObject(t, 5000);
      MSG m;
      // PM_NOREMOVE leaves the message queued. The first look shows that the wait did not take it,
      // and the second that ntPumpMessages did.
      bool messageLeft = PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
      ntPumpMessages();
      bool pumped = !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
      // The count is tested first because lastWait means nothing without a wait. Result 0 is the
      // wakeup semaphore and 1 a message. At the due time either the delay thread or the time-out
      // may come first, so both read as woken.
      const char *end = waits == 0                         ? "at once"
                        : lastWait == WAIT_OBJECT_0         ? "woken"
                        : lastWait == WAIT_OBJECT_0 + 1     ? "message"
                        : lastWait == WAIT_TIMEOUT          ? "woken"  // by its own time-out at the due time
                                                            : "failed";
      bool timer = c.ender == Delay ? interruptComes(InterruptTimer) : true;
      acknowledged(AlarmPoll);  // the idle wait asks for polling without waiting
      // For the case due in under 1 ms this reports that polling was still paused before the call.
      // The others must find it running afterwards, including the one that returns at once for a
      // pending interrupt.
      bool pollAfter = c.ender == Nothing && c.dueIn ? pollPausedBefore : controlIs(AlarmPoll, ThreadRun);
      printf("%s: %s, idle %u, in wait %u, polling as expected %d, message left %d pumped %d, timer %d\n", c.what, end,
             alarmState.engineIdle, alarmState.inWait, pollAfter, messageLeft, pumped, timer);
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "due in under 1 ms: at once, idle 0, in wait 0, polling as expected 1, message left 0 pumped 1, timer 1\n"
            "an interrupt already pending: at once, idle 0, in wait 0, polling as expected 1, message left 0 pumped 1, timer 1\n"
            "a wake from another thread: woken, idle 0, in wait 0, polling as expected 1, message left 0 pumped 1, timer 1\n"
            "a posted message: message, idle 0, in wait 0, polling as expected 1, message left 1 pumped 1, timer 1\n"
            "the due time: woken, idle 0, in wait 0, polling as expected 1, message left 0 pumped 1, timer 1\n");
}

TEST(AlarmThreads, WakeEngine) {
  TqChildResult r = inChild([] {
    initErrorMessages();
    ntTimeInitialize();
    ntWakeEngine(2, 0);
    // A wait of 0 ms tests the semaphore and also takes its count, so each check leaves it empty
    // for the next step. A busy engine is not signalled unless the wake is forced.
    int busyUnforced = WaitForSingleObject(alarmState.wakeup, 0) == WAIT_OBJECT_0;
    ntWakeEngine(2, 1);
    ntWakeEngine(2, 1);  // the semaphore is full: ERROR_TOO_MANY_POSTS is no error
    int forced = WaitForSingleObject(alarmState.wakeup, 0) == WAIT_OBJECT_0;
    // The second forced wake added nothing: one wait has emptied the semaphore.
    int once = WaitForSingleObject(alarmState.wakeup, 0) == WAIT_TIMEOUT;
    // Marks the engine as idle without a real wait, so that an unforced wake must now signal.
    __atomic_store_n(&alarmState.engineIdle, 1, __ATOMIC_SEQ_CST);
    ntWakeEngine(2, 0);
    int idle = WaitForSingleObject(alarmState.wakeup, 0) == WAIT_OBJECT_0;
    printf("busy %d forced %d once %d idle %d\n", busyUnforced, forced, once, idle);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "busy 0 forced 1 once 1 idle 1\n");
}

// Only the values with 0x80 set give the high class: 0x4080 counts as high, while 0x4000 alone and
// 0 stay normal.
TEST(AlarmThreads, PriorityClassFromTheProfile) {
  struct Case {
    int value;
    DWORD expected;
  } cases[] = {{0x80, HIGH_PRIORITY_CLASS}, {0x4000, NORMAL_PRIORITY_CLASS}, {0x4080, HIGH_PRIORITY_CLASS}, {0, NORMAL_PRIORITY_CLASS}};
  for (const Case &c : cases) {
    // The process id keeps test runs at the same time from sharing the file.
    std::string ini = "/tmp/tqalarm-" + std::to_string(getpid()) + ".ini";
    FILE *f = fopen(ini.c_str(), "w");
    // The value is written in decimal, so 0x80 appears in the file as 128.
    fprintf(f, "[AlarmTest]\nPriorityClass=%d\n", c.value);
    fclose(f);
    TqChildResult r = inChild([&] {
      // The environment and the application name must be in place before ntTimeInitialize, which
      // sets the priority class from the profile.
      setenv("WININI", ini.c_str(), 1);
      std::u16string name = u"AlarmTest";
      name.copy(applicationName, name.size());
      // The string copy writes no terminator, so it is added here.
      applicationName[name.size()] = 0;
      ntTimeInitialize();
      printf("%#x", (unsigned)GetPriorityClass(GetCurrentProcess()));
    });
    unlink(ini.c_str());
    char expected[16];
    snprintf(expected, sizeof expected, "%#x", (unsigned)c.expected);
    EXPECT_EQ(r.out, expected) << std::hex << c.value << "\n" << r.err;
  }
}

// A fatal report on the delay thread exits there: the exit's own pause and
// stop of that thread must not wait for the thread that runs them.
TEST(AlarmThreads, FatalReportOnTheDelayThreadEnds) {
  TqChildResult r = inChild([] {
    initErrorMessages();
    ntTimeInitialize();
    // The hook runs on the delay thread when it takes up the due time, which puts the fatal report
    // on that thread.
    ntDelayDueHook = [](uint64_t) { reportError("fatal on the delay thread", 0x2405, nullptr, 0); };
    ntAlarmSchedule(ntMicrosecondClock() + 1000000, nullptr);
    // The report should end the process during this sleep with status 5. If it does not, status 1
    // follows after 10 s, ahead of the 20 s alarm.
    Sleep(10000);
    _exit(1);
  });
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("fatal on the delay thread"), std::string::npos) << r.err;
}

namespace {
// Waits up to 5 s for the engine to be idle and then exits from this thread, so the exit has to
// deal with an engine that is still in its wait.
DWORD exitWhenIdle(LPVOID) {
  for (int i = 0; i < 5000 && !__atomic_load_n(&alarmState.engineIdle, __ATOMIC_SEQ_CST); i++) Sleep(1);
  vmExit(0);
}
// Runs as an exit step and prints what has been stopped by then. The expected text requires both
// threads to have ended and the sampler to be off before this step.
void probeThreads(bool onEngineThread) {
  printf("engine thread %d, delay ended %d, poll ended %d, sampler armed %u\n", onEngineThread, ended(AlarmDelay),
         ended(AlarmPoll), hostSamplerPeriod());
}
}  // namespace

TEST(AlarmThreads, ExitWhileIdleStopsTheThreadsAndTheProfiler) {
  TqChildResult r = inChild([] {
    SetMessageQueue(20);
    ntTimeInitialize();
    ntProfileSetRange(0, 0);
    ntProfileStart();
    printf("sampler armed %u\n", hostSamplerPeriod());
    exitStepInstall(ExitStepInputMethod, probeThreads);
    CreateThread(nullptr, 0, exitWhenIdle, nullptr, 0, nullptr);
    ntWaitForEvent();
    // Must not appear in the output: the process ends while the engine is still waiting.
    printf("the wait ended\n");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sampler armed 1\nengine thread 0, delay ended 1, poll ended 1, sampler armed 0\n");
}

// Counts the calling thread only and cuts off to whole milliseconds, so a difference of two
// readings can be almost 1 ms too small.
static uint64_t threadCpuMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

// The samples of the loop's counters and those counted elsewhere ("other").
struct LoopSamples {
  uint32_t loop, other;
};

TEST(Profile, SamplesOfALoopLieInItAndNoneWhileIdle) {
  TqChildResult r = inChild([] {
    SetMessageQueue(20);
    ntTimeInitialize();
    // The loop stands for the code cache: one counter per word of it.
    uint32_t start = tqSpinStart() & ~3u, end = (tqSpinEnd() + 3) & ~3u;
    // The start is rounded down and the end up to a word, so partly covered words get a counter
    // too. With 0x1002 to 0x1011 the range becomes 0x1000 to 0x1014, which is 5 counters.
    std::vector<uint32_t> counters((end - start) / 4);
    auto samples = [&] {
      uint32_t loop = 0;
      // Samples may be added while the sum is taken, so each counter is loaded atomically. The
      // total is exact only while sampling is paused.
      for (uint32_t c : counters) loop += __atomic_load_n(&c, __ATOMIC_SEQ_CST);
      return LoopSamples{loop, __atomic_load_n(&tProfile.other, __ATOMIC_SEQ_CST)};
    };
    ntProfileSetRange(tqSpinStart(), tqSpinEnd() - tqSpinStart());
    // The counters must be in place before ntProfileStart, since samples are counted into them
    // from then on.
    tProfileBegin({start, end, counters.data()}, {0, 0, nullptr}, 0);
    ntProfileStart();
    while (samples().loop < 100) tqSpin(10000000);
    ntProfilePauseOrStop(0);
    LoopSamples loop = samples();
    // Spins on with the profiler paused; any sample taken now would show as a difference between
    // loop and paused.
    for (int i = 0; i < 10; i++) tqSpin(10000000);
    LoopSamples paused = samples();
    ntProfileStart();
    HANDLE waker = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
      Sleep(200);
      vmInterruptSetAndWake(InterruptPlatformEvents, 2, 0);
      return 0;
    }, nullptr, 0, nullptr);
    // Sampling follows the engine thread's CPU time: the 200 ms it waits
    // give no sample, what its handshakes around the wait use may.
    LoopSamples before = samples();
    uint64_t cpu = threadCpuMilliseconds();
    ntWaitForEvent();
    cpu = threadCpuMilliseconds() - cpu;
    LoopSamples idle = samples();
    WaitForSingleObject(waker, 5000);
    // Up to 2 samples may fall outside the loop, in the code between spins. While idle, at most
    // one sample per millisecond of CPU time is allowed, plus one because the CPU time is cut to
    // whole milliseconds.
    printf("elsewhere while looping %d, while paused %u, in the loop while idle %u, while idle within its CPU time %d\n",
           loop.other <= 2, paused.loop + paused.other - loop.loop - loop.other, idle.loop - before.loop,
           idle.other - before.other <= cpu + 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "elsewhere while looping 1, while paused 0, in the loop while idle 0, while idle within its CPU time 1\n");
}
