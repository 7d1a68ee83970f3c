// Block evaluation and perform: the primitive's activation is taken off the
// Smalltalk stack and the target method entered through a resume stub as if
// the primitive's send site had called it, so it returns straight there.
// The stack is untouched until the target is known to be runnable.
#include "vmSend.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmPrimitive.h"
#include "vmInterrupt.h"
#include "vmTranIface.h"
#include "nmLookup.h"
#include "nmHash.h"
#include "tMethod.h"
#include "tPrim.h"
#include "mmSysOop.h"
#include "exPrimUtil.h"
#include "glue.h"

// Each handler checks its operands, finds or translates the target's nMethod, and ends in a
// failure code, in dnuDispatch or in enterTarget, which does not return. Two counts travel
// together: n is the target's argument count, primArgs the primitive's own, needed to fail and to
// clear what its send pushed. A nonzero receiver in currentStack says the call still sits in the
// register block, zero that it has a frame. Checks that can fail must come before leavePrimitive,
// because failing needs the primitive's activation.
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline void push(uint32_t value) {
  currentStack->sp -= 4;
  memWord(currentStack->sp) = value;
}
static inline uint32_t pop() {
  uint32_t value = memWord(currentStack->sp);
  currentStack->sp += 4;
  return value;
}
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }
static uint32_t failResult(uint32_t result, uint32_t nArgs) {
  return primFailCode(errorWithArgument(primitiveError(PrimErrNotRunnable), smallIntegerOop((int32_t)result)), nArgs);
}
static bool isArray(oop o) { return isPointerOop(o) && headerOf(o)->klass == sysOops[SysOopArrayClass]; }
static bool isClassLike(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= 3; }

// A class counts as inheriting from itself. The walk ends at the first value that is not
// class-like, and the cap of 65536 steps makes a superclass loop answer false instead of running
// forever.
bool classInherits(oop klass, oop ancestor) {
  for (uint32_t depth = 0; depth < 65536 && isClassLike(klass); depth++) {
    if (klass == ancestor) return true;
    klass = slotsOf(headerOf(klass))[ClassSuperclassSlot];
  }
  return false;
}

// The block forms enter at blockGlueEntry and leave the words pushed by the send in place; the
// perform forms enter at glueEntry after those words are dropped. The array forms read their
// arguments from an Array, so they check for stack room first.
enum Form { FixedBlock, FixedPerform, ArrayBlock, ArrayPerform };

// Takes the primitive's own activation off the stack: its frame when it was
// restarted from its method, else the register block.
static void leavePrimitive() {
  StackPage *page = currentStack;
  // Either way the return address into the sender ends up on top of the stack: a frame keeps it at
  // fp + 4, while the register form already has it at sp. dropPushed and enterTarget start from
  // that state.
  if (!page->receiver) {
    uint32_t fp = page->fp;
    page->sp = fp + 4;
    page->fp = memWord(fp);
  } else {
    page->receiver = 0;
  }
}

// Drops the receiver and arguments that a send of 3 or more pushed.
static void dropPushed(uint32_t primArgs) {
  // With fewer than three arguments nothing but the return address was pushed. Otherwise the
  // receiver and all but the last two arguments lie above it, primArgs - 1 words: for primArgs 4,
  // sp moves up 12 bytes before the return address goes back on top.
  if (primArgs < 3) return;
  uint32_t ret = pop();
  currentStack->sp += 4 * (primArgs - 1);
  push(ret);
}

