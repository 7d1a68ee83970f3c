// The threaded call-out pool.  Records live on the active list or, retired,
// on the unattached list, and are never freed.  Every record change made on
// behalf of another thread happens under threadListLock; the fields a
// waiting thread reads (state, waiting, started, kind) are atomics.
// Workers talk to the engine only through interrupt 4, re-posted every
// 50 ms while a result or a callback waits.  A record whose Process dies
// during a call is orphaned, not killed: its thread may hold C locks, so it
// retires when the call comes back, its result dropped.
#include "exThapi.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "exCallOut.h"
#include "exError.h"
#include "exExit.h"
#include "exMessage.h"
#include "exPrimUtil.h"
#include "hostSystem.h"
#include "hostThread.h"
#include "hostUser.h"
#include "mmAllocate.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "ntcallback.h"
#include "ntstart.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include "vmResume.h"
#include "vmSend.h"
#include "vmStack.h"

int32_t NBAPITableIndex = -1;

static CRITICAL_SECTION threadListLock;
static tinfo *activeList, *unattachedList;
static int32_t threadCount, threadLimit = 32, retainedLimit = 32;
static uint32_t tableCapacity, nextIndex;
static int32_t createdCount, killedCount, processorCount, workerPriority;
static bool ready;

enum : uint32_t { BlockGrain = 128, WorkerStackBytes = 2u << 20, SemaphoreMaximum = 0x7FFFFFFF, WaitMs = 50 };
enum : uint32_t { ThapiFatal = 0x20406 };

static uint8_t load(const uint8_t &field) { return __atomic_load_n(&field, __ATOMIC_SEQ_CST); }
static void store(uint8_t &field, uint8_t v) { __atomic_store_n(&field, v, __ATOMIC_SEQ_CST); }

static void postService() { vmInterruptSetAndWake(InterruptThreadedCallout, 2, 0); }

void thapiReportError(const char *function, int error, int line) {
  const char *text = error ? strerror(error) : nullptr;
  char message[512];
  snprintf(message, sizeof message, "THAPI: %s (%d:%s) (%s %d)\n", function, error, text ? text : "unknown", __FILE__,
           line);
  WCHAR wide[512];
  size_t i = 0;
  for (; message[i] && i < 511; i++) wide[i] = (unsigned char)message[i];
  wide[i] = 0;
  MessageBoxW(nullptr, wide, applicationName, 0);
}

// ---- The tables: soopTable an Array of Semaphores, poopTable a weak object of Processes.

static oop semaphoreTable() { return sysOops[NBAPITableIndex]; }
static oop processTable() { return sysOops[NBAPITableIndex + 1]; }
static uint32_t processBase() { return formatNamedSlots(classFormatOf(sysOops[SysOopFinalizationQueueClass])); }
static const oop EmptyEntry = smallIntegerOop(0);

static oop processEntry(tinfo *t) { return slotsOf(headerOf(processTable()))[processBase() + t->index]; }
static oop semaphoreEntry(tinfo *t) { return slotsOf(headerOf(semaphoreTable()))[t->index]; }
static void setProcessEntry(tinfo *t, oop p) { storeSlot(processTable(), processBase() + t->index, p); }
static void setSemaphoreEntry(tinfo *t, oop s) { storeSlot(semaphoreTable(), t->index, s); }

// A weak entry whose Process was collected holds nil or the tombstone.
static bool isProcess(oop p) {
  return p != EmptyEntry && p != nilObject() && p != sysOops[SysOopTombstone] && hasPointerSlots(p, ProcSlots);
}

static void resetSemaphore(oop s) {
  oop nil = nilObject();
  storeSlot(s, ListFirstLink, nil);
  storeSlot(s, ListLastLink, nil);
  slotsOf(headerOf(s))[SemaExcessSignals] = smallIntegerOop(0);
}

