// Process switches through the real primitive protocol: a primitive stub
// runs the scheduler's handler on the active process's page, and the switch
// enters the next process through the resume glue.  Processes resume at
// harness captures: 1 a process resumed where it stood, 2 the return point
// of the primitive it was in, 0 the continuation of a limit trap.
#include <gtest/gtest.h>
#include "tqtest.h"
#include <sys/mman.h>
#include <cstring>
#include "schedWorld.h"
#include "../glue/harness.h"
#include "glue.h"
#include "nmMap.h"
#include "primHarness.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "vmResume.h"
#include "vmPrimitive.h"
#include "vmStack.h"
#include "exOption.h"
#include "tqchild.h"
#include "vmTranIface.h"
#include "hostThread.h"
#include "ntalarm.h"

namespace {

const uint32_t BlockBytes = 256, FailOffset = 60, BodyOffset = 100, RestartOffset = 140;
alignas(4096) uint8_t zone[8 * 4096];
uint8_t *code;

uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }

void jumpAt(uint8_t *at, uint32_t target) {
  at[0] = 0xE9;
  uint32_t rel = target - (addr(at) + 5);
  memcpy(at + 1, &rel, 4);
}

// A method block laid out as the translator lays one out: the failure
// address with its short jump and distance word, the return point (capture
// 2), the restart point (capture 3, never reached here), the body entry, and
// the map end with the restart and return offsets below it.
NMethodHeader *methodBlock(int index, bool primitive, oop method) {
  uint8_t *b = code + index * BlockBytes;
  memset(b, 0xCC, BlockBytes);
  NMethodHeader *nm = reinterpret_cast<NMethodHeader *>(b);
  nm->link = 0;
  nm->usedSize = BlockBytes;
  nm->flags = nmCountFlags(0, 0, 12) | (primitive ? (uint32_t)NMFlagHasPrim : 0u);
  nm->vmethod = method;
  nm->selector = 0;
  uint16_t continuation = BodyOffset - 27;
  memcpy(b + 27, &continuation, 2);
  b[FailOffset] = 0xEB;
  b[FailOffset + 1] = 4;
  uint32_t distance = FailOffset + 2;
  memcpy(b + FailOffset + 2, &distance, 4);
  jumpAt(b + FailOffset + 6, captureAddress(2));
  jumpAt(b + RestartOffset, captureAddress(3));
  jumpAt(b + BodyOffset, captureAddress(1));
  b[BlockBytes - 1] = MapEnd;
  uint32_t restart = RestartOffset, ret = FailOffset + 6;
  memcpy(b + BlockBytes - 4 - 8, &restart, 4);
  memcpy(b + BlockBytes - 4 - 4, &ret, 4);
  return nm;
}

