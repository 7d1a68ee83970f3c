#include "nttime.h"
#include <cmath>
#include "exError.h"
#include "hostClock.h"
#include "ntalarm.h"

ClockState clockState;

// FILETIME of 1901-01-01 00:00 UTC.
static const uint64_t FileTime1901 = 94670208000000000ull;
// Ten seconds: the shortest span over which the rate is compared with the system time.
static const int64_t AdaptAfter = 10000000;

void ntTimeInitialize() {
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    clockState.frequency = (uint64_t)frequency.QuadPart;
  } else {
    clockState.frequency = 0;
    clockState.noCounter = true;
  }
  ntClockCalibrate();
  ntAlarmInitialize();
}

// counter x 10^6 / frequency, exact: the quotient and the remainder are
// scaled apart, so nothing overflows for frequencies up to 1.8e13.
uint64_t ntCounterMicroseconds() {
  LARGE_INTEGER count;
  if (!QueryPerformanceCounter(&count))
    reportError("No hires timer present; can't provide microsecond clock", 0x22400, __FILE__, __LINE__);
  uint64_t f = clockState.frequency, c = (uint64_t)count.QuadPart;
  // Without a frequency the counter only proves present; the clock follows the system time.
  if (f == 0) return 0;
  return c / f * 1000000 + c % f * 1000000 / f;
}

uint64_t ntSystemMicroseconds() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  uint64_t ticks = ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime;
  return (ticks - FileTime1901) / 10;
}

uint64_t ntClockCalibrate() {
  uint64_t system = ntSystemMicroseconds();
  uint64_t counter = ntCounterMicroseconds();
  clockState.anchor = counter;
  clockState.offset = (int64_t)(system - counter);
  clockState.rateCorrection = 0;
  clockState.lastError = 0;
  clockState.recalibrate = false;
  return system;
}

static double clamp(double v, double limit) { return v < -limit ? -limit : v > limit ? limit : v; }

uint64_t ntMicrosecondClock() {
  if (clockState.noCounter) return ntSystemMicroseconds();
  if (clockState.recalibrate) return ntClockCalibrate();
  uint64_t now = ntCounterMicroseconds();
  int64_t elapsed = (int64_t)(now - clockState.anchor);
  int64_t correction = (int64_t)floor((double)elapsed * clockState.rateCorrection);
  uint64_t t = (uint64_t)(clockState.offset + correction) + now;
  if (elapsed < AdaptAfter) return t;
  double r = (double)(int64_t)(ntSystemMicroseconds() - t) / (double)elapsed;
  if (!(r > -0.1 && r < 0.1)) return ntClockCalibrate();
  clockState.offset += correction;
  double error = clamp(r, 0.25);
  clockState.rateCorrection = clamp(clockState.rateCorrection + error - clockState.lastError / 2, 0.25);
  clockState.lastError = error;
  clockState.anchor = now;
  return t;
}
