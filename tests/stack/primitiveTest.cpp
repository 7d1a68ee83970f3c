// The primitive protocol through the glue: a primitive that switches
// process and later returns its result through the frame built for it; a
// restart, with and without ctxResumeAfterPrimitive; failure on the restart
// path through primFailFromContext; the operand-stack top of a suspended
// activation; a C primitive that leaves by unwindCallback or
// signalCallFailure.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "../glue/harness.h"
#include "vmPrimitive.h"
#include "vmResume.h"
#include "vmInterrupt.h"
#include "tPrim.h"
#include "glue.h"
#include "exCallOut.h"
#include "exMessage.h"
#include "mmSysOop.h"
#include <cstring>

static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

static oop heapContext(oop method, oop receiver, std::vector<oop> stack, int32_t pc) {
  oop c = fixtureObject(6);
  headerOf(c)->klass = sysOops[SysOopMethodContextClass];
  oop array = fixtureObject(12);
  for (size_t i = 0; i < stack.size(); i++) slots(array)[i] = stack[i];
  oop *s = slots(c);
  s[CtxMethod] = method;
  s[CtxPc] = si(pc);
  s[CtxSender] = fixtureNil();
  s[CtxReceiver] = receiver;
  s[CtxStackp] = si((int)stack.size());
  s[CtxStack] = array;
  return c;
}

// Process A: a bottom frame of caller C that sends a 1-argument primitive
// method M (S holds the send's return address into C, which jumps to capture
// 0).  Process B: a heap context that resumes at capture 1 with 55 on top.
struct Processes {
  NMethodHeader *nmC, *nmM, *nmB;
  StackPage *pageA;
  uint32_t S;
  oop ctxB;
  PrimitiveTableEntry *entry;
};
static Processes P;
static int calls;
static int mode;   // what the handler does on each call: see the tests

static void switchToB() { resumeContext(P.ctxB); }

static oop handler(oop receiver, oop arg) {
  calls++;
  EXPECT_EQ(arg, si(5));
  switch (mode) {
    case 0: return primSetResultAndPoll(si(77));           // switches to B, result 77 for later
    case 1:                                                 // waits: restart later
      primSetResultAtRestart(si(0));
      resumeContext(P.ctxB);
      return memWord(currentStack->sp + 4);
    default:
      return calls == 1 ? (primSetResultAtRestart(si(0)), resumeContext(P.ctxB), memWord(currentStack->sp + 4))
                        : primFailCode(si(66), 1);
  }
}

static HarnessRegs runStub(void (*stub)(), uint32_t ebx, uint32_t esi, uint32_t esp) {
  HarnessRegs in{0, ebx, 0, (uint32_t)(uintptr_t)handler, esi, 0, currentStack->fp, esp, 0, 0}, out{};
  harnessRun(&in, stub, &out);
  return out;
}

static HarnessRegs resume() {
  HarnessRegs in{}, out{};
  harnessRun(&in, glueResumeWithResult, &out);
  return out;
}

static void setUpProcesses() {
  fixtureReset(8);
  tPrimTableInit();
  P.entry = tPrimDefineEntry(300, (const void *)handler, 1, PrimKindCall, 0);
  P.nmC = fakeNMethod({0, 0, 12});
  P.nmM = fakeNMethod({1, 0, 12, true}, 0, addrOf(P.entry));
  P.nmB = fakeNMethod({0, 0, 12});
  P.pageA = stackPageAllocate(0);
  FrameBuilder b(P.pageA, fixtureNil());
  b.frame(P.nmC, si(1), {}, {}, {}, 0);
  b.push(addrOf(P.nmC) + FakeSendReturnOffset);   // the send to M
  P.S = b.sp;
  b.push(addrOf(P.nmM) + FakeFailOffset);         // the prologue's call of the stub
  P.pageA->sp = b.sp;
  P.ctxB = heapContext(P.nmB->vmethod, si(9), {si(55)}, -(int32_t)FakeResumeOffset);
  vmInterruptRoutines[InterruptReschedule] = switchToB;
  calls = 0;
}

