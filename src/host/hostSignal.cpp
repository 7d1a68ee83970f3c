/*
 * Turns processor faults and software raises into one search for a handler. The signal dispatcher
 * builds a record and a register copy from the kernel's data, RaiseException builds them by hand,
 * and both pass them to dispatchException. Guards form a linked list per thread through storage
 * owned by the code that pushed them, while the vectored handlers and the last-resort filter are
 * shared by the process. A guard that accepts leaves by siglongjmp, so nothing after the dispatch
 * call runs and the thread's state is put back just before the jump.
 */
#include "hostSignal.h"
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// Innermost guard of this thread, null when there is none. The nodes are the callers' own storage,
// so a guard must be popped or cut before its frame ends.
static thread_local HostGuard *guardTop;
static thread_local bool threadPrepared;
// Depth of signal dispatches running on this thread: while one runs its
// signal is blocked, so a guard pushed by a handler unblocks the dispatched
// signals to catch a fault of its own guarded code.
static thread_local int dispatchDepth;
// Signal actions belong to the process, so one installation serves all threads.
static pthread_once_t installOnce = PTHREAD_ONCE_INIT;
// Holds the base of an alternate stack mapped here; its destructor unmaps the stack when the
// thread ends.
static pthread_key_t signalStackKey;
// Serialises adding and removing. Dispatch reads the table without it, because a fault on a thread
// that already holds it would deadlock.
static pthread_mutex_t handlerLock = PTHREAD_MUTEX_INITIALIZER;

enum { maximumVectoredHandlers = 16 };
static PVECTORED_EXCEPTION_HANDLER vectoredHandlers[maximumVectoredHandlers];
// Stored with release after a slot is filled and read with acquire by dispatch, so a reader that
// sees an appended handler's count also sees its slot.
static int vectoredCount;
static LPTOP_LEVEL_EXCEPTION_FILTER topLevelFilter;

static const int dispatchedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct SignalMapping {
  int signalNumber;
  int signalCode;  // -1: any other code of the signal
  DWORD exception;
};

// The first matching row wins, so the rows with a specific code must stand before the -1 row of
// the same signal. SIGBUS with BUS_ADRALN gives the misalignment code; another SIGBUS falls
// through to the in-page error.
static const SignalMapping signalMappings[] = {
    {SIGSEGV, -1, EXCEPTION_ACCESS_VIOLATION},
    {SIGBUS, BUS_ADRALN, EXCEPTION_DATATYPE_MISALIGNMENT},
    {SIGBUS, -1, EXCEPTION_IN_PAGE_ERROR},
    {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION},
    {SIGILL, ILL_PRVREG, EXCEPTION_PRIV_INSTRUCTION},
    {SIGILL, -1, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW},
    {SIGFPE, FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_FLTOVF, EXCEPTION_FLT_OVERFLOW},
    {SIGFPE, FPE_FLTUND, EXCEPTION_FLT_UNDERFLOW},
    {SIGFPE, FPE_FLTRES, EXCEPTION_FLT_INEXACT_RESULT},
    {SIGFPE, FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION},
    {SIGFPE, FPE_FLTSUB, EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
    {SIGFPE, -1, EXCEPTION_FLT_INVALID_OPERATION},
    {SIGTRAP, -1, EXCEPTION_BREAKPOINT},
};

// A signal without a row, such as SIGABRT, answers EXCEPTION_NONCONTINUABLE_EXCEPTION.
DWORD hostExceptionCode(int signalNumber, int signalCode) {
  for (const SignalMapping &m : signalMappings)
    if (m.signalNumber == signalNumber && (m.signalCode == signalCode || m.signalCode == -1)) return m.exception;
  return EXCEPTION_NONCONTINUABLE_EXCEPTION;
}

// Writes straight to descriptor 2, past the buffers and locks of stdio, which the interrupted code
// may have been using. A failed write is ignored.
static void writeText(const char *text) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

// The host's crash filter: the exception and a stack trace on standard error.
static void crashReport(EXCEPTION_POINTERS *pointers) {
  EXCEPTION_RECORD *r = pointers->ExceptionRecord;
  char line[160];
  snprintf(line, sizeof line, "Unhandled exception 0x%08X at 0x%08X", (unsigned)r->ExceptionCode,
           (unsigned)(uintptr_t)r->ExceptionAddress);
  writeText(line);
  // A raised exception may carry this code with fewer parameters, so the count is checked. The
  // mask keeps the index inside the two names whatever the raiser passed: 3 reads as writing.
  if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
    static const char *const kinds[] = {"reading", "writing"};
    snprintf(line, sizeof line, " (%s 0x%08X)", r->ExceptionInformation[0] == 8 ? "executing" : kinds[r->ExceptionInformation[0] & 1],
             (unsigned)r->ExceptionInformation[1]);
    writeText(line);
  }
  writeText("\n");
  void *frames[64];
  // At most 64 frames are taken; the symbols go directly to the descriptor without allocating
  // memory.
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, 2);
}

