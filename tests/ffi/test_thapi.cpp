// The threaded call-out pool with real threads over scheduler objects built
// by hand: a record's life (acquire, call, return, idle kill, reuse),
// orphaning, a call handed to a new thread the moment it has started,
// tables grown past their first capacity, a foreign thread that meets full
// tables, a ready result posted again until it is served, a
// foreign call waiting for its callback Process, and the re-entry code.
// The pool's state is the process's, so every case runs in a child of its
// own; CHECK ends the child with the failing line.
#include <gtest/gtest.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "exMessage.h"
#include "exPrimUtil.h"
#include "exThapi.h"
#include "ffiFixture.h"
#include "mmSysOop.h"
#include "primHarness.h"
#include "schedWorld.h"
#include "tqchild.h"
#include "exCallOut.h"
#include "hostThread.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "vmStack.h"

namespace {

#define CHECK(c)                                                      \
  do {                                                                \
    if (!(c)) {                                                       \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c);         \
      _exit(1);                                                       \
    }                                                                 \
  } while (0)

void inChild(const std::function<void()> &body) {
  TqChildResult r = tqRunChild(body);
  EXPECT_EQ(0, r.status) << r.err;
}

uint8_t stateOf(tinfo *t) { return __atomic_load_n(&t->state, __ATOMIC_SEQ_CST); }

// Waits for a thread to reach a state; the bound only keeps a broken pool
// from hanging the test.
bool reaches(tinfo *t, uint8_t state) {
  for (int i = 0; i < 20000 && stateOf(t) != state; i++) usleep(500);
  return stateOf(t) == state;
}

bool reposted() {
  for (int i = 0; i < 20000 && !vmInterruptTest(InterruptThreadedCallout); i++) usleep(500);
  return vmInterruptTest(InterruptThreadedCallout);
}

struct PoolWorld : SchedWorld {
  PoolWorld() { thapiInitialize(); }
  // A process whose context's stack top is value.
  oop caller(int priority, oop value) {
    oop p = process(priority);
    oop context = slots(p)[ProcSuspendedContext];
    oop stack = heap.oldObject(heap.arrayClass, 4);
    slots(stack)[0] = value;
    slots(context)[CtxStack] = stack;
    slots(context)[CtxStackp] = si(1);
    return p;
  }
  oop stackTop(oop p) { return slots(slots(slots(p)[ProcSuspendedContext])[CtxStack])[0]; }
  oop processEntry(uint32_t i) {
    oop table = sysOops[NBAPITableIndex + 1];
    return slots(table)[formatNamedSlots(classFormatOf(classOf(table))) + i];
  }
  oop semaphoreEntry(uint32_t i) { return slots(sysOops[NBAPITableIndex])[i]; }
};

// Prepares a call of the callee with one argument word.
void prepare(tinfo *t, const char *function, uint32_t word) {
  ThreadedCallBlock *b = t->block;
  b->function = callee(function);
  b->resultCode = 4;
  b->resultSize = 0;
  b->argumentBytes = 4;
  memcpy(b->arguments, &word, 4);
}

// A record of the Process running the callee; CHECKs that it was had.
tinfo *calling(oop process, const char *function, uint32_t word) {
  tinfo *t = nullptr;
  CHECK(thapiAcquireThread(process, 40, &t) == 0);
  prepare(t, function, word);
  wakeThread(t);
  return t;
}

// A call-in on the calling thread, as a thunk called there makes it.
int attachHere() {
  ThreadedCallBlock *cell = static_cast<ThreadedCallBlock *>(calloc(1, 128));
  cell->capacity = 128;
  int answered = thapiAttachForeignThread(0x1234, &cell, 0);
  free(cell);
  return answered;
}