// A table of the class in old space: it lives as long as the engine.
static oop newTable(oop klass, uint32_t capacity) {
  uint32_t format = classFormatOf(klass);
  uint32_t named = formatNamedSlots(format);
  return allocOldObject(klass, 4 * (named + capacity), instanceFlagsForFormat(format), nilObject(), false);
}

// Whether the tables exist: they are made at their first use on the
// engine thread, so that start-up allocates nothing.
static bool tablesMade;

// New tables of capacity slots holding the old entries, or false.
static bool makeTables(uint32_t capacity) {
  oop semaphores = newTable(sysOops[SysOopArrayClass], capacity);
  oop processes = newTable(sysOops[SysOopFinalizationQueueClass], capacity);
  if (!semaphores || !processes) return false;
  uint32_t base = processBase();
  for (uint32_t i = 0; i < capacity; i++) {
    oop s = EmptyEntry, p = EmptyEntry;
    if (tablesMade && i < tableCapacity) {
      s = slotsOf(headerOf(semaphoreTable()))[i];
      p = slotsOf(headerOf(processTable()))[base + i];
    }
    storeSlot(semaphores, i, s);
    storeSlot(processes, base + i, p);
  }
  sysOopAtPut(semaphores, (uint32_t)NBAPITableIndex);
  sysOopAtPut(processes, (uint32_t)NBAPITableIndex + 1);
  tableCapacity = capacity;
  tablesMade = true;
  return true;
}

// Engine thread: makes the tables when they are still missing.
static bool tables() { return tablesMade || makeTables(tableCapacity); }

bool thapiReady() { return ready; }

void thapiInitialize() {
  if (ready) return;
  int32_t first = sysOopAllocateIndex();
  int32_t second = first > 0 ? sysOopAllocateIndex() : -1;
  if (first <= 0 || second != first + 1) reportError("Couldn't allocate NBAPI sysOop slots", ThapiFatal, __FILE__, __LINE__);
  NBAPITableIndex = first;
  tableCapacity = (uint32_t)threadLimit;
  engineThreadId = GetCurrentThreadId();
  InitializeCriticalSection(&threadListLock);
  workerPriority = GetThreadPriority(GetCurrentThread()) + 1;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  processorCount = (int32_t)info.dwNumberOfProcessors;
  ready = true;
}

// ---- Records.

static void unlink(tinfo **list, tinfo *t) {
  for (tinfo **p = list; *p; p = &(*p)->next)
    if (*p == t) {
      *p = t->next;
      return;
    }
}

static void push(tinfo **list, tinfo *t) {
  t->next = *list;
  *list = t;
}

static tinfo *recordOfProcess(oop process) {
  for (tinfo *t = activeList; t; t = t->next)
    if (processEntry(t) == process) return t;
  return nullptr;
}

static void freeBlocks(tinfo *t) {
  while (ThreadedCallBlock *b = t->block) {
    t->block = b->previous;
    free(b);
  }
}

// A retired record: no thread, no semaphore, no entries.
static void unattach(tinfo *t) {
  if (t->semaphore && !CloseHandle(t->semaphore)) thapiReportError("CloseHandle", errno, __LINE__);
  t->semaphore = nullptr;
  unlink(&activeList, t);
  push(&unattachedList, t);
  freeBlocks(t);
  t->threadId = engineThreadId;
  store(t->kind, TinfoFreelance);
  store(t->state, TinfoQuiescent);
  t->callOutCount = 0;
  t->callInThunk = 0;
  t->orphaned = 0;
  if (GetCurrentThreadId() == engineThreadId) {
    setProcessEntry(t, EmptyEntry);
    setSemaphoreEntry(t, EmptyEntry);
  }
}

static DWORD thapiThreadMain(LPVOID parameter);

// Set by a foreign thread that found the tables full.
static bool tablesWanted;