TEST(PrimitiveProtocol, SwitchingProcessThenReturningTheResult) {
  setUpProcesses();
  mode = 0;
  vmInterruptSet(InterruptReschedule);
  HarnessRegs out = runStub(gluePrimCall1, si(3), si(5), P.pageA->sp);
  // B runs, with the value above its resume address unchanged.
  EXPECT_EQ(out.where, 1u);
  EXPECT_EQ(out.ebx, si(55));
  EXPECT_NE(currentStack, P.pageA);
  EXPECT_EQ(out.esp, currentStack->sp + 4);
  EXPECT_EQ(memWord(currentStack->sp + 4), si(55));
  // A holds an ordinary frame of M that returns 77.
  uint32_t fp = P.pageA->fp;
  EXPECT_EQ(fp + FRAME_RETPC, P.S);
  EXPECT_EQ(memWord(fp + FRAME_RETPC), addrOf(P.nmC) + FakeSendReturnOffset);
  EXPECT_EQ(memWord(fp + FRAME_NMETHOD), addrOf(P.nmM));
  EXPECT_EQ(memWord(fp + FRAME_RECEIVER), si(3));
  EXPECT_EQ(memWord(fp - 16), si(5));
  EXPECT_EQ(memWord(P.pageA->sp), addrOf(P.nmM) + FakeReturnOffset);
  EXPECT_EQ(memWord(P.pageA->sp + 4), si(77));
  EXPECT_EQ(P.pageA->receiver, 0u);
  stackPageMakeCurrent(P.pageA);
  oop ctxA = activeContext();
  resumeContext(ctxA);
  EXPECT_EQ(currentStack->failAddr, addrOf(P.nmM) + FakeFailOffset);
  out = resume();
  EXPECT_EQ(out.where, 2u);     // M's primitive return point
  EXPECT_EQ(out.ebx, si(77));
  EXPECT_EQ(calls, 1);
}

TEST(PrimitiveProtocol, RestartRunsThePrimitiveAgain) {
  setUpProcesses();
  mode = 1;
  HarnessRegs out = runStub(gluePrimCall1, si(3), si(5), P.pageA->sp);
  EXPECT_EQ(out.where, 1u);
  EXPECT_EQ(memWord(P.pageA->sp), addrOf(P.nmM) + FakeRestartOffset);
  mode = 3;   // second call succeeds
  struct S { static oop ok(oop r, oop a) { calls++; EXPECT_EQ(a, si(5)); return si(88); } };
  P.entry->handler = (uint32_t)(uintptr_t)S::ok;
  stackPageMakeCurrent(P.pageA);
  resumeContext(activeContext());
  out = resume();
  // The restart tail called glueCallPrimitive, the handler answered 88, the
  // frame was popped and the send's return address reached.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out.where, 0u);
  EXPECT_EQ(out.ebx, si(88));
  EXPECT_EQ(out.esp, P.S + 4);
}

TEST(PrimitiveProtocol, ResumeAfterPrimitiveSkipsTheRestart) {
  setUpProcesses();
  mode = 1;
  runStub(gluePrimCall1, si(3), si(5), P.pageA->sp);
  stackPageMakeCurrent(P.pageA);
  oop ctxA = activeContext();
  EXPECT_EQ(ctxFetchStackTop(ctxA), si(0));
  ctxStoreStackSlot(ctxA, si(99), 0);    // the wait completed elsewhere with 99
  EXPECT_EQ(ctxFetchStackTop(ctxA), si(99));
  ctxResumeAfterPrimitive(ctxA);
  resumeContext(ctxA);
  HarnessRegs out = resume();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.where, 2u);
  EXPECT_EQ(out.ebx, si(99));
}

