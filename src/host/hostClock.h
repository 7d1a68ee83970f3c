// The performance counter (CLOCK_MONOTONIC at 10^7 counts per second),
// the system time (CLOCK_REALTIME as 100-nanosecond units since 1601) and
// the timer periods.  Tests put clock sources of their own in place of the
// first two.
#pragma once
#include "hostTypes.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
void GetSystemTimeAsFileTime(FILETIME *time);

// The multimedia timer's periods in milliseconds.
struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
enum : UINT { TIMERR_NOERROR = 0, TIMERR_NOCANDO = 97 };
// Periods from 1 ms to 1000 s; TIMERR_NOCANDO for a missing or short structure.
UINT timeGetDevCaps(TIMECAPS *caps, UINT size);

// Replacements for the three calls; a null member keeps the system's.
struct HostClockSource {
  BOOL (*frequency)(LARGE_INTEGER *frequency);
  BOOL (*counter)(LARGE_INTEGER *count);
  void (*systemTime)(FILETIME *time);
};
// Null restores the system's clocks.
void hostClockInject(const HostClockSource *source);