struct Switches : SchedWorld {
  NMethodHeader *caller, *prim;
  Switches() {
    if (!code) code = static_cast<uint8_t *>(mmap(nullptr, 16 * BlockBytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    stackZoneInitialize(zone, 8);
    caller = methodBlock(0, false, heap.oldObject(heap.objectClass, 2));
    oop primMethod = heap.oldObject(heap.objectClass, 2);
    slots(primMethod)[0] = si(254 << 22);
    prim = methodBlock(1, true, primMethod);
    engineDebugOptions = 0;
    clearInterrupts();
  }
  ~Switches() { engineDebugOptions = 0; clearInterrupts(); }

  // A bottom frame of the caller on a fresh page whose resume address is
  // resume, with value above it; answers the page.
  StackPage *framePage(uint32_t resume, oop value) {
    StackPage *page = stackPageAllocate(0);
    *pageWord(page, PageSenderWord) = heap.nil;
    uint32_t sp = page->sp;
    auto push = [&](uint32_t w) { sp -= 4; memWord(sp) = w; };
    push(pageAddr(page, PageBaseWord));
    uint32_t fp = sp;
    push(0);
    push(addr(caller));
    push(si(1));
    push(value);
    push(resume);
    page->fp = fp;
    page->sp = sp;
    return page;
  }
  // A ready process whose context resumes at capture 1 with value.
  oop readyProcess(int priority, oop value) {
    oop p = process(priority);
    StackPage *page = framePage(captureAddress(1), value);
    slots(p)[ProcSuspendedContext] = frameMarry(page->fp, 0);
    makeReady(p);
    return p;
  }
  // The active process's page with a send of the primitive method pending:
  // the send's return address, then the prologue's call of the stub.
  uint32_t sendPending(StackPage *page, uint32_t esp) {
    memWord(esp - 4) = captureAddress(0);
    memWord(esp - 8) = addr(prim) + FailOffset;
    currentStack = page;
    return esp - 8;
  }
  HarnessRegs callPrimitive(uint32_t number, oop receiver, uint32_t esp, uint32_t ebp) {
    HarnessRegs in{0, receiver, 0, addr(primHandler(number)), 0, 0, ebp, esp, 0, 0}, out{};
    harnessRun(&in, gluePrimCall0, &out);
    return out;
  }
  HarnessRegs callPrimitive1(uint32_t number, oop receiver, oop arg, uint32_t esp, uint32_t ebp) {
    HarnessRegs in{0, receiver, 0, addr(primHandler(number)), arg, 0, ebp, esp, 0, 0}, out{};
    harnessRun(&in, gluePrimCall1, &out);
    return out;
  }
};

}  // namespace

// A waits on S and B runs; B signals S, A outranks it and preempts it at
// once; A terminates and B returns from its signal.
TEST(SchedSwitch, WaitSignalPreemptTerminate) {
  Switches w;
  oop a = w.process(5);
  w.setActive(a);
  oop b = w.readyProcess(3, si(55));
  oop s = w.semaphore(0);
  StackPage *pageA = w.framePage(0, si(11));
  uint32_t esp = w.sendPending(pageA, pageA->sp + 4);
  HarnessRegs out = w.callPrimitive(86, s, esp, pageA->fp);
  ASSERT_EQ(out.where, 1u);
  EXPECT_EQ(out.ebx, si(55));
  EXPECT_EQ(w.active(), b);
  EXPECT_EQ(w.members(s), std::vector<oop>{a});
  oop contextA = slots(a)[ProcSuspendedContext];
  ASSERT_TRUE(ctxIsMarried(contextA));
  EXPECT_EQ(ctxFetchStackTop(contextA), s) << "the answer recorded at the restart point";
  EXPECT_EQ(slots(b)[ProcSuspendedContext], w.heap.nil);

  StackPage *pageB = currentStack;
  esp = w.sendPending(pageB, out.esp);
  out = w.callPrimitive(85, s, esp, out.ebp);
  ASSERT_EQ(out.where, 2u) << "A continues after its wait, not in it again";
  EXPECT_EQ(out.ebx, s);
  EXPECT_EQ(w.active(), a);
  EXPECT_EQ(currentStack, pageA);
  EXPECT_EQ(w.members(s), std::vector<oop>{});
  EXPECT_EQ(w.members(w.readyList(3)), std::vector<oop>{b});
  EXPECT_EQ(slots(s)[SemaExcessSignals], si(0));
  EXPECT_FALSE(vmInterruptTest(InterruptReschedule));

  esp = w.sendPending(pageA, out.esp);
  out = w.callPrimitive(312, a, esp, out.ebp);
  ASSERT_EQ(out.where, 2u) << "B returns from its signal";
  EXPECT_EQ(out.ebx, s);
  EXPECT_EQ(w.active(), b);
  EXPECT_EQ(currentStack, pageB);
  EXPECT_EQ(slots(a)[ProcSuspendedContext], w.heap.nil);
  EXPECT_EQ(slots(a)[ProcMyList], w.heap.nil);
  EXPECT_EQ(pageA->receiver, 0u);
}

// Each primitive that hands the processor on: the receiver's answer reaches
// the process that resumes later, and the next process runs.
TEST(SchedSwitch, PrimitivesThatSwitch) {
  struct Case {
    const char *name;
    uint32_t number;
    int activePriority, otherPriority;
    bool argument;        // 311 with priority 2
    bool receiverIsOther; // 87 resumes the other, suspended process
    int activeListAfter;  // the ready list that holds A afterwards, 0 none
  } cases[] = {
    {"suspend", 88, 4, 2, false, false, 0},
    {"yield", 313, 4, 4, false, false, 4},
    {"lower own priority", 311, 4, 3, true, false, 2},
    {"resume a higher process", 87, 4, 6, false, true, 4},
  };
  for (const Case &c : cases) {
    Switches w;
    oop a = w.process(c.activePriority);
    w.setActive(a);
    oop b = w.readyProcess(c.otherPriority, si(55));
    if (c.receiverIsOther) {
      slots(w.readyList(c.otherPriority))[ListFirstLink] = w.heap.nil;
      slots(w.readyList(c.otherPriority))[ListLastLink] = w.heap.nil;
      slots(b)[ProcMyList] = w.heap.nil;
    }
    oop receiver = c.receiverIsOther ? b : a;
    StackPage *pageA = w.framePage(0, si(11));
    uint32_t esp = w.sendPending(pageA, pageA->sp + 4);
    HarnessRegs out = c.argument ? w.callPrimitive1(c.number, receiver, si(2), esp, pageA->fp)
                                 : w.callPrimitive(c.number, receiver, esp, pageA->fp);
    ASSERT_EQ(out.where, 1u) << c.name;
    EXPECT_EQ(out.ebx, si(55)) << c.name;
    EXPECT_EQ(w.active(), b) << c.name;
    if (c.activeListAfter) EXPECT_EQ(w.members(w.readyList(c.activeListAfter)), std::vector<oop>{a}) << c.name;
    else EXPECT_EQ(slots(a)[ProcMyList], w.heap.nil) << c.name;
    // A's context returns the primitive's answer when it is resumed.
    oop contextA = slots(a)[ProcSuspendedContext];
    ASSERT_TRUE(ctxIsMarried(contextA)) << c.name;
    oop answer = c.number == 311 ? si(c.activePriority) : receiver;
    EXPECT_EQ(ctxFetchStackTop(contextA), answer) << c.name;
    resumeContext(contextA);
    HarnessRegs in{}, back{};
    harnessRun(&in, glueResumeWithResult2, &back);
    EXPECT_EQ(back.where, 2u) << c.name;
    EXPECT_EQ(back.ebx, answer) << c.name;
  }
}

// Interrupt 8 from the limit trap: equal priorities take turns.
TEST(SchedSwitch, PreemptionThroughInterrupt8) {
  Switches w;
  oop a = w.process(4);
  w.setActive(a);
  oop b = w.readyProcess(4, si(55));
  StackPage *pageA = w.framePage(captureAddress(0), si(11));
  currentStack = pageA;
  vmInterruptSet(InterruptReschedule);
  HarnessRegs in{0, 0, 0, 0, 0, 0, pageA->fp, pageA->sp, 0, 0}, out{};
  harnessRun(&in, glueLimitTrap, &out);
  ASSERT_EQ(out.where, 1u);
  EXPECT_EQ(w.active(), b);
  EXPECT_EQ(w.members(w.readyList(4)), std::vector<oop>{a});
  EXPECT_FALSE(vmInterruptTest(InterruptReschedule));
  // B is preempted in turn at its own trap; A continues after its trap.
  memWord(out.esp - 4) = captureAddress(3);
  vmInterruptSet(InterruptReschedule);
  HarnessRegs in2{0, 0, 0, 0, 0, 0, out.ebp, out.esp - 4, 0, 0};
  harnessRun(&in2, glueLimitTrap, &out);
  ASSERT_EQ(out.where, 0u);
  EXPECT_EQ(out.ebx, si(11));
  EXPECT_EQ(w.active(), a);
  EXPECT_EQ(w.members(w.readyList(4)), std::vector<oop>{b});
}

// With every process waiting the engine idles until a served interrupt
// signals the semaphore; a pending interrupt 4 or debugging bit 0x2000
// skips the wait (and its post of interrupt 0).
namespace {
Switches *idleWorld;
oop idleSemaphore;
int platformCalls, idleChecksFailed;
int signalOnBit;
void signalIfMine(int bit) {
  if (slots(idleWorld->scheduler)[SchedActiveProcess] != idleWorld->heap.nil || currentStack) idleChecksFailed++;
  if (bit == signalOnBit) signalSemaphore(idleSemaphore);
}
void onPlatform() { platformCalls++; signalIfMine(InterruptPlatformEvents); }
void onTimer() { signalIfMine(InterruptTimer); }
void onCallout() { signalIfMine(InterruptThreadedCallout); }
// Another thread ends the idle wait as the poll thread or a socket watcher would.
DWORD wakeLater(LPVOID) {
  Sleep(20);
  vmInterruptSetAndWake(InterruptPlatformEvents, 2, 0);
  return 0;
}
}  // namespace

TEST(SchedSwitch, IdleUntilAnInterruptReadiesAProcess) {
  ntAlarmInitialize();
  struct Case { const char *name; int pendingBit; uint64_t debug; bool waits; } cases[] = {
    {"idle wait", -1, 0, true},
    {"call-out completion pending", InterruptThreadedCallout, 0, false},
    {"debugging bit 0x2000", InterruptTimer, DebugNoIdleWait, false},
  };
  VmInterruptRoutine saved[InterruptCount];
  memcpy(saved, vmInterruptRoutines, sizeof saved);
  for (const Case &c : cases) {
    Switches w;
    idleWorld = &w;
    idleSemaphore = w.semaphore(0);
    platformCalls = idleChecksFailed = 0;
    signalOnBit = c.pendingBit < 0 ? InterruptPlatformEvents : c.pendingBit;
    vmInterruptRoutines[InterruptPlatformEvents] = onPlatform;
    vmInterruptRoutines[InterruptTimer] = onTimer;
    vmInterruptRoutines[InterruptThreadedCallout] = onCallout;
    engineDebugOptions = c.debug;
    oop a = w.process(5);
    w.setActive(a);
    StackPage *pageA = w.framePage(0, si(11));
    uint32_t esp = w.sendPending(pageA, pageA->sp + 4);
    if (c.pendingBit >= 0) vmInterruptSet(c.pendingBit);
    HANDLE waker = c.waits ? CreateThread(nullptr, 0, wakeLater, nullptr, 0, nullptr) : nullptr;
    HarnessRegs out = w.callPrimitive(86, idleSemaphore, esp, pageA->fp);
    memcpy(vmInterruptRoutines, saved, sizeof saved);
    if (waker) {
      WaitForSingleObject(waker, 10000);
      CloseHandle(waker);
    }
    ASSERT_EQ(out.where, 2u) << c.name;
    EXPECT_EQ(out.ebx, idleSemaphore) << c.name;
    EXPECT_EQ(w.active(), a) << c.name;
    EXPECT_EQ(idleChecksFailed, 0) << c.name << ": no active process and no current page while idle";
    EXPECT_EQ(platformCalls > 0, c.waits) << c.name;
    EXPECT_FALSE(vmInterruptTest(InterruptReschedule)) << c.name;
  }
  // The poll thread, resumed by the idle wait, posts nothing into later tests.
  ntPollPauseOrStop(0);
  vmInterruptClear(InterruptPlatformEvents);
}

// The first process: the active one, else the first ready one; a context
// saved in a primitive that had finished hands its answer to its sender.
namespace {
alignas(16) uint32_t hostStack[16384];
HarnessRegs runActivation() {
  // activateFirstProcess runs as if called: a return address on a 16-byte aligned stack.
  uint32_t esp = addr(&hostStack[16384 - 4]);
  HarnessRegs in{0, 0, 0, 0, 0, 0, 0, esp, 0, 0}, out{};
  harnessRun(&in, reinterpret_cast<void (*)()>(activateFirstProcess), &out);
  return out;
}
}  // namespace

TEST(SchedStart, ActivatesTheActiveOrTheFirstReadyProcess) {
  Switches w;
  oop p = w.readyProcess(2, si(21));
  oop q = w.readyProcess(6, si(66));
  HarnessRegs out = runActivation();
  ASSERT_EQ(out.where, 1u);
  EXPECT_EQ(out.ebx, si(66));
  EXPECT_EQ(w.active(), q);
  EXPECT_EQ(slots(q)[ProcSuspendedContext], w.heap.nil);
  EXPECT_EQ(w.members(w.readyList(2)), std::vector<oop>{p});
  // An active process is kept.
  Switches w2;
  oop r = w2.readyProcess(6, si(66));
  oop s = w2.process(1);
  slots(s)[ProcSuspendedContext] = slots(r)[ProcSuspendedContext];
  w2.setActive(s);
  out = runActivation();
  ASSERT_EQ(out.where, 1u);
  EXPECT_EQ(w2.active(), s);
}

TEST(SchedStart, AFinishedPrimitiveAnswersItsSender) {
  Switches w;
  oop sender = w.readyProcess(3, si(5));
  oop senderContext = slots(sender)[ProcSuspendedContext];
  oop primMethod = w.prim->vmethod;
  oop c = w.primitiveContext();
  slots(c)[CtxMethod] = primMethod;
  slots(c)[CtxPc] = si(4);
  slots(c)[CtxSender] = senderContext;
  oop stack = w.heap.oldObject(w.heap.arrayClass, 12);
  slots(stack)[0] = si(77);
  slots(c)[CtxStack] = stack;
  slots(c)[CtxStackp] = si(1);
  oop p = w.process(4);
  slots(p)[ProcSuspendedContext] = c;
  w.setActive(p);
  HarnessRegs out = runActivation();
  ASSERT_EQ(out.where, 1u);
  EXPECT_EQ(out.ebx, si(77));
  EXPECT_EQ(out.esp, currentStack->sp + 8) << "the answer and the resume address popped";
  EXPECT_EQ(slots(c)[CtxSender], w.heap.nil);
  EXPECT_EQ(slots(c)[CtxPc], si(-(int32_t)cannotResumeEntry));
  EXPECT_EQ(w.active(), p);
}

TEST(SchedStart, NoProcessToActivateIsFatal) {
  TQ_SKIP_UNDER_SANITIZER("the report is built on a test stack held in a global");
  struct Case { const char *name; void (*spoil)(Switches &); } cases[] = {
    {"nothing ready", [](Switches &) {}},
    {"only dead processes", [](Switches &w) {
       oop d = w.process(3);
       slots(d)[ProcSuspendedContext] = w.heap.nil;
       w.link(w.readyList(3), {d});
     }},
    {"active process without a context", [](Switches &w) {
       oop d = w.process(3);
       slots(d)[ProcSuspendedContext] = w.heap.nil;
       w.setActive(d);
     }},
    {"no ready lists", [](Switches &w) { slots(w.scheduler)[SchedReadyLists] = si(3); }},
  };
  for (const Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      Switches w;
      c.spoil(w);
      runActivation();
    });
    EXPECT_EQ(r.status, 9) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("Image has no processes ready to be activated."), std::string::npos) << c.name << "\n" << r.err;
  }
}
