/*
 * Carries calls from C into Smalltalk and back across two stacks. sendMessageFromC wraps the
 * message in a record, links a CallIn in its own native frame into liveCallIns and enters the
 * handler; it goes on when primReturnFromC finds that CallIn through the record's frame. The other
 * senders first build the argument Array or selector. liveCallIns, glueCStackAnchor and the guard
 * barrier must be put back together on each exit. Sends need the class and selector registered,
 * idle sends also the pump Semaphore.
 */
#include "exMessage.h"
#include <cstring>
#include "exCallOut.h"
#include "exCallPrims.h"
#include "exExit.h"
#include "exPrimUtil.h"
#include "exThapi.h"
#include "glue.h"
#include "hostSignal.h"
#include "hostThread.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "ntcallback.h"
#include "ntherald.h"
#include "nttime.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include "vmResume.h"
#include "vmSend.h"
#include "vmStack.h"

int32_t cMessageClassIndex = -1, cMessageSelectorIndex = -1;
int32_t callbackReceiverIndex = -1, callbackSelectorIndex = -1, threadCallbackSelectorIndex = -1,
        pumpSemaphoreIndex = -1;
int32_t callbackProcessIndex = -1;
uint32_t cMessageBase;

// A live call-in, on the native stack of its sendMessageFromC.
struct CallIn {
  // Innermost first. The node lives in a native frame, so it must be unlinked before that frame
  // ends.
  CallIn *outer;
  uint32_t serial;
  uint32_t continuation;             // where glueSetCStackAnchor returns the second time
  uint32_t mine[ANCHOR_WORDS];       // the anchor of this call-in
  uint32_t previous[ANCHOR_WORDS];   // the anchor in force before it
  bool idle;                         // sent while the engine idled
  HostGuard barrier;
};
static CallIn *liveCallIns;
static uint32_t callInSerial;
// Tells frames of this run from frames kept in a snapshot.
static uint32_t callInSession;

// The callback frame, a ByteArray: the words a record carries of its call-in.
enum { FrameAnchorSp, FrameAnchorFp, FramePreviousSp, FramePreviousFp, FrameContinuation, FrameSerial, FrameSession,
       FrameWords };

uint32_t callInDepth() {
  uint32_t n = 0;
  for (CallIn *c = liveCallIns; c; c = c->outer) n++;
  return n;
}

static oop *slots(oop o) { return slotsOf(headerOf(o)); }
static void put(oop o, uint32_t i, oop v) {
  slots(o)[i] = v;
  storeCheck(o, v);
}
static oop var(oop record, uint32_t i) { return slots(record)[cMessageBase + i]; }
static void putVar(oop record, uint32_t i, oop v) { put(record, cMessageBase + i, v); }

static bool isRecord(oop o) { return hasPointerSlots(o, cMessageBase + CMessageVars); }

static uint32_t *frameWords(oop frame) { return reinterpret_cast<uint32_t *>(bytesOf(headerOf(frame))); }

// The live call-in a record's frame names; null for nil, a frame of an
// ended or abandoned call-in, or one of another run.
static CallIn *liveCallInOf(oop frame) {
  // The shape test must come first: the words may be read only from a non-pointer object of
  // exactly 28 bytes, seven words of four.
  if (!isPointerOop(frame) || hasPointers(headerOf(frame)) || byteSize(headerOf(frame)) != 4 * FrameWords)
    return nullptr;
  const uint32_t *w = frameWords(frame);
  if (w[FrameSession] != callInSession) return nullptr;
  // Serial, continuation and stack pointer must all agree. Searching the list means that a stale
  // frame never leads to a native frame that is gone.
  for (CallIn *c = liveCallIns; c; c = c->outer)
    if (c->serial == w[FrameSerial] && c->continuation == w[FrameContinuation] && c->mine[0] == w[FrameAnchorSp])
      return c;
  return nullptr;
}

static oop scheduler() { return sysOops[SysOopScheduler]; }
static oop pumpSemaphore() { return pumpSemaphoreIndex > 0 ? sysOops[pumpSemaphoreIndex] : nilObject(); }

// Idle: the pump Process P takes the engine; its context is resumed and
// kept in the one-slot Array.  False when no Process waits on the pump Semaphore.
static bool takePumpProcess(oop array) {
  oop sem = pumpSemaphore();
  if (!isSemaphoreObject(sem) || !hasPointerSlots(sem, SemaSlots) || slots(sem)[ListFirstLink] == nilObject())
    return false;
  // From here the Process is off the Semaphore's list; restoreSmalltalkSide must link it back, or
  // the pump would no longer be waiting.
  oop p = removeHighestPriorityProcess(sem);
  oop context = slots(p)[ProcSuspendedContext];
  put(scheduler(), SchedActiveProcess, p);
  put(p, ProcSuspendedContext, nilObject());
  resumeContext(context);
  put(array, 0, context);
  return true;
}

