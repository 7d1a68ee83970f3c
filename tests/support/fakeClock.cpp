/*
 * Answers the host clock calls from the FakeClock in current, which the constructor installs
 * through hostClockInject and the destructor removes. The callbacks receive no instance, so only
 * one FakeClock may live at a time.
 */
#include "fakeClock.h"
#include "hostClock.h"

static FakeClock *current;

static BOOL fakeFrequency(LARGE_INTEGER *f) {
  if (current->frequencyFails) return FALSE;
  f->QuadPart = (LONGLONG)current->frequency;
  return TRUE;
}

static BOOL fakeCounter(LARGE_INTEGER *c) {
  if (current->counterFails) return FALSE;
  c->QuadPart = (LONGLONG)current->counter;
  return TRUE;
}

static void fakeSystemTime(FILETIME *t) {
  t->dwLowDateTime = (DWORD)current->fileTime;
  t->dwHighDateTime = (DWORD)(current->fileTime >> 32);
}

FakeClock::FakeClock(uint64_t f, uint64_t system) : frequency(f), fileTime(system * 10 + 94670208000000000ull) {
  current = this;
  static const HostClockSource source = {fakeFrequency, fakeCounter, fakeSystemTime};
  hostClockInject(&source);
}

FakeClock::~FakeClock() {
  hostClockInject(nullptr);
  current = nullptr;
}

void FakeClock::advance(int64_t counterMicroseconds, int64_t systemMicroseconds) {
  // At frequency 10^7 a microsecond is 10 counts. The division drops remainders, so frequencies
  // should be multiples of 10^6.
  counter += (uint64_t)(counterMicroseconds * (int64_t)(frequency / 1000000));
  fileTime += (uint64_t)(systemMicroseconds * 10);
}