// Engine thread: room for at least the next index; growing by (limit -
// capacity) alone would add nothing at the limit.
static bool growTables() {
  uint32_t want = 2 * tableCapacity;
  if (want < nextIndex + 1) want = nextIndex + 1;
  if (want < (uint32_t)threadLimit) want = (uint32_t)threadLimit;
  return makeTables(want);
}

// Makes a record of the kind: an engine-made one gets its thread.  0, or a
// negative code.  The caller holds the lock.
static int32_t makeRecord(uint8_t kind, tinfo **out) {
  tinfo *t = unattachedList;
  if (t) {
    unattachedList = t->next;
  } else {
    bool onEngine = GetCurrentThreadId() == engineThreadId;
    if (nextIndex >= tableCapacity) {
      // A foreign thread cannot grow the tables: the next service does,
      // so that the pool's idle workers never shut such threads out.
      if (!onEngine) {
        tablesWanted = true;
        postService();
        return CallOutNoMemory;
      }
      if (!growTables()) return CallOutNoMemory;
    }
    t = static_cast<tinfo *>(calloc(1, sizeof(tinfo)));
    if (!t) return CallOutNoHostMemory;
    t->index = nextIndex++;
  }
  t->semaphore = CreateSemaphoreW(nullptr, 0, SemaphoreMaximum, nullptr);
  if (!t->semaphore) {
    thapiReportError("CreateSemaphore", errno, __LINE__);
    push(&unattachedList, t);
    return CallOutNoThread;
  }
  t->block = nullptr;
  t->callOutCount = 0;
  t->callInThunk = 0;
  t->callInStack = 0;
  t->orphaned = 0;
  t->threadHandle = nullptr;
  store(t->started, 0);
  store(t->waiting, 0);
  store(t->state, TinfoNascent);
  store(t->kind, kind);
  if (kind & TinfoForeign) {
    push(&activeList, t);
    *out = t;
    return 0;
  }
  DWORD id;
  t->threadHandle = CreateThread(nullptr, WorkerStackBytes, thapiThreadMain, t, 0, &id);
  if (!t->threadHandle) {
    thapiReportError("CreateThread", errno, __LINE__);
    CloseHandle(t->semaphore);
    t->semaphore = nullptr;
    push(&unattachedList, t);
    return CallOutThreadLimit;
  }
  SetThreadPriority(t->threadHandle, workerPriority);
  threadCount++;
  createdCount++;
  push(&activeList, t);
  while (!load(t->started)) Sleep(0);
  *out = t;
  return 0;
}

void clearProcessThreadEntries(tinfo *t) {
  EnterCriticalSection(&threadListLock);
  if (t->callOutCount == 0 && !(load(t->kind) & TinfoTied)) {
    oop p = processEntry(t);
    if (isProcess(p)) storeSlot(p, ProcMyList, nilObject());
    setProcessEntry(t, EmptyEntry);
    oop s = semaphoreEntry(t);
    if (isSemaphoreObject(s)) resetSemaphore(s);
  }
  LeaveCriticalSection(&threadListLock);
}

// The record for the Process: its own, a free engine-made one, or a new one.
static int32_t claimRecord(oop process, tinfo **out) {
  tinfo *t = recordOfProcess(process);
  if (!t) {
    for (tinfo *r = activeList; r && !t; r = r->next) {
      uint8_t kind = load(r->kind);
      if ((kind == TinfoFreelance || kind == TinfoTied) && processEntry(r) == EmptyEntry && !r->orphaned &&
          r->callOutCount == 0 && load(r->state) == TinfoQuiescent) {
        store(r->kind, TinfoFreelance);
        t = r;
      }
    }
  }
  if (!t) {
    if (threadCount >= threadLimit) return CallOutThreadLimit;
    int32_t code = makeRecord(TinfoFreelance, &t);
    if (code < 0) return code;
  }
  setProcessEntry(t, process);
  oop s = semaphoreEntry(t);
  if (isSemaphoreObject(s)) {
    resetSemaphore(s);
  } else {
    s = instantiateClass(sysOops[SysOopSemaphoreClass]);
    if (!s) {
      setProcessEntry(t, EmptyEntry);
      return CallOutNoMemory;
    }
    slotsOf(headerOf(s))[SemaExcessSignals] = smallIntegerOop(0);
    setSemaphoreEntry(t, s);
  }
  *out = t;
  return 0;
}

