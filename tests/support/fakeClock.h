// Injected host clocks: a counter at a chosen frequency and a system time,
// both moved by the test.
#pragma once
#include <cstdint>

struct FakeClock {
  // Installs the fake clocks; the destructor restores the system's.
  FakeClock(uint64_t frequency = 10000000, uint64_t systemMicroseconds1901 = 3124137600000000ull);
  ~FakeClock();
  uint64_t frequency;
  uint64_t counter = 0;  // counts
  uint64_t fileTime;     // 100-ns units since 1601
  bool frequencyFails = false, counterFails = false;
  // Moves the counter by microseconds (at frequency 10^7) and the system time by its own amount.
  void advance(int64_t counterMicroseconds, int64_t systemMicroseconds);
};