[[noreturn]] static void enterTarget(NMethodHeader *nm, oop receiver, const oop *args, uint32_t n, Form form,
                                     uint32_t primArgs) {
  bool array = form == ArrayBlock || form == ArrayPerform;
  bool block = form == FixedBlock || form == ArrayBlock;
  leavePrimitive();
  if (array) {
    uint32_t size = nmExtFrameSize(nm);
    if (size < CtxMinStackSlots) size = CtxMinStackSlots;
    if ((uint64_t)currentStack->sp < (uint64_t)currentStack->realLim + 4 * size) stackMakeRoom();
  }
  // A block evaluated with three arguments takes them just as the primitive's send laid them out,
  // so its receiver and first argument stay on the stack and are not pushed again.
  if (!block) dropPushed(primArgs);
  // All but the last two arguments go between the receiver and the return address: for n = 5,
  // args[0] to args[2] are pushed here, while args[3] and args[4] go above the entry address for
  // the resume stub.
  if (array && n > 2) {
    uint32_t ret = pop();
    push(receiver);
    for (uint32_t k = 0; k + 2 < n; k++) push(args[k]);
    push(ret);
  }
  push(addrOf(nm) + (block ? blockGlueEntry : glueEntry));
  // The array forms always leave three words over the entry address for a single stub, so absent
  // arguments become 0: n = 1 gives, from the top, receiver, args[0], 0. The fixed forms push only
  // what exists and choose the stub by that count.
  if (array)
    for (uint32_t k = n; k < 2; k++) push(0);
  if (n >= 2) push(args[n - 1]);
  if (n >= 1) push(args[n >= 2 ? n - 2 : 0]);
  push(receiver);
  if (array) glueResumePop3();
  if (n == 0) glueResumePop1();
  if (n == 1) glueResumePop2();
  glueResumePop3b();
}

// ---- Blocks.

// The translated block of a closure's method for n arguments, or the error
// the primitive fails with (0 when *out is set).
static int blockNMethodFor(uint32_t n, oop closure, NMethodHeader **out, uint32_t *result) {
  // Slot 0 of the closure and of its method may hold anything, so each level is checked before the
  // next one is read.
  if (!isPointerOop(closure) || !hasPointers(headerOf(closure)) || slotCount(headerOf(closure)) < 1) return PrimErrBadValue;
  oop method = slotsOf(headerOf(closure))[0];
  if (!isPointerOop(method) || !hasPointers(headerOf(method)) || slotCount(headerOf(method)) < 2) return PrimErrBadValue;
  oop header = slotsOf(headerOf(method))[0];
  if (!isSmallInteger(header) && (!isPointerOop(header) || hasPointers(headerOf(header)) || byteSize(headerOf(header)) < 2))
    return PrimErrBadValue;
  uint32_t count;
  if (!tMethodIsBlock(method, &count)) return PrimErrBadValue;
  if (count != n) return PrimErrArgCount;
  uint32_t r = nmTranslateWithRetry(method);
  if (r == TranslateNotTranslatable) return PrimErrBadValue;
  if (r < 5) {
    *result = r;
    return PrimErrNotRunnable;
  }
  *out = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  return 0;
}

bool isClosureObject(oop o) {
  return isPointerOop(o) && classInherits(classOf(o), sysOops[SysOopBlockClosureClass]);
}

static uint32_t evaluate(oop closure, const oop *args, uint32_t n, Form form, uint32_t primArgs) {
  // (the block's code reads the copied values and the outer context)
  if (!isClosureObject(closure)) return fail(PrimErrBadValue, primArgs);
  // The cache is asked first, and the method is translated only on a miss. The argument count is
  // compared again below because a cached block has not been through blockNMethodFor.
  NMethodHeader *nm = nmLookupBlock(slotsOf(headerOf(closure))[0], n);
  if (!nm) {
    uint32_t result = 0;
    int error = blockNMethodFor(n, closure, &nm, &result);
    if (error == PrimErrNotRunnable) return failResult(result, primArgs);
    if (error) return fail(error, primArgs);
  }
  if (nmExtNumArgs(nm) != n) return fail(PrimErrArgCount, primArgs);
  enterTarget(nm, closure, args, n, form, primArgs);
}

