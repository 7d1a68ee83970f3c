// The context primitives: elements of a context's stack, the indexed and
// named slots of any object seen through the context accessors, and the
// searches of a receiver's activation chain.
#include "vmContext.h"
#include "vmGlueRoutines.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmPrimitive.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmNonLocal.h"

// Checks receiver and arguments, then answers an oop or a failure code made by this function,
// whose nArgs must be the primitive's own argument count. Reads of a married context look into its
// frame without changing it. Stores may stabilize or move frames, so they first put the answer on
// the stack with primSetResult, change the context, and fetch the answer back with
// completedAnswer. The searches share the chain walk of vmContext.h, which also ends on looped
// chains.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }
static inline uint32_t contextFrame(oop context) { return ctxSlots(context)[CtxSender] - 1; }
// Stack elements a frame is taken to have, never fewer than CtxMinStackSlots. It bounds indexes
// when no stack array gives a size.
static inline uint32_t frameSlots(uint32_t fp) {
  uint32_t size = nmExtFrameSize(frameNMethod(fp));
  return size < CtxMinStackSlots ? CtxMinStackSlots : size;
}
static bool isArray(oop o) { return isPointerOop(o) && headerOf(o)->klass == sysOops[SysOopArrayClass]; }
// Tests for exactly the two context classes, so an instance of a subclass is refused where this is
// used.
static bool isContext(oop o) {
  if (!isPointerOop(o)) return false;
  oop k = classOf(o);
  return k == sysOops[SysOopMethodContextClass] || k == sysOops[SysOopBlockContextClass];
}
// Receivers the primitives can read: objects with the named slots of a context.
static bool isContextLike(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= CtxSlots; }
static bool isSlotted(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)); }
// The answer of a primitive that completed through primSetResult.
static uint32_t completedAnswer() { return memWord(currentStack->sp + 4); }

// ---- 524: the native resume offset of a bytecode pc.

static uint32_t primNativePc(oop context, oop pc) {
  if (!isContextLike(context)) return fail(PrimErrBadReceiver, 1);
  if (!isSmallInteger(pc) || smallIntegerValue(pc) <= 0) return fail(PrimErrBadArgument, 1);
  NMethodHeader *nm = nullptr;
  // Only a married context has a frame to take the nMethod from; otherwise null is passed on.
  if (isMarriedContextClassWord(headerOf(context)->klass) && ctxIsMarried(context)) nm = frameNMethod(contextFrame(context));
  int32_t offset = ctxNativeResumeOffset(context, smallIntegerValue(pc), nm);
  if (offset <= 0) return fail(PrimErrGeneric, 1);
  // The offset is answered negated: 40 becomes -40.
  return smallIntegerOop(-offset);
}

// ---- 527, 528: the stack elements.

// A failing stack access leaves a married context's stack copied into it.
static uint32_t failStackAt(oop context, int error) {
  if (isMarriedContextClassWord(headerOf(context)->klass) && ctxIsMarried(context)) {
    uint32_t fp = contextFrame(context);
    // Called for its effect on the context; the result is not needed.
    frameFetchStack(fp, frameStackTop(fp));
  }
  return fail(error, 1);
}

static uint32_t primStackAt(oop context, oop index) {
  if (!isContextLike(context)) return fail(PrimErrBadReceiver, 1);
  if (!isSmallInteger(index)) return failStackAt(context, PrimErrBadArgument);
  int32_t i = smallIntegerValue(index);
  if (i < 1) return failStackAt(context, PrimErrIndex);
  uint32_t k = (uint32_t)(i - 1);
  ObjectHeader *h = headerOf(context);
  if (isMarriedContextClassWord(h->klass)) {
    // A context with the married class word but no frame answers nil for every index from 1 up.
    if (!ctxIsMarried(context)) return nilObject();
    uint32_t fp = contextFrame(context);
    uint32_t n = frameNumArgs(fp);
    // Arguments beyond two lie above fp, the last of them at fp + 8. With n = 4, elements 1 and 2
    // are at fp + 12 and fp + 8, and element 3 starts the downward run at fp - 16.
    uint32_t pushed = n > 2 ? n - 2 : 0;
    if (k < pushed) return memWord(fp + 4 * (n - 1) - 4 * k);
    uint32_t j = k - pushed;
    uint64_t address = (uint64_t)fp - 16 - 4ull * j;
    if (address >= frameStackTop(fp)) return memWord((uint32_t)address);
    // Elements past the frame's top but within its size exist without a value yet, so they read as
    // nil; further ones are index errors.
    if (j < frameSlots(fp)) return nilObject();
    return failStackAt(context, PrimErrIndex);
  }
  oop stack = ctxSlots(context)[CtxStack];
  if (!isArray(stack)) return fail(PrimErrBadValue, 1);
  if (k >= slotCount(headerOf(stack))) return fail(PrimErrIndex, 1);
  return slotsOf(headerOf(stack))[k];
}

