// The performance counter (CLOCK_MONOTONIC at 10^7 counts per second) and
// the system time (CLOCK_REALTIME as 100-nanosecond units since 1601).
// Tests put sources of their own in their place.
#pragma once
#include "hostTypes.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
void GetSystemTimeAsFileTime(FILETIME *time);

// Replacements for the three calls; a null member keeps the system's.
struct HostClockSource {
  BOOL (*frequency)(LARGE_INTEGER *frequency);
  BOOL (*counter)(LARGE_INTEGER *count);
  void (*systemTime)(FILETIME *time);
};
// Null restores the system's clocks.
void hostClockInject(const HostClockSource *source);