// Puts the Smalltalk side back as it was before the call-in.
static void restoreSmalltalkSide(oop record, bool idle) {
  // An ordinary call-in holds a context here; an idle one holds the one-slot Array filled by
  // takePumpProcess, whose slot 0 is the context.
  oop resume = var(record, CMessageResume);
  if (!idle) {
    resumeContext(resume);
    return;
  }
  oop nil = nilObject(), sem = pumpSemaphore();
  oop p = slots(scheduler())[SchedActiveProcess];
  oop context = slots(resume)[0];
  // P goes back first in line; other waiters stay behind it.
  oop next = slots(sem)[ListFirstLink];
  // The old first waiter, or nil, becomes P's successor. When the list was empty P is also its
  // last link; otherwise the last link stays as it was.
  put(p, ProcNextLink, next);
  put(sem, ListFirstLink, p);
  if (next == nil) put(sem, ListLastLink, p);
  put(p, ProcMyList, sem);
  put(p, ProcSuspendedContext, context);
  put(scheduler(), SchedActiveProcess, nil);
  resumeContext(context);
  primSetResultAtRestart(sem);
  slots(sem)[SemaExcessSignals] = smallIntegerOop(0);
  // A null currentStack is how sendMessageFromC recognises the idle engine, so the next call-in
  // takes the pump Process again.
  currentStack = nullptr;
}

oop sendMessageFromC(oop receiver, oop selector, oop arguments, oop *resultCell, oop dflt) {
  bool inCallOut = callOutResultObject != 0;
  if (GetCurrentThreadId() != engineThreadId) return 0;
  fpuClearExceptions();
  if (cMessageClassIndex < 0 || cMessageSelectorIndex < 0) return dflt;
  oop nil = nilObject();
  oop frame = instantiateClassSize(sysOops[SysOopByteArrayClass], 4 * FrameWords);
  oop record = frame ? instantiateClass(sysOops[cMessageClassIndex]) : 0;
  if (!record || !isRecord(record)) return dflt;
  CallIn c;
  // Sampled before takePumpProcess resumes a context; the same flag must later choose how the
  // Smalltalk side is restored.
  c.idle = currentStack == nullptr;
  oop resume;
  if (!c.idle) {
    if (currentStack->receiver) primSetResult(currentStack->receiver);
    resume = activeContext();
  } else {
    resume = instantiateClassSize(sysOops[SysOopArrayClass], 1);
    if (!resume || !takePumpProcess(resume)) return dflt;
  }
  put(record, 0, selector);
  put(record, 1, arguments);
  putVar(record, CMessageReceiver, receiver);
  putVar(record, CMessageResume, resume);
  if (resultCell) putVar(record, CMessageInOut, *resultCell);
  // Storing dflt beforehand lets it stand as the answer if the handler leaves the slot alone. nil
  // and true are codes in this slot: nil makes primReturnFromC abandon the C caller, true points
  // to CMessageAlternative.
  if (dflt) putVar(record, CMessageAnswer, dflt);
  if (!sendFromC(record, sysOops[cMessageSelectorIndex], nullptr, 0)) {
    restoreSmalltalkSide(record, c.idle);
    return dflt;
  }
  // setActivePriority answers the priority it replaces; the record keeps it until primReturnFromC
  // sets it again.
  putVar(record, CMessagePriority, setActivePriority(processorPriorityCount()));
  if (inCallOut) putVar(record, CMessageCallOut, callOutResultObject);
  // Setting the low bit keeps the value nonzero, since zero means that none was chosen yet; a
  // clock reading of 0x1000 gives 0x1001.
  if (!callInSession) callInSession = (uint32_t)ntMicrosecondClock() | 1;
  c.outer = liveCallIns;
  c.serial = ++callInSerial;
  // Copy the anchor now, because the next call overwrites it.
  memcpy(c.previous, glueCStackAnchor, sizeof c.previous);
  // Returns twice: first 0 with the new anchor in place, later the record's oop when
  // primReturnFromC goes to c.continuation. c must stay intact in this native frame between the
  // two.
  oop returned = (oop)glueSetCStackAnchor(&c.continuation);
  if (!returned) {
    memcpy(c.mine, glueCStackAnchor, sizeof c.mine);
    uint32_t *w = frameWords(frame);
    w[FrameAnchorSp] = c.mine[0];
    w[FrameAnchorFp] = c.mine[1];
    w[FramePreviousSp] = c.previous[0];
    w[FramePreviousFp] = c.previous[1];
    w[FrameContinuation] = c.continuation;
    w[FrameSerial] = c.serial;
    w[FrameSession] = callInSession;
    putVar(record, CMessageFrame, frame);
    // The handler starts with no call-out in progress; the outer one's object waits in the record
    // and is put back after the return.
    callOutResultObject = 0;
    hostGuardPushBarrier(&c.barrier);
    liveCallIns = &c;
    glueResumePop3();
  }
  // Back through primitive 381 with the record, which may have moved.
  record = returned;
  memcpy(glueCStackAnchor, c.previous, sizeof c.previous);
  hostGuardCut(&c.barrier);
  liveCallIns = c.outer;
  putVar(record, CMessageFrame, nil);
  restoreSmalltalkSide(record, c.idle);
  // The native flag decides, so the slot is read only if it was filled above; without an outer
  // call-out the cell must be 0, not an object.
  callOutResultObject = inCallOut ? var(record, CMessageCallOut) : 0;
  if (resultCell) *resultCell = var(record, CMessageInOut);
  oop answer = var(record, CMessageAnswer);
  // With true in the answer slot the real answer is in CMessageAlternative, which is also how the
  // handler can answer true itself.
  return answer == trueObject() ? var(record, CMessageAlternative) : answer;
}