static uint32_t primValue0(oop closure) { return evaluate(closure, nullptr, 0, FixedBlock, 0); }
static uint32_t primValue1(oop closure, oop a) { return evaluate(closure, &a, 1, FixedBlock, 1); }
static uint32_t primValue2(oop closure, oop a, oop b) {
  oop args[2] = {a, b};
  return evaluate(closure, args, 2, FixedBlock, 2);
}
static uint32_t primValue3(oop closure, oop a, oop b, oop c) {
  oop args[3] = {a, b, c};
  return evaluate(closure, args, 3, FixedBlock, 3);
}
static uint32_t primValueWithArguments(oop closure, oop array) {
  if (!isArray(array)) return fail(PrimErrBadArgument, 1);
  uint32_t n = slotCount(headerOf(array));
  if (n > 255) return fail(PrimErrArgCount, 1);
  return evaluate(closure, slotsOf(headerOf(array)), n, ArrayBlock, 1);
}

// ---- Perform.

// The nMethod for selector from lookupClass, 1 when not understood, or the
// failed translation's result (2 to 4).
static uint32_t lookupForPerform(oop selector, oop lookupClass) {
  uint32_t r = nmLookup(selector, lookupClass);
  if (r != TranslateNotUnderstood && r < 5) r = sendLookupAndTranslate(lookupClass, selector, r);
  return r;
}

[[noreturn]] static void performNotUnderstood(oop receiver, oop selector, const oop *args, uint32_t n, oop lookupClass,
                                              uint32_t primArgs) {
  // The primitive's activation goes first, so that the not-understood message is sent as if from
  // the perform's sender.
  leavePrimitive();
  dropPushed(primArgs);
  dnuDispatch(n, receiver, selector, lookupClass, args);
}

static uint32_t perform(oop receiver, oop selector, const oop *args, uint32_t n, uint32_t primArgs) {
  uint32_t r = lookupForPerform(selector, classOf(receiver));
  if (r == TranslateNotUnderstood) performNotUnderstood(receiver, selector, args, n, 0, primArgs);
  if (r < 5) return failResult(r, primArgs);
  NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  if (nmExtNumArgs(nm) != n) return fail(PrimErrArgCount, primArgs);
  enterTarget(nm, receiver, args, n, FixedPerform, primArgs);
}

static uint32_t performWithArguments(oop array, oop receiver, oop klass, oop selector, uint32_t primArgs) {
  if (!isArray(array)) return fail(PrimErrBadArgument, primArgs);
  uint32_t n = slotCount(headerOf(array));
  if (n > 255) return fail(PrimErrArgCount, primArgs);
  const oop *args = slotsOf(headerOf(array));
  oop lookupClass = classOf(receiver);
  uint32_t r;
  // A nonzero klass makes this a super send: the search starts at the superclass of klass, which
  // must itself be in the receiver's class chain. A nil superclass counts as not understood
  // without any lookup.
  if (klass) {
    if (!isClassLike(klass) || !classInherits(lookupClass, klass)) return fail(PrimErrBadArgument, primArgs);
    lookupClass = slotsOf(headerOf(klass))[ClassSuperclassSlot];
    r = lookupClass == nilObject() ? TranslateNotUnderstood : lookupForPerform(selector, lookupClass);
  } else {
    r = lookupForPerform(selector, lookupClass);
  }
  if (r == TranslateNotUnderstood) performNotUnderstood(receiver, selector, args, n, klass, primArgs);
  if (r < 5) return failResult(r, primArgs);
  NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  if (nmExtNumArgs(nm) != n) return fail(PrimErrArgCount, primArgs);
  StackPage *page = currentStack;
  // When the target is the primitive's own method and the call still sits in the register block,
  // pending interrupts are served here. primSetResultAtRestart first gives the call a frame that
  // runs the primitive again when resumed; once service returns, putting back sp, fp and receiver
  // undoes that frame and the perform goes on.
  if (page->receiver && nm == nmFromEntry(page->failAddr) && vmInterruptsPending()) {
    uint32_t sp = page->sp, fp = page->fp, parked = page->receiver;
    primSetResultAtRestart(receiver);
    vmServiceInterrupts();
    page->sp = sp;
    page->fp = fp;
    page->receiver = parked;
  }
  enterTarget(nm, receiver, args, n, ArrayPerform, primArgs);
}

