// The engine clock over injected counters and system times.
#include <gtest/gtest.h>
#include "fakeClock.h"
#include "hostClock.h"
#include "ntalarm.h"
#include "nttime.h"
#include "tqchild.h"

namespace {

#include "clock_values.inc"

TEST(Clock, CounterMicrosecondsAreExact) {
  struct {
    uint64_t frequency, counter, microseconds;
  } cases[] = {COUNTER_CASES};
  for (auto &c : cases) {
    FakeClock clock(c.frequency);
    clock.counter = c.counter;
    clockState = ClockState{};
    // The test never calls ntTimeInitialize, so the frequency goes into the fresh state by hand
    // and has to match the one given to the fake.
    clockState.frequency = c.frequency;
    EXPECT_EQ(ntCounterMicroseconds(), c.microseconds) << c.frequency << " " << c.counter;
  }
}

TEST(Clock, SystemMicrosecondsSince1901) {
  struct {
    uint64_t fileTime, microseconds;
  } cases[] = {FILETIME_CASES};
  for (auto &c : cases) {
    FakeClock clock;
    clock.fileTime = c.fileTime;
    EXPECT_EQ(ntSystemMicroseconds(), c.microseconds) << c.fileTime;
  }
}

const uint64_t S0 = 3124137600000000ull;  // 2000-01-01 in microseconds since 1901

// Steps accumulate: each reading is measured from S0, not from the step before. In the 1% case the
// counter moves 20000000 and the system time 20200000. The reading stays at 20000000, but the next
// 1000000 counts as 1010000, giving 21010000. At exactly 10%, 20000000 against 22000000, the
// reading jumps to the system time instead.
TEST(Clock, FollowsTheCounterAndAdaptsToTheSystemTime) {
  struct Step {
    int64_t counter, system;  // microseconds each clock moves before the reading
    uint64_t expected;        // the reading, from S0
  };
  struct {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
    {"within ten seconds the counter alone counts", {{9999999, 5000000, 9999999}, {-2, 0, 9999997}}},
    {"a jump of more than 10% of the span calibrates", {{20000000, 30000000, 30000000}, {1000, 0, 30001000}}},
    {"a lag of more than 10% calibrates", {{20000000, 17000000, 17000000}}},
    {"a 1% drift is kept and corrected from then on",
     {{20000000, 20200000, 20000000}, {1000000, 1000000, 21000000 + 10000}}},
    {"10% exactly is not within the band", {{20000000, 22000000, 22000000}}},
  };
  for (auto &c : cases) {
    FakeClock clock(10000000, S0);
    // A counter that starts away from zero shows that readings are relative to its value at
    // start-up.
    clock.counter = 123456789;
    clockState = ClockState{};
    ntTimeInitialize();
    EXPECT_EQ(ntMicrosecondClock(), S0) << c.what;
    for (const Step &s : c.steps) {
      clock.advance(s.counter, s.system);
      EXPECT_EQ(ntMicrosecondClock(), S0 + s.expected) << c.what;
    }
    EXPECT_LE(clockState.rateCorrection, 0.25);
    EXPECT_GE(clockState.rateCorrection, -0.25);
    // The start-up also started the alarm threads: stopped before the fake
    // clock goes, they neither read it afterwards nor wait on semaphores
    // that the process's exit takes away.
    ntAlarmShutdown();
  }
}

TEST(Clock, RecalibrationAndNoCounter) {
  FakeClock clock(10000000, S0);
  clockState = ClockState{};
  ntTimeInitialize();
  clock.advance(1000, 500000);
  // Only 1000 microseconds pass on the counter, far below ten seconds, so without this flag the
  // reading would be S0 + 1000. The reading also has to clear the flag.
  clockState.recalibrate = true;
  EXPECT_EQ(ntMicrosecondClock(), S0 + 500000) << "the flagged reading calibrates";
  EXPECT_FALSE(clockState.recalibrate);

  clock.frequencyFails = true;
  clockState = ClockState{};
  ntTimeInitialize();
  EXPECT_TRUE(clockState.noCounter);
  // The fake keeps its system time over the restart, so 500000 + 3000 is expected and the
  // counter's 7 must not show.
  clock.advance(7, 3000);
  EXPECT_EQ(ntMicrosecondClock(), S0 + 503000) << "without a frequency the system time alone";
  ntAlarmShutdown();
}

TEST(Clock, MissingCounterIsFatal) {
  // The fatal error ends the process, hence the child. A failing frequency alone falls back to the
  // system time, as the test above shows, so the counter has to fail as well.
  TqChildResult r = tqRunChild([] {
    FakeClock clock;
    clock.frequencyFails = clock.counterFails = true;
    clockState = ClockState{};
    ntTimeInitialize();
  });
  EXPECT_EQ(r.status, 9);
  EXPECT_NE(r.err.find("No hires timer present; can't provide microsecond clock"), std::string::npos) << r.err;
}

}  // namespace