static uint32_t primStackAtPut(oop context, oop index, oop value) {
  if (!isContextLike(context)) return fail(PrimErrBadReceiver, 2);
  uint32_t e = index >> 2;   // the tag is not tested: no element for a non-index
  ObjectHeader *h = headerOf(context);
  if (isMarriedContextClassWord(h->klass) && ctxIsMarried(context)) {
    oop stack = ctxSlots(context)[CtxStack];
    // An existing stack array sets the limit; without one the frame's size does. The test comes
    // before anything is changed, so a failure leaves the frame as it was.
    uint32_t capacity = isArray(stack) ? slotCount(headerOf(stack)) : frameSlots(contextFrame(context));
    if (e < 1 || e > capacity) return fail(PrimErrIndex, 2);
    // Must precede stabilizing, since the answer is read back from the current stack once the
    // active context runs again.
    primSetResult(value);
    oop active = activeContext();
    stackPageMakeCurrent(currentStack);
    stabilizeThisContext(context, 0);
    // The stack slot is read again here because stabilizing may have filled it; the earlier local
    // can be out of date.
    storeSlot(ctxSlots(context)[CtxStack], e - 1, value);
    if (ctxIsMarried(active)) stackPageMakeCurrent(stackPageOf(contextFrame(active)));
    else stackPageMakeCurrent(ctxToFrame(active));
    return completedAnswer();
  }
  oop stack = ctxSlots(context)[CtxStack];
  if (!isArray(stack)) return fail(PrimErrBadValue, 2);
  if (e < 1 || e > slotCount(headerOf(stack))) return fail(PrimErrIndex, 2);
  storeSlot(stack, e - 1, value);
  return value;
}

// ---- 800-804: indexed and named slots.

static uint32_t namedSlots(oop o) { return formatNamedSlots(classFormatOf(classOf(o))); }

// The slot of indexed element index (1-based), or -1 when there is none.
static int64_t indexedSlot(oop receiver, oop index) {
  // With 6 named slots and 10 in all, index 1 gives slot 6 and index 4 gives slot 9, while 5 gives
  // -1. Index 0 would reach named slot 5, hence the separate test for i < 1.
  int32_t i = smallIntegerValue(index);
  uint64_t slot = (uint64_t)namedSlots(receiver) + (uint64_t)(int64_t)i - 1;
  if (i < 1 || slot >= slotCount(headerOf(receiver))) return -1;
  return (int64_t)slot;
}

static uint32_t primIndexedAt(oop receiver, oop index) {
  if (!isSlotted(receiver)) return fail(PrimErrBadReceiver, 1);
  if (!isSmallInteger(index)) return fail(PrimErrBadArgument, 1);
  int64_t slot = indexedSlot(receiver, index);
  if (slot < 0) return fail(PrimErrIndex, 1);
  return slotsOf(headerOf(receiver))[slot];
}

static uint32_t primIndexedAtPut(oop receiver, oop index, oop value) {
  if (!isSlotted(receiver)) return fail(PrimErrBadReceiver, 2);
  if (!isSmallInteger(index)) return fail(PrimErrBadArgument, 2);
  int64_t slot = indexedSlot(receiver, index);
  if (slot < 0) return fail(PrimErrIndex, 2);
  // Tested after the index, so a bad index on an immutable object reports the index.
  // primNamedAtPut tests in the other order.
  if (isImmutableHeader(headerOf(receiver))) return fail(PrimErrImmutable, 2);
  storeSlot(receiver, (uint32_t)slot, value);
  return value;
}

