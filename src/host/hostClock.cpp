#include "hostClock.h"
#include <ctime>

enum : uint64_t { CountsPerSecond = 10000000, FileTimeOfUnixEpoch = 116444736000000000ull };

static HostClockSource injected;

void hostClockInject(const HostClockSource *source) { injected = source ? *source : HostClockSource{}; }

static uint64_t hundredNanoseconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (uint64_t)t.tv_sec * CountsPerSecond + (uint64_t)t.tv_nsec / 100;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency) {
  if (injected.frequency) return injected.frequency(frequency);
  frequency->QuadPart = CountsPerSecond;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count) {
  if (injected.counter) return injected.counter(count);
  count->QuadPart = (LONGLONG)hundredNanoseconds(CLOCK_MONOTONIC);
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME *time) {
  if (injected.systemTime) return injected.systemTime(time);
  uint64_t t = hundredNanoseconds(CLOCK_REALTIME) + FileTimeOfUnixEpoch;
  time->dwLowDateTime = (DWORD)t;
  time->dwHighDateTime = (DWORD)(t >> 32);
}

UINT timeGetDevCaps(TIMECAPS *caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = 1;
  caps->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}
