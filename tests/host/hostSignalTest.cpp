/*
 * Checks how processor faults and RaiseException become exception records and who gets to handle
 * them. Guards are asked from the innermost outwards; the one that accepts receives the record,
 * and control returns a second time from its sigsetjmp. Vectored handlers can instead change the
 * registers and continue, and a filter of last resort sees what no guard took. Scenarios that end
 * in an unhandled fault run in a child process, whose exit status and error output are then
 * compared. So a guard must be pushed before its sigsetjmp branch runs the risky code, and popped
 * when that code returns normally.
 */
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include "hostChild.h"
#include "hostMemory.h"
#include "hostSignal.h"
#include "hostThread.h"
#include "tqtest.h"

static const SIZE_T page = (SIZE_T)sysconf(_SC_PAGESIZE);

// A copy under a guard that accepts every exception: count, or -1 when it faulted.
static int guardedCopy(void *destination, const void *source, int count, EXCEPTION_RECORD *record) {
  HostGuard guard;
  // volatile makes the length a run-time value, so the compiler cannot turn the memcpy into a
  // fixed-size copy.
  volatile int copied = count;
  hostGuardPush(&guard, nullptr, nullptr);
  // Returns 0 when the jump point is set and nonzero when a fault comes back here. The second
  // argument saves the signal mask; without it the jump out of a signal handler could leave the
  // signal blocked. Only the normal path pops, as a guard that took a fault is already removed.
  if (sigsetjmp(guard.jump, 1) == 0) {
    memcpy(destination, source, (size_t)copied);
    hostGuardPop(&guard);
    return copied;
  }
  if (record) *record = guard.record;
  return -1;
}

// Two adjacent pages, the second without access, so base + page is the exact address where reading
// and writing start to fault.
struct Pages {
  char *base;
  Pages() {
    base = (char *)VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
  }
  ~Pages() { VirtualFree(base, 0, MEM_RELEASE); }
};