int32_t thapiAcquireThread(oop process, uint32_t size, tinfo **out) {
  if (!ready) return CallOutUnsupported;
  if (!tables()) return CallOutNoMemory;
  EnterCriticalSection(&threadListLock);
  tinfo *t;
  int32_t code = claimRecord(process, &t);
  if (code == 0 && size && (!t->block || t->block->capacity < size)) {
    uint32_t capacity = (size + BlockGrain - 1) / BlockGrain * BlockGrain;
    bool fresh = !t->block;
    ThreadedCallBlock *b = static_cast<ThreadedCallBlock *>(realloc(t->block, capacity));
    if (!b) {
      code = CallOutNoHostMemory;
      clearProcessThreadEntries(t);
    } else {
      if (fresh) memset(b, 0, sizeof *b);
      b->capacity = capacity;
      t->block = b;
    }
  }
  LeaveCriticalSection(&threadListLock);
  if (code == 0) *out = t;
  return code;
}

oop thapiSemaphoreOf(tinfo *t) { return semaphoreEntry(t); }

static void release(tinfo *t) {
  if (!ReleaseSemaphore(t->semaphore, 1, nullptr)) thapiReportError("ReleaseSemaphore", errno, __LINE__);
}

void wakeThread(tinfo *t) {
  store(t->state, TinfoCalling);
  release(t);
}

// ---- The threads' side.

// Answers when the engine hands the thread ReturningBack, or Dying.
static void thapiThreadWait(tinfo *t, uint8_t initial) {
  // The state first: a creator that sees started may hand over a call at
  // once, and a later store of the initial state would drop it.
  store(t->state, initial);
  store(t->started, 1);
  if (initial != TinfoQuiescent) postService();
  for (;;) {
    store(t->waiting, 1);
    DWORD r = WaitForSingleObject(t->semaphore, WaitMs);
    if (r == WAIT_FAILED) {
      thapiReportError("WaitForSingleObject", errno, __LINE__);
      continue;
    }
    if (r == WAIT_TIMEOUT) {
      uint8_t s = load(t->state);
      if (s == TinfoReturning || s == TinfoCallingBack) postService();
      continue;
    }
    store(t->waiting, 0);
    switch (load(t->state)) {
    case TinfoCalling:
      EnterCriticalSection(&threadListLock);
      t->callOutCount++;
      LeaveCriticalSection(&threadListLock);
      ntThreadedCall(t);
      store(t->state, TinfoReturning);
      postService();
      break;
    case TinfoReturning: store(t->state, TinfoQuiescent); break;
    case TinfoReturningBack:
    case TinfoDying: return;
    default: break;
    }
  }
}

static DWORD thapiThreadMain(LPVOID parameter) {
  tinfo *t = static_cast<tinfo *>(parameter);
  t->threadId = GetCurrentThreadId();
  thapiThreadWait(t, TinfoQuiescent);
  if (!CloseHandle(t->threadHandle)) thapiReportError("CloseHandle", errno, __LINE__);
  store(t->state, TinfoDead);
  return 0;
}

// Ends an idle thread: 1 when it has ended.  A thread not in its wait is
// left alone; with force it is orphaned, to retire when its call returns.
static int thapiKillThread(tinfo *t, bool force) {
  for (int i = 0; i < (force ? 11 : 3) && !load(t->waiting); i++) Sleep(0);
  if (!load(t->waiting)) {
    if (force) t->orphaned = 1;
    return 0;
  }
  store(t->state, TinfoDying);
  release(t);
  while (load(t->state) != TinfoDead) Sleep(0);
  threadCount--;
  killedCount++;
  return 1;
}

