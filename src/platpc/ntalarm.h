// The delay thread that posts the timer interrupt at an armed due time.
#pragma once
#include <cstdint>

// The due time the delay thread follows (microseconds on the engine clock)
// and its request word: 0 armed, 1 paused, 2 exit.
extern uint64_t ntAlarmDueTime;
extern volatile uint32_t ntDelayRequest;

// The longest finite wait: (2^32 - 2) milliseconds.
const uint64_t AlarmLongestWait = 4294967294000ull;

void ntAlarmInitialize();
// Arms the delay thread for due; a due time already reached serves the
// timer at once.  Answers 0 without arming, storing the retry time, when
// due lies beyond the longest wait.
int ntAlarmSchedule(uint64_t due, uint64_t *retryAt);
void ntAlarmPause();
void ntAlarmStop();
void ntAlarmShutdown();