static oop arrayOf(int32_t n, const oop *args) {
  // No arguments give an empty Array; 0 reports a bad count or a failed allocation.
  if (n < 0 || (n > 0 && !args)) return 0;
  oop a = instantiateClassSize(sysOops[SysOopArrayClass], n);
  if (a)
    for (int32_t i = 0; i < n; i++) put(a, (uint32_t)i, args[i]);
  return a;
}

oop sendMessageWithArguments(oop receiver, oop selector, int32_t n, const oop *args, oop *resultCell, oop dflt) {
  // Tested here as well as in sendMessageFromC because arrayOf already allocates objects.
  if (GetCurrentThreadId() != engineThreadId) return 0;
  oop a = arrayOf(n, args);
  return a ? sendMessageFromC(receiver, selector, a, resultCell, dflt) : 0;
}

oop sendMessageNoArguments(oop receiver, oop selector, oop *resultCell, oop dflt) {
  return sendMessageWithArguments(receiver, selector, 0, nullptr, resultCell, dflt);
}

oop sendMessage1Argument(oop receiver, oop selector, oop a, oop *resultCell, oop dflt) {
  return sendMessageWithArguments(receiver, selector, 1, &a, resultCell, dflt);
}

oop sendMessage2Arguments(oop receiver, oop selector, oop a, oop b, oop *resultCell, oop dflt) {
  oop args[2] = {a, b};
  return sendMessageWithArguments(receiver, selector, 2, args, resultCell, dflt);
}

oop sendMessage3Arguments(oop receiver, oop selector, oop a, oop b, oop c, oop *resultCell, oop dflt) {
  oop args[3] = {a, b, c};
  return sendMessageWithArguments(receiver, selector, 3, args, resultCell, dflt);
}

oop sendMessageNamed(oop receiver, const char *selector, int32_t n, const oop *args, oop *resultCell, oop dflt) {
  if (GetCurrentThreadId() != engineThreadId || !selector) return 0;
  oop name = newStringFromBytes(selector, (uint32_t)strlen(selector));
  return name ? sendMessageWithArguments(receiver, name, n, args, resultCell, dflt) : 0;
}

oop sendMessageNamedNoArguments(oop receiver, const char *selector, oop *resultCell, oop dflt) {
  return sendMessageNamed(receiver, selector, 0, nullptr, resultCell, dflt);
}

oop sendMessageNamed1Argument(oop receiver, const char *selector, oop a, oop *resultCell, oop dflt) {
  return sendMessageNamed(receiver, selector, 1, &a, resultCell, dflt);
}

oop sendMessageNamed2Arguments(oop receiver, const char *selector, oop a, oop b, oop *resultCell, oop dflt) {
  oop args[2] = {a, b};
  return sendMessageNamed(receiver, selector, 2, args, resultCell, dflt);
}

oop sendMessageNamed3Arguments(oop receiver, const char *selector, oop a, oop b, oop c, oop *resultCell, oop dflt) {
  oop args[3] = {a, b, c};
  return sendMessageNamed(receiver, selector, 3, args, resultCell, dflt);
}

void unwindCallback(oop value) {
  fpuClearExceptions();
  // Left set, this would make the next sendMessageFromC believe that a call-out is in progress.
  callOutResultObject = 0;
  uint32_t n = currentStack->numArgs;
  primSetResult(value ? value : nilObject());
  if (!value) primFailCode(primitiveError(PrimErrGeneric), n);
  vmServiceInterrupts();
  glueResumeWithResult();
}