static uint32_t primPerform0(oop r, oop selector) { return perform(r, selector, nullptr, 0, 1); }
static uint32_t primPerform1(oop r, oop selector, oop a) { return perform(r, selector, &a, 1, 2); }
static uint32_t primPerform2(oop r, oop selector, oop a, oop b) {
  oop args[2] = {a, b};
  return perform(r, selector, args, 2, 3);
}
static uint32_t primPerformArray(oop r, oop selector, oop array) { return performWithArguments(array, r, 0, selector, 2); }
static uint32_t primPerformArraySuper(oop r, oop selector, oop array, oop klass) {
  return performWithArguments(array, r, klass, selector, 3);
}
static uint32_t primPerformOn(oop, oop object, oop selector, oop array) {
  return performWithArguments(array, object, 0, selector, 3);
}
static uint32_t primPerformOnSuper(oop, oop object, oop selector, oop array, oop klass) {
  return performWithArguments(array, object, klass, selector, 4);
}

// ---- Running a given method.

static uint32_t primRunMethod(oop method, oop object, oop array) {
  if (!isPointerOop(method) || !hasPointers(headerOf(method)) || slotCount(headerOf(method)) < 2)
    return fail(PrimErrBadReceiver, 2);
  if (!isArray(array)) return fail(PrimErrBadArgument, 2);
  uint32_t n = slotCount(headerOf(array));
  if (n > 255) return fail(PrimErrArgCount, 2);
  NMethodHeader *nm = nmFindForMethod(method, 0);
  if (!nm) {
    MethodInfo info;
    // The argument count is compared before a translation is spent on the method.
    if (!tCheckMethod(method, &info)) return failResult(TranslateNotTranslatable, 2);
    if (info.numArgs != n) return fail(PrimErrArgCount, 2);
    uint32_t r = nmTranslateWithRetry(method);
    if (r < 5) return failResult(r, 2);
    nm = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  }
  // a block's code takes its receiver for a closure
  if (nm->flags & NMFlagBlock) return fail(PrimErrBadReceiver, 2);
  if (nmExtNumArgs(nm) != n) return fail(PrimErrArgCount, 2);
  // Slot 1 holds the method's class; object must be an instance of it or of a subclass, since no
  // lookup has tied the method to this receiver.
  oop methodClass = slotsOf(headerOf(method))[1];
  if (!classInherits(classOf(object), methodClass)) return fail(PrimErrBadReceiver, 2);
  enterTarget(nm, object, slotsOf(headerOf(array)), n, ArrayPerform, 2);
}

// The last value is the handler's argument count without the receiver, and it must equal the
// primArgs that the handler passes on: primPerform2 takes the selector and two arguments, hence 3.
void sendRegisterPerformPrimitives() {
  tPrimDefine(500, (const void *)primValueWithArguments, 1);
  tPrimDefine(501, (const void *)primValue0, 0);
  tPrimDefine(502, (const void *)primValue1, 1);
  tPrimDefine(503, (const void *)primValue2, 2);
  tPrimDefine(504, (const void *)primValue3, 3);
  tPrimDefine(510, (const void *)primPerformArray, 2);
  tPrimDefine(511, (const void *)primPerform0, 1);
  tPrimDefine(512, (const void *)primPerform1, 2);
  tPrimDefine(513, (const void *)primPerform2, 3);
  tPrimDefine(515, (const void *)primPerformArraySuper, 3);
  tPrimDefine(184, (const void *)primPerformOn, 3);
  tPrimDefine(185, (const void *)primPerformOnSuper, 4);
  tPrimDefine(523, (const void *)primRunMethod, 2);
}