static uint32_t primIndexedSize(oop receiver) {
  if (!isSlotted(receiver)) return fail(PrimErrBadReceiver, 0);
  uint32_t named = namedSlots(receiver);
  uint32_t slots = slotCount(headerOf(receiver));
  if (slots > named) return smallIntegerOop((int32_t)(slots - named));
  // An indexable object without elements has size 0; an object of a class that is not indexable
  // fails instead.
  if (formatIsIndexable(classFormatOf(classOf(receiver)))) return smallIntegerOop(0);
  return fail(PrimErrBadReceiver, 0);
}

static bool namedIndexValid(oop receiver, oop index) {
  int32_t i = smallIntegerValue(index);
  // The index must fit both the class's format and the slots the object really has, as the two can
  // differ.
  return i >= 1 && (uint32_t)i <= namedSlots(receiver) && (uint32_t)i <= slotCount(headerOf(receiver));
}

static uint32_t primNamedAt(oop receiver, oop index) {
  if (!isSlotted(receiver)) return fail(PrimErrBadReceiver, 1);
  if (!isSmallInteger(index)) return fail(PrimErrBadArgument, 1);
  if (!namedIndexValid(receiver, index)) return fail(PrimErrIndex, 1);
  uint32_t slot = (uint32_t)smallIntegerValue(index) - 1;
  // A married context's pc, sender, stackp and stack are computed from the frame, so its raw slots
  // would be wrong. ctxFetch takes a byte offset, hence the factor 4.
  if (isMarriedContextClassWord(headerOf(receiver)->klass)) return ctxFetch(receiver, 4 * slot);
  return slotsOf(headerOf(receiver))[slot];
}

static uint32_t primNamedAtPut(oop receiver, oop index, oop value) {
  if (!isSlotted(receiver)) return fail(PrimErrBadReceiver, 2);
  if (isImmutableHeader(headerOf(receiver))) return fail(PrimErrImmutable, 2);
  if (!isSmallInteger(index)) return fail(PrimErrBadArgument, 2);
  if (!namedIndexValid(receiver, index)) return fail(PrimErrIndex, 2);
  // ctxStore may relocate or stabilize the running frame, so the answer is placed first and read
  // back afterwards.
  primSetResult(value);
  ctxStore(receiver, value, (uint32_t)smallIntegerValue(index) - 1);
  return completedAnswer();
}

// ---- 806-808: chain searches.

static uint32_t primFindEither(oop receiver, oop a, oop b) {
  if (!isContextLike(receiver)) return fail(PrimErrBadReceiver, 2);
  // The walk starts at the receiver itself, so the receiver is answered when it is a or b.
  // Otherwise the nearer of the two is found, and meeting neither is a failure.
  for (CtxChain c = ctxChainFrom(ctxActivationOf(receiver)); !ctxChainEnded(c); ctxChainStep(c))
    if (ctxActivationIs(c.at, a) || ctxActivationIs(c.at, b)) return c.at.context;
  return fail(10, 2);
}

static uint32_t primHasSender(oop receiver, oop a) {
  if (!isContextLike(receiver)) return fail(PrimErrBadReceiver, 1);
  // The receiver counts as its own sender here, because the walk begins with it.
  for (CtxChain c = ctxChainFrom(ctxActivationOf(receiver)); !ctxChainEnded(c); ctxChainStep(c))
    if (ctxActivationIs(c.at, a)) return trueObject();
  return falseObject();
}