TEST(Thapi, RecordLifeCycle) {
  inChild([] {
    PoolWorld w;
    oop p = w.caller(4, w.heap.nil);
    tinfo *t = nullptr;
    CHECK(thapiAcquireThread(p, 100, &t) == 0);
    CHECK(t->block && t->block->capacity == 128);
    CHECK(w.processEntry(t->index) == p);
    oop s = thapiSemaphoreOf(t);
    CHECK(isSemaphoreObject(s) && w.semaphoreEntry(t->index) == s);
    CHECK(thapiStatistics().threads == 1 && thapiStatistics().created == 1);
    // The same Process finds its record again.
    tinfo *again = nullptr;
    CHECK(thapiAcquireThread(p, 0, &again) == 0 && again == t);
    prepare(t, "id32", 41);
    w.link(s, {p});
    wakeThread(t);
    CHECK(reaches(t, TinfoReturning));
    CHECK(t->threadId != GetCurrentThreadId());
    thapiServiceInterrupt();
    CHECK(w.stackTop(p) == si(41));
    CHECK(w.members(w.readyList(4)) == std::vector<oop>{p});
    CHECK(stateOf(t) == TinfoQuiescent && t->callOutCount == 0);
    CHECK(w.processEntry(t->index) == si(0));
    // An idle thread beyond the retained limit ends at the next service.
    CHECK(thapiSetLimits(-1, 0));
    thapiServiceInterrupt();
    ThapiStatistics st = thapiStatistics();
    CHECK(st.threads == 0 && st.killed == 1);
    // The next call reuses the record with a new thread.
    oop q = w.caller(4, w.heap.nil);
    tinfo *u = nullptr;
    CHECK(thapiAcquireThread(q, 40, &u) == 0 && u == t && thapiStatistics().created == 2);
  });
}