// Marks a barrier; never called.
static LONG barrierFilter(EXCEPTION_POINTERS *, void *) { return EXCEPTION_CONTINUE_SEARCH; }

// Offers the exception to the handlers in order.  Answers true when
// execution continues; a guard that takes it does not return here.
static bool dispatchException(EXCEPTION_RECORD *record, CONTEXT *context) {
  EXCEPTION_POINTERS pointers = {record, context};
  int count = __atomic_load_n(&vectoredCount, __ATOMIC_ACQUIRE);
  for (int i = 0; i < count; i++)
    if (vectoredHandlers[i] && vectoredHandlers[i](&pointers) == EXCEPTION_CONTINUE_EXECUTION) return true;
  // The walk knows a barrier by its filter's address and stops there without calling it, then goes
  // on to the last-resort filter.
  for (HostGuard *g = guardTop; g && g->filter != barrierFilter; g = g->previous) {
    LONG answer = g->filter ? g->filter(&pointers, g->data) : EXCEPTION_EXECUTE_HANDLER;
    if (answer == EXCEPTION_CONTINUE_EXECUTION) return true;
    if (answer == EXCEPTION_EXECUTE_HANDLER) {
      // Removes the accepting guard and those pushed inside it, whose frames the jump abandons.
      guardTop = g->previous;
      // The jump skips the decrement in signalDispatcher. A guard pushed at depth 0 that takes a
      // fault at depth 1 sets the depth back to 0.
      dispatchDepth = g->dispatchDepth;
      // The record lives in a frame that the jump discards, so the guard needs its own copy.
      g->record = *record;
      // With sigsetjmp called with 1, this also restores the saved signal mask, which unblocks the
      // signal being handled.
      siglongjmp(g->jump, 1);
    }
  }
  LPTOP_LEVEL_EXCEPTION_FILTER filter = __atomic_load_n(&topLevelFilter, __ATOMIC_ACQUIRE);
  if (!filter) {
    crashReport(&pointers);
    return false;
  }
  return filter(&pointers) == EXCEPTION_CONTINUE_EXECUTION;
}

static void contextFromSignal(CONTEXT *c, const ucontext_t *uc) {
  const greg_t *g = uc->uc_mcontext.gregs;
  c->Edi = g[REG_EDI], c->Esi = g[REG_ESI], c->Ebx = g[REG_EBX], c->Edx = g[REG_EDX];
  c->Ecx = g[REG_ECX], c->Eax = g[REG_EAX], c->Ebp = g[REG_EBP], c->Eip = g[REG_EIP];
  c->EFlags = g[REG_EFL], c->Esp = g[REG_UESP];
}

