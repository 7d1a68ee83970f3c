// Stand-in interrupt word without the lock and the stack-limit poisoning.
#include "vmInterrupt.h"

volatile uint32_t vmInterruptWord;

void vmInterruptInit() {}
void vmInterruptSet(int bit) { __atomic_or_fetch(&vmInterruptWord, 1u << bit, __ATOMIC_SEQ_CST); }
void vmInterruptClear(int bit) { __atomic_and_fetch(&vmInterruptWord, ~(1u << bit), __ATOMIC_SEQ_CST); }
uint32_t vmInterruptsPending() { return vmInterruptWord; }
void vmServiceInterrupts0to4() {}