// An orphan whose call has come back ends; one not yet in its wait is
// tried again at the next service.
static void retire(tinfo *t) {
  store(t->state, TinfoQuiescent);
  t->callOutCount = 0;
  if (thapiKillThread(t, false)) unattach(t);
  else vmInterruptSet(InterruptThreadedCallout);
}

int thapiAttachForeignThread(uint32_t thunk, ThreadedCallBlock **cell, uint32_t sp) {
  if (!ready) return 0;
  DWORD me = GetCurrentThreadId();
  EnterCriticalSection(&threadListLock);
  tinfo *t = activeList;
  while (t && t->threadId != me) t = t->next;
  if (!t) {
    if (makeRecord(TinfoForeign, &t) < 0) {
      LeaveCriticalSection(&threadListLock);
      return 0;
    }
    t->threadId = me;
  }
  if ((load(t->kind) & TinfoForeign) && t->callOutCount == 0) t->callOutCount = 1;
  ThreadedCallBlock *b = *cell;
  b->previous = t->block;
  b->thunk = thunk;
  t->block = b;
  t->callInThunk = thunk;
  t->callInStack = sp;
  LeaveCriticalSection(&threadListLock);
  thapiThreadWait(t, TinfoCallingBack);
  EnterCriticalSection(&threadListLock);
  *cell = t->block;
  t->block = t->block->previous;
  t->callInThunk = t->block ? t->block->thunk : 0;
  int answered = t->callInStack != 0xFFFFFFFF;
  if ((load(t->kind) & TinfoForeign) && t->callOutCount < 2) {
    t->block = nullptr;
    unattach(t);
  } else {
    store(t->state, TinfoCalling);
  }
  LeaveCriticalSection(&threadListLock);
  return answered;
}

// ---- The engine's side.

static oop activeProcess() { return slotsOf(headerOf(sysOops[SysOopScheduler]))[SchedActiveProcess]; }

static bool hasContext(oop p) {
  oop c = slotsOf(headerOf(p))[ProcSuspendedContext];
  return isPointerOop(c) && c != nilObject();
}

// Whether P is the only waiter on S with a suspended context.
static bool waitsAlone(oop p, oop s) {
  return isProcess(p) && isSemaphoreObject(s) && hasContext(p) && slotsOf(headerOf(s))[ListFirstLink] == p &&
         slotsOf(headerOf(s))[ListLastLink] == p && slotsOf(headerOf(p))[ProcMyList] == s;
}

// A callback's thread gets -1 as its answer.
static void answerFailure(tinfo *t) {
  t->callInStack = 0xFFFFFFFF;
  store(t->state, TinfoReturningBack);
  release(t);
}

static bool awaitsAnswer(tinfo *t) { return t->callInThunk && load(t->state) == TinfoQuiescent; }

static void serveReturn(tinfo *t) {
  oop p = processEntry(t), s = semaphoreEntry(t);
  if (waitsAlone(p, s)) {
    oop context = slotsOf(headerOf(p))[ProcSuspendedContext];
    CallOutStatus status = {};
    oop value = ntConvertResult(t, &status, ctxFetchStackTop(context));
    signalSemaphore(s);
    if (value) ctxStoreStackSlot(context, value, 0);
    else ctxStoreStackSlot(context, errorFromCallFailure(&status), 1);
    t->callOutCount--;
    store(t->state, TinfoQuiescent);
    if (t->callOutCount == 0 && !(load(t->kind) & TinfoTied)) setProcessEntry(t, EmptyEntry);
    return;
  }
  if (isProcess(p) && (p == activeProcess() || hasContext(p))) return;
  t->callOutCount--;
  if (t->callOutCount > 0) {
    answerFailure(t);
  } else if (t->orphaned) {
    retire(t);
  } else {
    store(t->state, TinfoQuiescent);
    store(t->kind, load(t->kind) & ~TinfoTied);
    setProcessEntry(t, EmptyEntry);
    if (isSemaphoreObject(s)) resetSemaphore(s);
  }
}

