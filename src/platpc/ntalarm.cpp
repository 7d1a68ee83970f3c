// Stand-in for the alarm threads: arming records the due time and the
// request word; no thread posts the timer interrupt yet.
#include "ntalarm.h"
#include "exTimer.h"
#include "nttime.h"

uint64_t ntAlarmDueTime;
volatile uint32_t ntDelayRequest = 1;

void ntAlarmInitialize() {}

int ntAlarmSchedule(uint64_t due, uint64_t *retryAt) {
  uint64_t now = ntMicrosecondClock();
  if (now >= due) {
    checkWakeupTimer();
    return 1;
  }
  if (due - now > AlarmLongestWait) {
    if (retryAt) *retryAt = now + AlarmLongestWait;
    return 0;
  }
  ntDelayRequest = 1;
  ntAlarmDueTime = due;
  ntDelayRequest = 0;
  return 1;
}

void ntAlarmPause() { ntDelayRequest = 1; }
void ntAlarmStop() { ntDelayRequest = 2; }
void ntAlarmShutdown() { ntAlarmStop(); }