static uint32_t primNextUnwindOrHandle(oop receiver, oop limit) {
  if (!isContextLike(receiver)) return fail(PrimErrBadReceiver, 1);
  oop nil = nilObject();
  if (limit != nil && !isContext(limit)) return fail(PrimErrBadArgument, 1);
  CtxChain c = ctxChainFrom(ctxActivationOf(receiver));
  // Checked before the first step, as stepping from an ended activation would read a sender slot
  // that may not exist.
  if (ctxChainEnded(c)) return nil;
  // Steps once before looking, so the search begins with the receiver's sender.
  for (ctxChainStep(c); !ctxChainEnded(c); ctxChainStep(c)) {
    // The limit is compared before the marks, so it is never answered even if it is marked itself.
    if (limit != nil && ctxActivationIs(c.at, limit)) return nil;
    // A marked frame may still be unmarried; ctxActivationContext marries it so that there is an
    // object to answer.
    if (ctxActivationMarked(c.at, NMFlagIsHandle | NMFlagIsUnwind, 0x0C)) return ctxActivationContext(c.at);
  }
  return nil;
}

// ---- 809: a new sender, the activations cut off terminated.

static bool chainHolds(oop receiver, oop context) {
  for (CtxChain c = ctxChainFrom(ctxActivationOf(receiver)); !ctxChainEnded(c); ctxChainStep(c))
    if (ctxActivationIs(c.at, context)) return true;
  return false;
}

// Argument and immutability checks come first, since the steps after them move frames and
// terminate contexts and are not undone.
static uint32_t primSetSender(oop receiver, oop newSender) {
  if (!isContextLike(receiver)) return fail(PrimErrBadReceiver, 1);
  oop nil = nilObject();
  if (newSender != nil && !isContext(newSender)) return fail(PrimErrBadArgument, 1);
  if (isImmutableHeader(headerOf(receiver))) return fail(PrimErrImmutable, 1);
  bool completed = false;
  oop sender;
  if (isMarriedContextClassWord(headerOf(receiver)->klass) && ctxIsMarried(receiver)) {
    uint32_t fp = contextFrame(receiver);
    bool top = stackPageOf(fp) == currentStack && currentStack->fp == fp;
    bool bottom = frameCallerIsBase(fp);
    // The answer goes onto the stack when the receiver's frame is the running one or is about to
    // be relocated. In the remaining cases the receiver is returned directly.
    if (top || !bottom) {
      primSetResult(receiver);
      completed = true;
    }
    if (!bottom) {
      stackPageMakeSecondNewest(currentStack);
      // Makes the receiver's frame the lowest of its page, so that its sender stands in the page's
      // sender word. The frame pointer is derived again below because the frame has moved.
      frameRelocate(fp, 0, 1);
    }
    sender = *pageWord(stackPageOf(contextFrame(receiver)), PageSenderWord);
  } else {
    sender = ctxSlots(receiver)[CtxSender];
  }
  // Runs before the store below, while the old links still lead from the receiver to newSender. In
  // a chain R, A, B, C with new sender C, termination starts at A with C as its limit; nil sets no
  // limit. A context outside the chain cuts nothing off, so nothing is terminated.
  if (newSender == nil || chainHolds(receiver, newSender)) nlrTerminateContexts(sender, newSender);
  ctxStore(receiver, newSender, CtxSender);
  return completed ? completedAnswer() : receiver;
}

void ctxRegisterPrimitives() {
  // The last argument is the argument count without the receiver. It must agree with the nArgs the
  // primitive gives to fail.
  tPrimDefine(524, (const void *)primNativePc, 1);
  tPrimDefine(527, (const void *)primStackAt, 1);
  tPrimDefine(528, (const void *)primStackAtPut, 2);
  tPrimDefine(800, (const void *)primIndexedAt, 1);
  tPrimDefine(801, (const void *)primIndexedAtPut, 2);
  tPrimDefine(802, (const void *)primIndexedSize, 0);
  tPrimDefine(803, (const void *)primNamedAt, 1);
  tPrimDefine(804, (const void *)primNamedAtPut, 2);
  tPrimDefine(806, (const void *)primFindEither, 2);
  tPrimDefine(807, (const void *)primHasSender, 1);
  tPrimDefine(808, (const void *)primNextUnwindOrHandle, 1);
  tPrimDefine(809, (const void *)primSetSender, 1);
}