static void serveCallback(tinfo *t) {
  bool firstForeign = (load(t->kind) & TinfoForeign) && t->callOutCount < 2;
  oop p, s;
  if (firstForeign) {
    if (callbackProcessIndex < 0) return;
    p = sysOops[callbackProcessIndex];
    if (!isProcess(p)) return;
    s = slotsOf(headerOf(p))[ProcMyList];
  } else {
    p = processEntry(t);
    s = semaphoreEntry(t);
  }
  if (!waitsAlone(p, s)) {
    // Not waiting yet: served once it waits; gone: the call fails.
    if (isProcess(p) && (p == activeProcess() || hasContext(p))) return;
    answerFailure(t);
    return;
  }
  oop pair[2];
  oop context = slotsOf(headerOf(p))[ProcSuspendedContext];
  if (callbackReceiverIndex < 0 || threadCallbackSelectorIndex < 0 || !ntDescribeCall(t, pair)) {
    answerFailure(t);
    if (firstForeign) vmInterruptSet(InterruptThreadedCallout);
    return;
  }
  resumeContext(context);
  oop args[3] = {pair[0], pair[1], p};
  oop handler = sendFromCThreaded(sysOops[callbackReceiverIndex], sysOops[threadCallbackSelectorIndex], args, 3);
  if (!handler) {
    answerFailure(t);
    if (firstForeign) vmInterruptSet(InterruptThreadedCallout);
    return;
  }
  storeSlot(p, ProcSuspendedContext, handler);
  if (firstForeign) {
    setProcessEntry(t, p);
    setSemaphoreEntry(t, s);
    sysOopAtPut(nilObject(), (uint32_t)callbackProcessIndex);
  }
  signalSemaphore(s);
  store(t->state, TinfoQuiescent);
}

static bool idle(tinfo *t) {
  return load(t->kind) == TinfoFreelance && load(t->state) == TinfoQuiescent && t->callOutCount == 0;
}

// Retires idle orphans, then kills idle freelance threads while more than
// the retained limit exist.
static void trim() {
  for (tinfo *t = activeList, *next; t; t = next) {
    next = t->next;
    if (t->orphaned && idle(t)) retire(t);
  }
  for (tinfo *t = activeList, *next; t && threadCount > retainedLimit; t = next) {
    next = t->next;
    if (idle(t) && processEntry(t) == EmptyEntry && !t->orphaned && thapiKillThread(t, false)) unattach(t);
  }
}

void thapiServiceInterrupt() {
  if (!ready || !tables()) return;
  StackPage *before = currentStack;
  EnterCriticalSection(&threadListLock);
  if (tablesWanted && nextIndex >= tableCapacity) growTables();
  tablesWanted = false;
  for (tinfo *t = activeList; t;) {
    tinfo *next = t->next;
    switch (load(t->state)) {
    case TinfoReturning: serveReturn(t); break;
    case TinfoCallingBack: serveCallback(t); break;
    default: break;
    }
    t = next;
  }
  trim();
  LeaveCriticalSection(&threadListLock);
  if (currentStack != before) {
    if (before) stackPageMakeCurrent(before);
    else currentStack = nullptr;
  }
}

oop thapiFindProcessSemaphore(int32_t *code) {
  vmInterruptSet(InterruptThreadedCallout);
  if (!ready || !tables()) {
    *code = ThapiNoThread;
    return 0;
  }
  EnterCriticalSection(&threadListLock);
  tinfo *t = recordOfProcess(activeProcess());
  oop s = t ? semaphoreEntry(t) : 0;
  LeaveCriticalSection(&threadListLock);
  if (!t) *code = ThapiNoThread;
  else if (!isSemaphoreObject(s)) *code = CallOutNoThread;
  else return s;
  return 0;
}