// The kernel reloads the registers from this saved context when the handler returns, so an Eip
// changed by a handler moves the point where execution resumes.
static void contextToSignal(const CONTEXT *c, ucontext_t *uc) {
  greg_t *g = uc->uc_mcontext.gregs;
  g[REG_EDI] = c->Edi, g[REG_ESI] = c->Esi, g[REG_EBX] = c->Ebx, g[REG_EDX] = c->Edx;
  g[REG_ECX] = c->Ecx, g[REG_EAX] = c->Eax, g[REG_EBP] = c->Ebp, g[REG_EIP] = c->Eip;
  g[REG_EFL] = c->EFlags, g[REG_UESP] = c->Esp;
}

static void signalDispatcher(int signalNumber, siginfo_t *info, void *raw) {
  ucontext_t *uc = (ucontext_t *)raw;
  EXCEPTION_RECORD record = {};
  CONTEXT context;
  contextFromSignal(&context, uc);
  record.ExceptionCode = hostExceptionCode(signalNumber, info->si_code);
  record.ExceptionAddress = (LPVOID)(uintptr_t)context.Eip;
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
    // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    greg_t error = uc->uc_mcontext.gregs[REG_ERR];
    record.NumberParameters = 2;
    // The fetch bit is tested first: error 0x14 gives 8, error 6 gives 1 and error 4 gives 0.
    record.ExceptionInformation[0] = (error & 0x10) ? 8 : (error & 2) ? 1 : 0;
    record.ExceptionInformation[1] = (ULONG_PTR)info->si_addr;
  }
  // Lets hostGuardPush know that it runs inside a dispatch and must unblock signals.
  dispatchDepth++;
  bool continues = dispatchException(&record, &context);
  dispatchDepth--;
  if (continues) {
    contextToSignal(&context, uc);
    return;
  }
  // Nobody took it: the signal's default action ends the process once the
  // handler returns.
  struct sigaction action = {};
  // The default action must be in place before the raise, or the signal would come back to this
  // dispatcher.
  action.sa_handler = SIG_DFL;
  sigaction(signalNumber, &action, nullptr);
  raise(signalNumber);
}

// Doubles from 64 KiB until it holds four times the system's minimum: 2048 keeps 65536, 20000
// needs 80000 and gives 131072. When the minimum is unknown, 65536 stays. unmapSignalStack
// computes the size again, so both calls must agree.
static size_t signalStackSize() {
  long minimum = sysconf(_SC_MINSIGSTKSZ);
  size_t size = 65536;
  while (minimum > 0 && size < (size_t)minimum * 4) size *= 2;
  return size;
}

static void unmapSignalStack(void *memory) {
  stack_t disable = {};
  // The stack is disabled before it is unmapped, so the kernel does not enter a handler on memory
  // that is gone.
  disable.ss_flags = SS_DISABLE;
  sigaltstack(&disable, nullptr);
  munmap(memory, signalStackSize());
}

static void installDispatcher() {
  pthread_key_create(&signalStackKey, unmapSignalStack);
  struct sigaction action = {};
  action.sa_sigaction = signalDispatcher;
  // SA_ONSTACK lets the handler run even when the thread's own stack is exhausted.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : dispatchedSignals) sigaction(s, &action, nullptr);
}

void hostSignalPrepareThread() {
  if (threadPrepared) return;
  pthread_once(&installOnce, installDispatcher);
  stack_t current;
  // A stack that other code gave the thread is kept, and is not stored under the key, so it is not
  // unmapped here.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    size_t size = signalStackSize();
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory != MAP_FAILED) {
      stack_t stack = {};
      stack.ss_sp = memory;
      stack.ss_size = size;
      if (sigaltstack(&stack, nullptr) == 0) pthread_setspecific(signalStackKey, memory);
      else munmap(memory, size);
    }
  }
  threadPrepared = true;
}