// A hardware watchpoint on a started flag: the thread that sets it gets
// SIGTRAP right after the store, in every thread the caller makes later.
int watchWrites(const uint8_t *flag) {
  perf_event_attr e = {};
  e.type = PERF_TYPE_BREAKPOINT;
  e.size = sizeof e;
  e.bp_type = HW_BREAKPOINT_W;
  e.bp_addr = (uintptr_t)flag;
  e.bp_len = HW_BREAKPOINT_LEN_1;
  e.sample_period = 1;
  e.exclude_kernel = 1;
  e.exclude_hv = 1;
  e.inherit = 1;
  e.sigtrap = 1;
  e.remove_on_exec = 1;
  return (int)syscall(SYS_perf_event_open, &e, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

tinfo *watched;
DWORD engineTid;
int workerTraps;

// The worker that has just said it started waits until the engine has
// handed it its call, as a worker preempted on a loaded machine does.
void holdWorker(int, siginfo_t *, void *) {
  if (GetCurrentThreadId() == engineTid) return;
  __atomic_add_fetch(&workerTraps, 1, __ATOMIC_SEQ_CST);
  for (int i = 0; i < 20000 && stateOf(watched) != TinfoCalling; i++) usleep(500);
}

// The engine hands a call over as soon as a new thread's started flag is
// set; the thread must not overwrite that hand-off with its idle state.
TEST(Thapi, ACallHandedToANewThreadAtOnceRuns) {
  uint8_t probe = 0;
  int fd = watchWrites(&probe);
  if (fd < 0) GTEST_SKIP() << "no hardware watchpoints here";
  close(fd);
  inChild([] {
    PoolWorld w;
    tinfo *t = nullptr;
    CHECK(thapiAcquireThread(w.caller(4, w.heap.nil), 40, &t) == 0);
    // Its thread ends and the record waits, unattached, for the next call.
    CHECK(thapiSetLimits(-1, 0));
    clearProcessThreadEntries(t);
    thapiServiceInterrupt();
    CHECK(thapiStatistics().threads == 0 && thapiSetLimits(-1, 32));
    watched = t;
    engineTid = GetCurrentThreadId();
    struct sigaction action = {};
    action.sa_sigaction = holdWorker;
    action.sa_flags = SA_SIGINFO;
    CHECK(sigaction(SIGTRAP, &action, nullptr) == 0);
    CHECK(watchWrites(&t->started) >= 0);
    oop p = w.caller(4, w.heap.nil);
    tinfo *u = calling(p, "id32", 41);
    CHECK(u == t && thapiStatistics().created == 2);
    CHECK(reaches(u, TinfoReturning));
    CHECK(workerTraps == 1);
    w.link(thapiSemaphoreOf(u), {p});
    thapiServiceInterrupt();
    CHECK(w.stackTop(p) == si(41));
  });
}

TEST(Thapi, LimitReachedFailsWithoutMakingAThread) {
  inChild([] {
    PoolWorld w;
    CHECK(thapiSetLimits(1, 1));
    tinfo *t = nullptr;
    CHECK(thapiAcquireThread(w.caller(4, w.heap.nil), 40, &t) == 0);
    CHECK(thapiAcquireThread(w.caller(4, w.heap.nil), 40, &t) == CallOutThreadLimit);
    CHECK(thapiStatistics().created == 1);
    CHECK(!thapiSetLimits(2, 3));
  });
}

TEST(Thapi, ADyingProcessOrphansItsBusyThread) {
  inChild([] {
    PoolWorld w;
    oop p = w.caller(4, w.heap.nil);
    tinfo *t = calling(p, "sleep_ms", 100);
    releaseThreadOfProcess(p);
    CHECK(w.processEntry(t->index) == si(0));
    // A busy orphan serves no one else.
    tinfo *other = nullptr;
    CHECK(thapiAcquireThread(w.caller(4, w.heap.nil), 40, &other) == 0 && other != t);
    CHECK(reaches(t, TinfoReturning));
    thapiServiceInterrupt();
    ThapiStatistics st = thapiStatistics();
    CHECK(st.killed == 1 && st.threads == 1);
  });
}

// A foreign thread that calls in and waits for its callback Process,
// until failed() lets it go.
struct WaitingForeignThread {
  int answered = -1;
  std::thread thread;
  WaitingForeignThread() {
    int before = thapiStatistics().foreignThreads;
    thread = std::thread([this] { answered = attachHere(); });
    while (thapiStatistics().foreignThreads == before && answered == -1) usleep(500);
  }
  // Registers a callback Process that is gone: the call fails.
  int failed(PoolWorld &w) {
    oop gone = w.process(4);
    slots(gone)[ProcSuspendedContext] = w.heap.nil;
    if (callbackProcessIndex < 0) callbackProcessIndex = sysOopAllocateIndex();
    sysOopAtPut(gone, (uint32_t)callbackProcessIndex);
    thapiServiceInterrupt();
    thread.join();
    return answered;
  }
};

// At the default limits, 31 workers and a foreign thread fill the 32
// slots; one more worker's record needs a 33rd.
TEST(Thapi, TablesGrowPastTheirFirstCapacity) {
  inChild([] {
    PoolWorld w;
    std::vector<oop> processes;
    std::vector<tinfo *> records;
    auto worker = [&] {
      processes.push_back(w.caller(4, w.heap.nil));
      tinfo *t = nullptr;
      CHECK(thapiAcquireThread(processes.back(), 40, &t) == 0);
      records.push_back(t);
    };
    for (int i = 0; i < 31; i++) worker();
    WaitingForeignThread foreign;
    CHECK(foreign.answered == -1);
    worker();
    CHECK(records.back()->index == 32);
    CHECK(slotCount(headerOf(sysOops[NBAPITableIndex])) >= 33);
    for (size_t i = 0; i < records.size(); i++) {
      CHECK(w.processEntry(records[i]->index) == processes[i]);
      CHECK(isSemaphoreObject(w.semaphoreEntry(records[i]->index)));
    }
    CHECK(foreign.failed(w) == 0);
  });
}

TEST(Thapi, AForeignThreadMeetingFullTablesIsRefused) {
  inChild([] {
    PoolWorld w;
    tinfo *t = nullptr;
    for (int i = 0; i < 32; i++) CHECK(thapiAcquireThread(w.caller(4, w.heap.nil), 40, &t) == 0);
    int answered = -1;
    std::thread foreign([&] { answered = attachHere(); });
    foreign.join();
    CHECK(answered == 0);
    CHECK(thapiStatistics().foreignThreads == 0);
    // The refusal asked the engine for room: after the next service the
    // idle workers no longer shut foreign threads out.
    CHECK(vmInterruptTest(InterruptThreadedCallout));
    thapiServiceInterrupt();
    CHECK(slotCount(headerOf(sysOops[NBAPITableIndex])) > 32);
    WaitingForeignThread next;
    CHECK(next.answered == -1);
    CHECK(next.failed(w) == 0);
  });
}

TEST(Thapi, AReadyResultIsPostedAgainUntilServed) {
  inChild([] {
    PoolWorld w;
    oop p = w.caller(4, w.heap.nil);
    w.setActive(p);
    tinfo *t = calling(p, "id32", 7);
    CHECK(reaches(t, TinfoReturning));
    // The active Process is not waiting yet: the result stays.
    thapiServiceInterrupt();
    CHECK(stateOf(t) == TinfoReturning);
    for (int i = 0; i < 2; i++) {
      clearInterrupts();
      CHECK(reposted());
    }
    w.setActive(w.heap.nil);
    w.link(thapiSemaphoreOf(t), {p});
    thapiServiceInterrupt();
    CHECK(w.stackTop(p) == si(7) && stateOf(t) == TinfoQuiescent);
  });
}

TEST(Thapi, AForeignCallWaitsForItsCallbackProcess) {
  inChild([] {
    PoolWorld w;
    WaitingForeignThread foreign;
    // No callback Process yet: the call waits and asks again.
    thapiServiceInterrupt();
    clearInterrupts();
    CHECK(reposted());
    CHECK(foreign.answered == -1);
    // A registered Process that is gone fails the call, and the record retires.
    CHECK(foreign.failed(w) == 0);
    CHECK(thapiStatistics().foreignThreads == 0);
  });
}

TEST(Thapi, ReentryWithoutAThreadFailsWithNoThread) {
  inChild([] {
    PoolWorld w;
    w.setActive(w.caller(4, w.heap.nil));
    int32_t code = 0;
    clearInterrupts();
    CHECK(thapiFindProcessSemaphore(&code) == 0);
    CHECK(code == ThapiNoThread);
    CHECK(vmInterruptTest(InterruptThreadedCallout));
    // The code word reaches the image as the SmallInteger -15 (-57 >> 2).
    oop error = errorWithArgument(primitiveError(PrimErrCallThread), (oop)code);
    CHECK(w.heap.primErrorIndex(error) == PrimErrCallThread);
    CHECK(slots(error)[0] == si(-15));
  });
}

// The pool's primitives: arguments, answers and failures, each row through
// the primitive table.
TEST(Thapi, PoolPrimitives) {
  inChild([] {
    PoolWorld w;
    registerThreadPoolPrimitives();
    oop p = w.caller(4, w.heap.nil);
    w.setActive(p);
    oop nil = w.heap.nil, t = w.heap.trueObj, f = w.heap.falseObj;
    struct Row {
      const char *what;
      uint32_t number;
      oop receiver;
      std::vector<oop> args;
      int error;          // the error index, -1 for an answer
      oop answer;         // 0: not compared
      oop argument;       // of error 11, 0: none
    } rows[] = {
        {"limits 0", 1056, nil, {si(0), si(3)}, PrimErrBadArgument, 0, 0},
        {"retained above the limit", 1056, nil, {si(5), si(9)}, PrimErrBadArgument, 0, 0},
        {"limits not integers", 1056, nil, {nil, si(3)}, PrimErrBadArgument, 0, 0},
        {"limits 3 and 3", 1056, nil, {si(3), si(3)}, -1, nil, 0},
        {"limits kept", 1056, nil, {si(-1), si(-1)}, -1, nil, 0},
        {"first callback Process", 1053, nil, {p}, -1, nil, 0},
        {"second callback Process", 1053, nil, {nil}, -1, p, 0},
        {"registered", 1052, nil, {}, -1, nil, 0},
        {"tied?", 1054, p, {nil}, -1, f, 0},
        {"tie", 1054, p, {t}, -1, p, 0},
        {"tied!", 1054, p, {nil}, -1, t, 0},
        {"untie", 1054, p, {f}, -1, p, 0},
        {"untie again", 1054, p, {f}, PrimErrCallThread, 0, si(-16)},
        {"tie what", 1054, p, {si(1)}, PrimErrBadArgument, 0, 0},
        {"no callback waits", 1051, nil, {si(5), p}, PrimErrCallThread, 0, si(-15)},
    };
    for (const Row &r : rows) {
      PrimOutcome out = r.args.empty()       ? callPrimitiveNumber(r.number, r.receiver)
                        : r.args.size() == 1 ? callPrimitiveNumber(r.number, r.receiver, {r.args[0]})
                                             : callPrimitiveNumber(r.number, r.receiver, {r.args[0], r.args[1]});
      fprintf(stderr, "%s\n", r.what);
      CHECK(out.failed == (r.error >= 0));
      if (r.error >= 0) CHECK(w.heap.primErrorIndex(out.error) == r.error);
      if (r.argument) CHECK(slots(out.error)[0] == r.argument);
      if (r.answer) CHECK(out.result == r.answer);
    }
    // 1055 after (3, 3) and one tied record: limits, busy and made counts + 1.
    PrimOutcome s = callPrimitiveNumber(1055, nil);
    CHECK(!s.failed);
    const oop *e = slots(s.result);
    CHECK(e[0] == si(3) && e[1] == si(3) && e[2] == si(1) && e[3] == si(2) && e[4] == si(0) && e[5] == si(1));
    CHECK(e[6] == si(0) && isSmallInteger(e[7]) && smallIntegerValue(e[7]) >= 1);
  });
}

}  // namespace

namespace {

// A threaded call marshalled by ntCallOut: its arguments go into the
// record's block, a String's body first to fixed space; what the worker
// could not use is refused and the record let go.
TEST(Thapi, ThreadedMarshalling) {
  inChild([] {
    PoolWorld w;
    oop p = w.caller(4, w.heap.nil);
    w.setActive(p);
    static StackPage page;
    currentStack = &page;
    auto call = [&](std::vector<uint8_t> types, oop arg, CallOutStatus *status) {
      page.arg[0] = arg;
      oop stacked[2] = {};
      *status = {};
      callOutResultObject = w.heap.nil;
      oop answer = ntCallOut(64, 0, si((int32_t)callee("addressOf")), types.data(), 1, 2, stacked, 0, 0, status);
      callOutResultObject = 0;
      return answer;
    };
    auto text = [&](const char *s) {
      oop o = w.heap.newBytes(w.heap.byteStringClass, (uint32_t)strlen(s));
      memcpy(bytesOf(headerOf(o)), s, strlen(s));
      return o;
    };
    CallOutStatus status;
    // A 4-byte String would need a terminated copy, which C could not keep.
    CHECK(call({5, 12}, text("abcd"), &status) == 0 && status.code == 0 && status.value == 1);
    int32_t code;
    CHECK(thapiFindProcessSemaphore(&code) == 0 && code == ThapiNoThread);
    CHECK(call({5, 15}, si(1), &status) == 0 && status.code == 0 && status.value == 1);
    CHECK(call({15, 5}, si(1), &status) == 0 && (int32_t)status.code == CallOutUnsupported);
    oop s = text("hello");
    CHECK(sizeCode(headerOf(s)) != SizeFixed);
    oop semaphore = call({5, 12}, s, &status);
    CHECK(isSemaphoreObject(semaphore));
    CHECK(sizeCode(headerOf(s)) == SizeFixed);
    CHECK(thapiFindProcessSemaphore(&code) == semaphore);
  });
}

}  // namespace
