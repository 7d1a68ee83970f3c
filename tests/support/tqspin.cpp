/*
 * Busy loop whose section bounds come from the linker's __start_ and __stop_ symbols.
 */
#include "tqspin.h"

extern "C" char __start_tqspin[], __stop_tqspin[];

__attribute__((noinline, section("tqspin"))) void tqSpin(uint32_t count) {
  // Volatile, so the compiler must keep the loop.
  volatile uint32_t sum = 0;
  for (uint32_t i = 0; i < count; i++) sum = sum + i;
}

uint32_t tqSpinStart() { return (uint32_t)(uintptr_t)__start_tqspin; }
uint32_t tqSpinEnd() { return (uint32_t)(uintptr_t)__stop_tqspin; }