int32_t thapiReturnFromCallback(oop process, oop answer) {
  if (!ready || !tablesMade || !isProcess(process)) return ThapiNoThread;
  EnterCriticalSection(&threadListLock);
  tinfo *t = recordOfProcess(process);
  if (!t || !awaitsAnswer(t)) {
    LeaveCriticalSection(&threadListLock);
    return ThapiNoThread;
  }
  ntStoreArgument(t, answer);
  if ((load(t->kind) & TinfoForeign) && t->callOutCount < 2) {
    oop s = semaphoreEntry(t);
    setProcessEntry(t, EmptyEntry);
    setSemaphoreEntry(t, EmptyEntry);
    if (isSemaphoreObject(s)) signalSemaphore(s);
  }
  store(t->state, TinfoReturningBack);
  release(t);
  LeaveCriticalSection(&threadListLock);
  return 0;
}

void releaseThreadOfProcess(oop process) {
  if (!ready || !tablesMade) return;
  EnterCriticalSection(&threadListLock);
  tinfo *t = recordOfProcess(process);
  if (t) {
    bool foreign = load(t->kind) & TinfoForeign;
    oop s = semaphoreEntry(t);
    setProcessEntry(t, EmptyEntry);
    if (foreign) {
      setSemaphoreEntry(t, EmptyEntry);
    } else {
      if (isSemaphoreObject(s)) resetSemaphore(s);
      store(t->kind, TinfoFreelance);
      if (load(t->state) != TinfoQuiescent || t->callOutCount > 0) t->orphaned = 1;
    }
    if (awaitsAnswer(t)) answerFailure(t);
  }
  LeaveCriticalSection(&threadListLock);
}

// ---- Controls.

bool thapiProcessIsTied(oop process) {
  if (!ready || !tablesMade) return false;
  EnterCriticalSection(&threadListLock);
  tinfo *t = recordOfProcess(process);
  bool tied = t && (load(t->kind) & TinfoTied);
  LeaveCriticalSection(&threadListLock);
  return tied;
}

int32_t thapiTieProcess(oop process) {
  if (!ready) return CallOutUnsupported;
  if (!tables()) return CallOutNoMemory;
  EnterCriticalSection(&threadListLock);
  tinfo *t = recordOfProcess(process);
  int32_t code = 0;
  if (!t || !(load(t->kind) & TinfoTied)) code = claimRecord(process, &t);
  if (code == 0) store(t->kind, load(t->kind) | TinfoTied);
  LeaveCriticalSection(&threadListLock);
  return code;
}

int32_t thapiUntieProcess(oop process) {
  if (!ready || !tablesMade) return ThapiNotTied;
  EnterCriticalSection(&threadListLock);
  tinfo *t = recordOfProcess(process);
  int32_t code = ThapiNotTied;
  if (t && (load(t->kind) & TinfoTied)) {
    store(t->kind, load(t->kind) & ~TinfoTied);
    clearProcessThreadEntries(t);
    code = 0;
  }
  LeaveCriticalSection(&threadListLock);
  return code;
}

ThapiStatistics thapiStatistics() {
  ThapiStatistics s = {threadLimit, retainedLimit, 0, threadCount, 0, createdCount, killedCount, processorCount};
  if (!ready) return s;
  EnterCriticalSection(&threadListLock);
  for (tinfo *t = activeList; t; t = t->next) {
    if (load(t->kind) & TinfoForeign) s.foreignThreads++;
    else if (t->callOutCount > 0 || load(t->state) != TinfoQuiescent) s.busyThreads++;
  }
  LeaveCriticalSection(&threadListLock);
  return s;
}

bool thapiSetLimits(int32_t limit, int32_t retained) {
  if (limit < 0) limit = threadLimit;
  if (retained < 0) retained = retainedLimit;
  if (retained > limit) return false;
  threadLimit = limit;
  retainedLimit = retained;
  vmInterruptSet(InterruptThreadedCallout);
  return true;
}