void signalCallFailure(int32_t code) {
  fpuClearExceptions();
  callOutResultObject = 0;
  uint32_t n = currentStack->numArgs;
  oop error = smallIntegerOop(code);
  primSetResult(error);
  primFailCode(error, n);
  glueResumeWithResult();
}

// Passes the record through glueCallOnCStack, whose result sendMessageFromC receives as the second
// return.
static uint32_t identity(uint32_t value, uint32_t) { return value; }

static uint32_t primReturnFromC(oop receiver) {
  if (!isRecord(receiver)) return receiver;
  oop priority = var(receiver, CMessagePriority);
  if (isSmallInteger(priority)) setActivePriority(priority);
  CallIn *c = liveCallInOf(var(receiver, CMessageFrame));
  if (!c) return receiver;
  if (var(receiver, CMessageAnswer) == nilObject()) {
    // The C caller is abandoned, and with it the call-ins inside it.
    memcpy(glueCStackAnchor, c->previous, sizeof c->previous);
    hostGuardCut(&c->barrier);
    liveCallIns = c->outer;
    putVar(receiver, CMessageFrame, nilObject());
    return receiver;
  }
  currentStack->receiver = 0;
  // Drops call-ins nested inside this one: with A, B and C live, innermost last, a return to B
  // discards C, and sendMessageFromC then leaves A.
  liveCallIns = c;
  memcpy(glueCStackAnchor, c->mine, sizeof c->mine);
  glueCallOnCStack(receiver, identity, c->continuation);
}

static int32_t slotFor(int32_t *index) {
  // An index is allocated once and reused when the class or callbacks are registered again.
  if (*index < 0) *index = sysOopAllocateIndex();
  return *index;
}

static uint32_t primRegisterMessageClass(oop receiver, oop selector) {
  if (slotFor(&cMessageClassIndex) <= 0 || slotFor(&cMessageSelectorIndex) <= 0)
    return primFailCode(primitiveError(PrimErrGeneric), 1);
  sysOopAtPut(receiver, (uint32_t)cMessageClassIndex);
  sysOopAtPut(selector, (uint32_t)cMessageSelectorIndex);
  oop super = hasPointerSlots(receiver, 3) ? slots(receiver)[ClassSuperclassSlot] : nilObject();
  // A superclass with 2 named slots gives base 2, so the engine's variables fill slots 2 to 12.
  cMessageBase = hasPointerSlots(super, 3) ? formatNamedSlots(classFormatOf(super)) : 0;
  return receiver;
}

static uint32_t primRegisterCallbacks(oop receiver, oop selectors, oop semaphore) {
  oop threadSelector = 0, selector = selectors;
  if (isPointerOop(selectors) && classOf(selectors) == sysOops[SysOopArrayClass]) {
    if (slotCount(headerOf(selectors)) != 2) return primFailCode(primitiveError(PrimErrBadArgument), 2);
    selector = slots(selectors)[0];
    threadSelector = slots(selectors)[1];
  }
  if (!isKindOf(semaphore, sysOops[SysOopSemaphoreClass])) return primFailCode(primitiveError(PrimErrBadArgument), 2);
  // Arguments are checked before this, and entries are written only after all four indices exist,
  // so a failure leaves the registered objects as they were.
  if (slotFor(&callbackReceiverIndex) <= 0 || slotFor(&callbackSelectorIndex) <= 0 ||
      slotFor(&threadCallbackSelectorIndex) <= 0 || slotFor(&pumpSemaphoreIndex) <= 0)
    return primFailCode(primitiveError(PrimErrNoMemory), 2);
  sysOopAtPut(receiver, (uint32_t)callbackReceiverIndex);
  sysOopAtPut(selector, (uint32_t)callbackSelectorIndex);
  // A lone selector leaves an earlier thread selector registered.
  if (threadSelector) sysOopAtPut(threadSelector, (uint32_t)threadCallbackSelectorIndex);
  sysOopAtPut(semaphore, (uint32_t)pumpSemaphoreIndex);
  return receiver;
}

static uint32_t primCloseHerald(oop receiver) {
  ntHeraldDestroy();
  return receiver;
}

void registerMessagePrimitives() {
  // The last number is the argument count without the receiver and must match the function's
  // parameters.
  tPrimDefine(370, (const void *)primCloseHerald, 0);
  tPrimDefine(380, (const void *)primRegisterMessageClass, 1);
  tPrimDefine(381, (const void *)primReturnFromC, 0);
  tPrimDefine(383, (const void *)primRegisterCallbacks, 2);
  tPrimDefine(1050, (const void *)primRegisterCallbacks, 2);
  registerThreadPoolPrimitives();
  registerCallbackPrimitives();
}
