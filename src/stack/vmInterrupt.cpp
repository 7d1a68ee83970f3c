// The pending-interrupt word, its lock, and the service order.  A post sets
// the bit under the lock and then poisons stackLimit; every reload of the
// limit tests the word again, so no post is lost.  The word is read and
// written with sequentially consistent atomics besides: the idle wait
// stores engineIdle and then reads the word, a poster stores its bit and
// then reads engineIdle, and one of them must see the other.
#include "vmInterrupt.h"
#include "vmStack.h"
#include "mmScavenge.h"
#include <pthread.h>

static uint32_t vmInterruptFlags;
static pthread_mutex_t vmInterruptLock;

void ntPollEvents();
void checkWakeupTimer();
void signalInterruptSemaphore();
void thapiServiceInterrupt();
void largeSpaceCompactIfNeeded();
void signalLowSpaceSemaphore();
void preemptActiveProcess();
void ntWakeEngine(uint32_t tag, uint32_t force);

void (*upInterruptHook)();
static void vmUserPrimitiveHook() {
  if (upInterruptHook) upInterruptHook();
}
// The scavenger answers whether it ran; the interrupt does not need to know.
static void vmScavengeHook() { mmScavengeInterrupt(); }

VmInterruptRoutine vmInterruptRoutines[InterruptCount] = {
  ntPollEvents, checkWakeupTimer, vmUserPrimitiveHook, signalInterruptSemaphore, thapiServiceInterrupt,
  vmScavengeHook, largeSpaceCompactIfNeeded, signalLowSpaceSemaphore, preemptActiveProcess,
};

void vmInterruptInit() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&vmInterruptLock, &attr);
  pthread_mutexattr_destroy(&attr);
}

void vmInterruptSet(int bit) {
  pthread_mutex_lock(&vmInterruptLock);
  __atomic_fetch_or(&vmInterruptFlags, 1u << bit, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&vmInterruptLock);
  __atomic_store_n(&stackLimit, 0xFFFFFFFFu, __ATOMIC_SEQ_CST);
}

void vmInterruptSetAndWake(int bit, uint32_t tag, uint32_t force) {
  vmInterruptSet(bit);
  ntWakeEngine(tag, force);
}

uint32_t vmInterruptsPending() {
  pthread_mutex_lock(&vmInterruptLock);
  uint32_t word = __atomic_load_n(&vmInterruptFlags, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&vmInterruptLock);
  return word;
}

uint32_t vmInterruptLowBits() { return vmInterruptsPending() & 0x1F; }

bool vmInterruptTest(int bit) { return (vmInterruptsPending() >> bit) & 1; }

void vmInterruptClear(int bit) {
  pthread_mutex_lock(&vmInterruptLock);
  __atomic_fetch_and(&vmInterruptFlags, ~(1u << bit), __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&vmInterruptLock);
}

bool vmInterruptTestAndClear(int bit) {
  pthread_mutex_lock(&vmInterruptLock);
  bool set = (__atomic_fetch_and(&vmInterruptFlags, ~(1u << bit), __ATOMIC_SEQ_CST) >> bit) & 1;
  pthread_mutex_unlock(&vmInterruptLock);
  return set;
}

static const int hostOrder[] = {InterruptPlatformEvents, InterruptSemaphore, InterruptTimer,
                                InterruptUserPrimitive, InterruptThreadedCallout};
static const int engineOrder[] = {InterruptScavenge, InterruptLargeSpaceCompaction, InterruptLowSpace,
                                  InterruptReschedule};

void vmServiceInterrupts0to4() {
  for (int bit : hostOrder)
    if (vmInterruptTestAndClear(bit)) vmInterruptRoutines[bit]();
}

void vmServiceInterrupts() {
  vmServiceInterrupts0to4();
  for (int bit : engineOrder)
    if (vmInterruptTestAndClear(bit)) vmInterruptRoutines[bit]();
}