TEST(PrimitiveProtocol, FailureOnTheRestartPathEntersTheBody) {
  setUpProcesses();
  mode = 2;
  runStub(gluePrimCall1, si(3), si(5), P.pageA->sp);
  stackPageMakeCurrent(P.pageA);
  resumeContext(activeContext());
  uint32_t fp = currentStack->fp;
  HarnessRegs out = resume();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out.where, 1u);          // the body entry
  EXPECT_EQ(out.ebx, si(66));
  // No temporaries, one register argument: the error object sits just below it.
  EXPECT_EQ(out.esp, fp - 4 * (0 + 1 + 5) + 4);
  EXPECT_EQ(memWord(fp - 16), si(5));
  EXPECT_EQ(memWord(fp - 20), si(66));
}

TEST(PrimitiveProtocol, HeapContextTopAndFailedDelivery) {
  fixtureReset(8);
  NMethodHeader *nm = fakeNMethod({0, 0, 12, true});
  oop c = heapContext(nm->vmethod, si(1), {si(4), si(6)}, 3);
  EXPECT_EQ(ctxFetchStackTop(c), si(6));
  ctxStoreStackSlot(c, si(8), 1);
  EXPECT_EQ(slots(slots(c)[CtxStack])[1], si(8));
  EXPECT_EQ(slots(c)[CtxPc], si(5));
  // A heap context whose method begins with the primitive bytecode resumes after it.
  slots(c)[CtxPc] = si(1);
  ctxResumeAfterPrimitive(c);
  EXPECT_EQ(slots(c)[CtxPc], si(4));
  oop plain = heapContext(fixtureMethod(16), si(1), {}, 1);
  ctxResumeAfterPrimitive(plain);
  EXPECT_EQ(slots(plain)[CtxPc], si(1));
}

// A C primitive that leaves through unwindCallback or signalCallFailure:
// a value comes back as the primitive's answer, 0 as nil and a failure with
// error 0, a code as the failure's SmallInteger; the call-out's result
// object is forgotten in each case.
namespace {
int leaveHow;
oop leavingHandler(oop receiver, oop arg) {
  calls++;
  callOutResultObject = si(1);
  if (leaveHow == 0) unwindCallback(si(42));
  if (leaveHow == 1) unwindCallback(0);
  signalCallFailure(-7);
}
HarnessRegs runLeaving() {
  HarnessRegs in{0, si(3), 0, (uint32_t)(uintptr_t)leavingHandler, si(5), 0, currentStack->fp, P.pageA->sp, 0, 0}, out{};
  harnessRun(&in, gluePrimCall1, &out);
  return out;
}
}  // namespace

TEST(PrimitiveProtocol, LeavingACPrimitiveFromC) {
  struct Case {
    const char *what;
    int how;
    uint32_t where;   // 2: the primitive's return point, 1: the body (failed)
    bool genericError;
    oop value;        // the answer, or the error object
  } cases[] = {
      {"a value", 0, 2, false, si(42)},
      {"0: nil, failing with error 0", 1, 1, true, 0},
      {"a failure code", 2, 1, false, si(-7)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setUpProcesses();
    leaveHow = c.how;
    HarnessRegs out = runLeaving();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.where, c.where);
    EXPECT_EQ(out.ebx, c.genericError ? primitiveError(PrimErrGeneric) : c.value);
    EXPECT_EQ(callOutResultObject, 0u);
  }
  // A pending switch is served first: B runs, and A's frame of M keeps 42
  // as its answer.
  setUpProcesses();
  leaveHow = 0;
  vmInterruptSet(InterruptReschedule);
  HarnessRegs out = runLeaving();
  EXPECT_EQ(out.where, 1u);
  EXPECT_EQ(out.ebx, si(55));
  EXPECT_NE(currentStack, P.pageA);
  EXPECT_EQ(memWord(P.pageA->sp), addrOf(P.nmM) + FakeReturnOffset);
  EXPECT_EQ(memWord(P.pageA->sp + 4), si(42));
}