TEST(HostSignal, GuardedCopyFromAnInaccessiblePage) {
  Pages pages;
  char destination[64];
  memset(pages.base + page - 16, 'x', 16);
  // 16 readable bytes, then the inaccessible page.
  EXCEPTION_RECORD r;
  EXPECT_EQ(guardedCopy(destination, pages.base + page - 16, 16, &r), 16);
  // Only 16 of the 64 bytes are readable. memcpy chooses the width and order of its loads, so the
  // reported address is checked to lie in the second page, not to be its first byte.
  EXPECT_EQ(guardedCopy(destination, pages.base + page - 16, 64, &r), -1);
  EXPECT_EQ(r.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(r.NumberParameters, 2u);
  EXPECT_EQ(r.ExceptionInformation[0], 0u);  // a read
  EXPECT_GE(r.ExceptionInformation[1], (ULONG_PTR)(pages.base + page));
  EXPECT_LT(r.ExceptionInformation[1], (ULONG_PTR)(pages.base + 2 * page));
  // Writing into it is a write violation.
  EXPECT_EQ(guardedCopy(pages.base + page, destination, 8, &r), -1);
  EXPECT_EQ(r.ExceptionInformation[0], 1u);
  EXPECT_EQ(r.ExceptionInformation[1], (ULONG_PTR)(pages.base + page));
  // The guard is gone after the fault; a later copy works as before.
  EXPECT_EQ(guardedCopy(destination, pages.base, 64, nullptr), 64);
}

// Being volatile, zero hides the divisor from the compiler and sink keeps the quotient in use, so
// the division really is executed.
static volatile int zero = 0;
static volatile int sink;
// The division is meant to fault: the sanitizer must not catch it first.
__attribute__((no_sanitize("integer-divide-by-zero"))) static void divideBy(int d) { sink = 1000 / (d + zero); }

static void executeIllegal() { __asm__ volatile("ud2"); }

// Written in assembly because the compiler may drop or change a plain read through a null pointer;
// this load happens at exactly the given address.
static void readFrom(void *address) { __asm__ volatile("movb (%0), %%al" : : "r"(address) : "eax", "memory"); }

static void arrayFault(void *) { readFrom(nullptr); }
static void divideFault(void *) { divideBy(0); }
static void illegalFault(void *) { executeIllegal(); }
static void softwareFault(void *) {
  static const ULONG_PTR arguments[] = {11, 22};
  RaiseException(0xE0001234, 0, 2, arguments);
}

TEST(HostSignal, ExceptionCodesOfFaults) {
  struct Case {
    void (*fault)(void *);
    DWORD code;
  };
  static const Case cases[] = {
      {arrayFault, 0xC0000005},
      {divideFault, 0xC0000094},
      {illegalFault, 0xC000001D},
      {softwareFault, 0xE0001234},
  };
  // A fault jumps to the else branch with its code in the guard's record. If the function returns,
  // the guard is popped before the failure is reported, since it lives in this block.
  for (const Case &c : cases) {
    HostGuard guard;
    hostGuardPush(&guard, nullptr, nullptr);
    if (sigsetjmp(guard.jump, 1) == 0) {
      c.fault(nullptr);
      hostGuardPop(&guard);
      ADD_FAILURE() << std::hex << c.code << " not raised";
    } else {
      EXPECT_EQ(guard.record.ExceptionCode, c.code);
    }
  }
}

// Counts how often it is asked and declines, so the search goes on to the next guard outwards.
static LONG passOn(EXCEPTION_POINTERS *, void *data) {
  (*(int *)data)++;
  return EXCEPTION_CONTINUE_SEARCH;
}

static LONG onlyCode(EXCEPTION_POINTERS *p, void *data) {
  return p->ExceptionRecord->ExceptionCode == *(DWORD *)data ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// The inner filter declines once, then the outer one recognises 0xE0000001 and control jumps to
// the outer sigsetjmp, leaving the inner block without its pop. If nobody took the exception,
// outerTook would stay false.
TEST(HostSignal, NestedGuardsAskInnermostFirst) {
  DWORD wanted = 0xE0000001;
  int innerAsked = 0;
  HostGuard outer, inner;
  bool outerTook = false;
  hostGuardPush(&outer, onlyCode, &wanted);
  if (sigsetjmp(outer.jump, 1) == 0) {
    hostGuardPush(&inner, passOn, &innerAsked);
    if (sigsetjmp(inner.jump, 1) == 0) {
      RaiseException(0xE0000001, 0, 0, nullptr);
      hostGuardPop(&inner);
    }
    hostGuardPop(&outer);
  } else {
    outerTook = true;
  }
  EXPECT_TRUE(outerTook);
  EXPECT_EQ(innerAsked, 1);
  EXPECT_EQ(outer.record.ExceptionCode, 0xE0000001u);
}

// A fault above a barrier goes past the guards below it to the filter of
// last resort; once the barrier is cut, the outer guard takes the next one.
static void faultAboveBarrier(void *) {
  HostGuard outer, barrier;
  hostGuardPush(&outer, nullptr, nullptr);
  if (sigsetjmp(outer.jump, 1) == 0) {
    hostGuardPushBarrier(&barrier);
    HostGuard inner;
    int asked = 0;
    hostGuardPush(&inner, passOn, &asked);
    // Without this cut the read of 0x24 would end the child before "outer took it" is printed.
    hostGuardCut(&barrier);
    readFrom((void *)0x24);
    hostGuardPop(&outer);
  } else {
    fprintf(stderr, "outer took it\n");
  }
  // Taking the first fault removed outer, so it has to be pushed again. This time the barrier
  // stays, and the read of 0x28 must not come back to this sigsetjmp.
  hostGuardPush(&outer, nullptr, nullptr);
  if (sigsetjmp(outer.jump, 1) == 0) {
    hostGuardPushBarrier(&barrier);
    readFrom((void *)0x28);
  }
  fprintf(stderr, "outer took the second\n");
}

TEST(HostSignal, BarrierStopsTheSearch) {
  HostChildResult r = hostRunChild(faultAboveBarrier, nullptr);
  // Status 128 + SIGSEGV shows that the child died of the second fault. The address in the report
  // tells it from the first, which was at 0x24.
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  EXPECT_NE(r.err.find("outer took it\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("outer took the second"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(reading 0x00000028)"), std::string::npos) << r.err;
}

static LONG skipFaultingLoad(EXCEPTION_POINTERS *p) {
  // The faulting instruction below is "mov (%eax),%eax", two bytes long.
  if (p->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || p->ExceptionRecord->ExceptionInformation[1] != 16)
    return EXCEPTION_CONTINUE_SEARCH;
  // Both changes are needed: with Eax alone set to 99 the same load would run again, fault at
  // address 99, and be declined by the check above.
  p->ContextRecord->Eip += 2;
  p->ContextRecord->Eax = 99;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The load from address 16 faults, and the handler resumes behind it with 99 in eax, which is the
// asm's output. Removing the handler a second time answers 0, as the handle is no longer
// registered.
TEST(HostSignal, VectoredHandlerContinuesWithChangedRegisters) {
  void *handle = AddVectoredExceptionHandler(1, skipFaultingLoad);
  ASSERT_NE(handle, nullptr);
  hostSignalPrepareThread();
  int result;
  __asm__ volatile("movl $16, %%eax\n\tmovl (%%eax), %%eax" : "=a"(result) : : "memory");
  EXPECT_EQ(result, 99);
  EXPECT_EQ(RemoveVectoredExceptionHandler(handle), 1u);
  EXPECT_EQ(RemoveVectoredExceptionHandler(handle), 0u);
}

// The exit code tells what failed: 1 for a signal stack that is absent or below 65536 bytes, 2 for
// a fault the thread's own guard did not catch, 0 for success.
static DWORD copyOnThread(LPVOID data) {
  Pages *pages = (Pages *)data;
  stack_t s;
  sigaltstack(nullptr, &s);
  if ((s.ss_flags & SS_DISABLE) || s.ss_size < 65536) return 1;
  char destination[32];
  return guardedCopy(destination, pages->base + page, 32, nullptr) == -1 ? 0 : 2;
}

TEST(HostSignal, ThreadsGetTheirOwnSignalStackAndGuards) {
  TQ_SKIP_UNDER_SANITIZER("the sanitizer gives every thread a signal stack of its own");
  Pages pages;
  HANDLE t = CreateThread(nullptr, 0, copyOnThread, &pages, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // Starts at a value the thread never returns, so an exit code that was not fetched cannot pass
  // for success.
  DWORD code = 7;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(t);
}

static void unguardedFault(void *) {
  hostSignalPrepareThread();
  readFrom((void *)0x20);
}

// Reports the code and declines, so the process must still end with the signal.
static LONG lastResort(EXCEPTION_POINTERS *p) {
  fprintf(stderr, "filter saw %08X\n", (unsigned)p->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

static void filteredFault(void *) {
  SetUnhandledExceptionFilter(lastResort);
  readFrom((void *)0x20);
}

// A filter of last resort that reads an inaccessible page under a guard of
// its own: the guard catches that fault while the first one is handled.
static LONG guardingFilter(EXCEPTION_POINTERS *p) {
  EXCEPTION_RECORD inner = {};
  char byte;
  // This read faults while the fault at 0x20 is still being handled, so SIGSEGV must be
  // deliverable again by then: Linux ends a process at once when a fault raises a blocked signal.
  if (guardedCopy(&byte, (void *)0x40, 1, &inner) < 0)
    fprintf(stderr, "filter's guard caught %08X\n", (unsigned)inner.ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

static void faultUnderGuardingFilter(void *) {
  SetUnhandledExceptionFilter(guardingFilter);
  readFrom((void *)0x20);
}

// Each child dies, so every case needs its own. The last two compare the whole error output, which
// shows that nothing is printed besides the filter's line.
TEST(HostSignal, UnhandledFaultEndsTheProcessWithTheSignal) {
  HostChildResult r = hostRunChild(unguardedFault, nullptr);
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  EXPECT_NE(r.err.find("Unhandled exception 0xC0000005"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(reading 0x00000020)"), std::string::npos) << r.err;
  // With a filter the host's own report is left out.
  r = hostRunChild(filteredFault, nullptr);
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  EXPECT_EQ(r.err, "filter saw C0000005\n");
  r = hostRunChild(faultUnderGuardingFilter, nullptr);
  EXPECT_EQ(r.status, 128 + SIGSEGV);
  EXPECT_EQ(r.err, "filter's guard caught C0000005\n");
}

// Calls only the translation, without raising a signal. The signal number alone does not decide:
// SIGBUS gives 0x80000002 for a misaligned address and 0xC0000006 for a nonexistent one, while
// both SIGSEGV codes give 0xC0000005.
TEST(HostSignal, CodesOfSignals) {
  struct Case {
    int signalNumber, code;
    DWORD exception;
  };
  static const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, 0xC0000005}, {SIGBUS, BUS_ADRALN, 0x80000002},
      {SIGBUS, BUS_ADRERR, 0xC0000006},   {SIGILL, ILL_ILLOPC, 0xC000001D},   {SIGILL, ILL_PRVOPC, 0xC0000096},
      {SIGFPE, FPE_INTDIV, 0xC0000094},   {SIGFPE, FPE_INTOVF, 0xC0000095},   {SIGFPE, FPE_FLTDIV, 0xC000008E},
      {SIGFPE, FPE_FLTOVF, 0xC0000091},   {SIGFPE, FPE_FLTUND, 0xC0000093},   {SIGFPE, FPE_FLTRES, 0xC000008F},
      {SIGFPE, FPE_FLTINV, 0xC0000090},   {SIGFPE, FPE_FLTSUB, 0xC000008C},
  };
  for (const Case &c : cases) EXPECT_EQ(hostExceptionCode(c.signalNumber, c.code), c.exception) << c.signalNumber << " " << c.code;
}
