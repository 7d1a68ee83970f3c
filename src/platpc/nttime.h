// The engine clock: microseconds since 1901-01-01 00:00 UTC, taken from the
// performance counter and kept in step with the system time by a slowly
// adapting rate correction.
#pragma once
#include <cstdint>

// Process-wide clock state.
struct ClockState {
  uint64_t frequency;     // counts per second
  bool noCounter;         // the frequency could not be read: follow the system time alone
  uint64_t anchor;        // counter microseconds at the last anchoring
  int64_t offset;         // clock minus counter microseconds at the anchoring
  double rateCorrection;  // relative correction of the time since the anchor, within +-0.25
  double lastError;       // the previous relative error (damping term)
  bool recalibrate;       // the next reading calibrates
};
extern ClockState clockState;

// Reads the frequency, calibrates, then starts the alarm threads.
void ntTimeInitialize();
// The counter in microseconds; a failing counter is fatal.
uint64_t ntCounterMicroseconds();
// The system time in microseconds since 1901.
uint64_t ntSystemMicroseconds();
// Anchors the clock at the system time and answers it.
uint64_t ntClockCalibrate();
uint64_t ntMicrosecondClock();
