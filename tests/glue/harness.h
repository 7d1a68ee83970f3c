// The IA-32 harness that plays translated code against the glue.
#pragma once
#include <cstdint>

struct HarnessRegs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags, where;
};

extern "C" {
void harnessRun(const HarnessRegs *in, void (*target)(), HarnessRegs *out);
void harnessCapture0(); void harnessCapture1(); void harnessCapture2(); void harnessCapture3();
}
// The index k must be 0 to 3, as nothing checks it. The cast to 32 bits keeps the whole address
// only where pointers are 32 bits wide.
inline uint32_t captureAddress(int k) {
  void (*c[])() = {harnessCapture0, harnessCapture1, harnessCapture2, harnessCapture3};
  return (uint32_t)(uintptr_t)c[k];
}
const uint32_t FlagDirection = 1u << 10;