void hostGuardPush(HostGuard *guard, HostGuardFilter filter, void *data) {
  hostSignalPrepareThread();
  // A fault whose signal is blocked kills the process at once. Unblocking here, before the
  // caller's sigsetjmp, also puts the unblocked mask into the saved jump.
  if (dispatchDepth) {
    sigset_t dispatched;
    sigemptyset(&dispatched);
    for (int s : dispatchedSignals) sigaddset(&dispatched, s);
    pthread_sigmask(SIG_UNBLOCK, &dispatched, nullptr);
  }
  guard->dispatchDepth = dispatchDepth;
  guard->filter = filter;
  guard->data = data;
  guard->previous = guardTop;
  memset(&guard->record, 0, sizeof guard->record);
  // Linked last, so a fault during the push does not find a half-filled guard.
  guardTop = guard;
}

// Does nothing unless the guard is the innermost; hostGuardCut removes one from deeper in the
// list.
void hostGuardPop(HostGuard *guard) {
  if (guardTop == guard) guardTop = guard->previous;
}

void hostGuardPushBarrier(HostGuard *guard) { hostGuardPush(guard, barrierFilter, nullptr); }

// Searches before changing anything, so a guard no longer linked leaves the list alone. With C
// over B over A, cutting B leaves A on top.
void hostGuardCut(HostGuard *guard) {
  for (HostGuard *g = guardTop; g; g = g->previous)
    if (g == guard) {
      guardTop = guard->previous;
      return;
    }
}

// Answers null when all 16 slots are taken. The handle is the function's own address, so a handler
// added twice has one handle, and a removal takes its first entry.
void *AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  pthread_mutex_lock(&handlerLock);
  hostSignalPrepareThread();
  void *result = nullptr;
  if (vectoredCount < maximumVectoredHandlers) {
    if (first) {
      // Shifts from the end so that no entry is overwritten before it has moved.
      for (int i = vectoredCount; i > 0; i--) vectoredHandlers[i] = vectoredHandlers[i - 1];
      vectoredHandlers[0] = handler;
    } else {
      vectoredHandlers[vectoredCount] = handler;
    }
    __atomic_store_n(&vectoredCount, vectoredCount + 1, __ATOMIC_RELEASE);
    result = (void *)handler;
  }
  pthread_mutex_unlock(&handlerLock);
  return result;
}

ULONG RemoveVectoredExceptionHandler(void *handle) {
  pthread_mutex_lock(&handlerLock);
  ULONG removed = 0;
  for (int i = 0; i < vectoredCount && !removed; i++)
    if ((void *)vectoredHandlers[i] == handle) {
      // Closes the gap to keep the order of the remaining handlers.
      for (int k = i; k + 1 < vectoredCount; k++) vectoredHandlers[k] = vectoredHandlers[k + 1];
      vectoredHandlers[vectoredCount - 1] = nullptr;
      __atomic_store_n(&vectoredCount, vectoredCount - 1, __ATOMIC_RELEASE);
      removed = 1;
    }
  pthread_mutex_unlock(&handlerLock);
  return removed;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  hostSignalPrepareThread();
  return __atomic_exchange_n(&topLevelFilter, filter, __ATOMIC_ACQ_REL);
}

// The record's address is the caller's return address. No registers are captured: the context
// holds that address in Eip and zero elsewhere.
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR *arguments) {
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = __builtin_return_address(0);
  context.Eip = (DWORD)(uintptr_t)record.ExceptionAddress;
  // Larger counts are cut to the array's size, so 20 becomes 15; a null argument pointer gives
  // none.
  if (argumentCount > EXCEPTION_MAXIMUM_PARAMETERS) argumentCount = EXCEPTION_MAXIMUM_PARAMETERS;
  record.NumberParameters = arguments ? argumentCount : 0;
  for (DWORD i = 0; i < record.NumberParameters; i++) record.ExceptionInformation[i] = arguments[i];
  // For a noncontinuable exception, an answer to continue is overruled and the process aborts.
  if (dispatchException(&record, &context) && !(flags & EXCEPTION_NONCONTINUABLE)) return;
  // Default handling first, so an installed SIGABRT handler does not run.
  signal(SIGABRT, SIG_DFL);
  abort();
}
