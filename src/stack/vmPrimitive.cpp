// The primitive protocol: failing through the stubs or from a context,
// completing a primitive that left the normal path, restarting a primitive,
// and the operand-stack top of a suspended activation.
#include "vmPrimitive.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmInterrupt.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "vmTranIface.h"
#include "tPrim.h"
#include "tNative.h"
#include "glue.h"

// A nonzero receiver in currentStack means the call lives in the register block, zero that it has
// a frame; failing and completing both branch on that. primBuildFrame turns the first state into
// the second, leaving the resume address at sp and the result just above it. A call with a frame
// is then completed, failed or restarted by rewriting one or both of these words. For a suspended
// activation the ctx routines do the same in its frame, or change the pc and stack top of its heap
// context.
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline void push(uint32_t value) {
  currentStack->sp -= 4;
  memWord(currentStack->sp) = value;
}

uint32_t primFailCode(oop error, uint32_t nArgs) {
  // A call that already has a frame fails through its context, and this call does not return.
  if (!currentStack->receiver) primFailFromContext(activeContext(), error);
  currentStack->numArgs = nArgs;
  currentStack->primErr = error;
  if (nArgs > 2) return 0;
  push(addrOf((void *)gluePrimFailResume));
  return currentStack->receiver;
}

void primFailFromContext(oop context, oop error) {
  if (ctxIsMarried(context)) stackPageMakeCurrent(stackPageOf(ctxSlots(context)[CtxSender] - 1));
  else ctxToFrame(context);
  uint32_t fp = currentStack->fp;
  NMethodHeader *nm = frameNMethod(fp);
  uint32_t n = nmExtNumArgs(nm);
  uint32_t r = n < 2 ? n : 2;
  uint32_t t = nmExtNumTemps(nm);
  // Recomputes where primBuildFrame would leave sp, which discards anything pushed since. Below fp
  // lie three fixed words, up to two register arguments, the temporaries, the result and the
  // resume address: one argument and two temporaries give fp - 32, with the error at fp - 28.
  uint32_t sp = fp - 4 * (t + r + 5);
  memWord(sp + 4) = error;
  memWord(sp) = nmMapOffsetAt(nm);
  currentStack->sp = sp;
  glueResumeWithResult();
}

void primBuildFrame(NMethodHeader *nm, oop result, uint32_t resumeAddress) {
  uint32_t size = nmExtFrameSize(nm);
  if (size < CtxMinStackSlots) size = CtxMinStackSlots;
  if (currentStack->realLim > currentStack->sp - 4 * size) stackMakeRoom();
  // Read only after the room check, so that the frame goes on the page that is current once
  // stackMakeRoom is done.
  StackPage *page = currentStack;
  push(page->fp);
  uint32_t fp = page->sp;
  page->fp = fp;
  oop nil = nilObject();
  push(nil);                       // thisContext slot
  push(addrOf(nm));
  push(page->receiver);
  uint32_t n = nmExtNumArgs(nm);
  if (n >= 1) push(page->arg[0]);
  if (n >= 2) push(page->arg[1]);
  // Clearing the receiver marks the call as having a frame, so a later primSetResult or failure
  // works on that frame and does not build a second one.
  page->receiver = 0;
  for (uint32_t t = nmExtNumTemps(nm); t > 0; t--) push(nil);
  push(result);
  push(resumeAddress);
}

void primSetResult(oop result) {
  if (!currentStack->receiver) {
    memWord(currentStack->sp + 4) = result;
    return;
  }
  // failAddr lies primitiveJumpSize bytes before the primitive's return point, so the sum resumes
  // the method as after a successful primitive.
  primBuildFrame(nmFromEntry(currentStack->failAddr), result, currentStack->failAddr + primitiveJumpSize);
}

uint32_t primSetResultAndPoll(oop result) {
  primSetResult(result);
  vmServiceInterrupts();
  // Read back from the stack, because currentStack and its top may have changed while interrupts
  // were served.
  return memWord(currentStack->sp + 4);
}

void primSetResultAtRestart(oop value) {
  NMethodHeader *nm = nmFromEntry(currentStack->failAddr);
  uint32_t restart = nmPrimRestartPoint(nm);
  if (currentStack->receiver) {
    primBuildFrame(nm, value, restart);
    return;
  }
  memWord(currentStack->sp) = restart;
  memWord(currentStack->sp + 4) = value;
}

typedef oop (*Handler0)(oop);
typedef oop (*Handler1)(oop, oop);
typedef oop (*Handler2)(oop, oop, oop);
typedef oop (*Handler3)(oop, uint32_t, uint32_t);
typedef oop (*HandlerNative)(oop, oop, oop, uint32_t);
typedef oop (*Handler15)(oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop);

extern "C" oop callPrimitiveFromNative(uint32_t entryAddress) {
  const PrimitiveTableEntry *entry = reinterpret_cast<const PrimitiveTableEntry *>((uintptr_t)entryAddress);
  StackPage *page = currentStack;
  uint32_t fp = page->fp;
  oop receiver = memWord(fp + FRAME_RECEIVER);
  NMethodHeader *nm = frameNMethod(fp);
  uint32_t n = nmExtNumArgs(nm);
  uint32_t handler = entry->kind == PrimKindNative ? txOutOfLineHandler(entry->handler) : entry->handler;
  page->failAddr = nmPrimReturnPoint(nm) - primitiveJumpSize;
  memWord(page->sp) = page->failAddr;
  page->numArgs = n;
  page->arg[0] = memWord(fp - 16);
  page->arg[1] = memWord(fp - 20);
  if (!handler) return primFailCode(nilObject(), n);
  oop result;
  if (entry->kind == PrimKindExternal || entry->kind == PrimKindKind4) {
    result = reinterpret_cast<Handler3>(handler)(receiver, n, fp + 4);
  } else if (n == 0) {
    result = reinterpret_cast<Handler0>(handler)(receiver);
  } else if (n == 1) {
    result = reinterpret_cast<Handler1>(handler)(receiver, page->arg[0]);
  } else if (n == 2) {
    result = reinterpret_cast<Handler2>(handler)(receiver, page->arg[0], page->arg[1]);
  } else if (entry->kind == PrimKindNative) {
    result = reinterpret_cast<HandlerNative>(handler)(receiver, page->arg[0], page->arg[1], fp + 4);
  } else {
    // Arguments in order: the pushed ones (0..n-3 above retpc), then the two register ones.
    oop a[15] = {};
    uint32_t count = n > 15 ? 15 : n;
    // For n = 4, a[0] and a[1] come from fp + 12 and fp + 8, and a[2] and a[3] from the frame's
    // own slots at fp - 16 and fp - 20.
    for (uint32_t k = 0; k < count; k++)
      a[k] = k + 2 < n ? memWord(fp + 4 * (n - 1 - k)) : memWord(fp - 16 - 4 * (k + 2 - n));
    result = reinterpret_cast<Handler15>(handler)(receiver, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                                   a[9], a[10], a[11], a[12], a[13], a[14]);
  }
  // A handler that switched process or rebuilt the stack has completed the call itself.
  if (currentStack != page || page->fp != fp) return result;
  page->sp = fp + 4;
  page->fp = memWord(fp);
  // The return address moves up over the pushed arguments into the receiver's word, which drops n
  // - 1 words: for n = 4 it goes from fp + 4 to fp + 16.
  if (n > 2) {
    memWord(fp + 4 * n) = memWord(fp + 4);
    page->sp = fp + 4 * n;
  }
  return result;
}

uint32_t methodFirstBytecode(oop method) {
  // a damaged context may name anything as its method
  if (!isPointerOop(method) || !hasPointers(headerOf(method)) || slotCount(headerOf(method)) < 1) return 0;
  oop header = slotsOf(headerOf(method))[0];
  if (isSmallInteger(header)) return ((uint32_t)smallIntegerValue(header) >> 22) & 0xFF;
  // Anything but a byte header long enough for its form has no first bytecode.
  if (!isPointerOop(header) || hasPointers(headerOf(header))) return 0;
  const uint8_t *b = bytesOf(headerOf(header));
  // A first byte of 0x80 or more means a 4-byte header before the bytecodes, otherwise they start
  // at byte 1; the bound is checked before the read.
  uint32_t at = byteSize(headerOf(header)) > 0 && b[0] >= 0x80 ? 4 : 1;
  return at < byteSize(headerOf(header)) ? b[at] : 0;
}

void ctxResumeAfterPrimitive(oop context) {
  ObjectHeader *h = headerOf(context);
  if (isMarriedContextClassWord(h->klass)) {
    uint32_t fp = ctxSlots(context)[CtxSender] - 1;
    NMethodHeader *nm = frameNMethod(fp);
    // The word at the page's sp is the resume address of its top frame, so the context's frame
    // must be the top one.
    if (nm->flags & NMFlagHasPrim) memWord(stackPageOf(fp)->sp) = nmPrimReturnPoint(nm);
    return;
  }
  if (methodFirstBytecode(ctxSlots(context)[CtxMethod]) == 254) ctxSlots(context)[CtxPc] = smallIntegerOop(4);
}

// The frame of a suspended activation: 0 stands for the top of currentStack.
static uint32_t activationFrame(oop context) {
  return context ? ctxSlots(context)[CtxSender] - 1 : currentStack->fp;
}

// Address of the word that holds the frame's resume address.
static uint32_t frameResumeSlot(uint32_t fp) {
  // The top frame's resume address lies at the page's sp; that of a deeper frame is the return
  // address stored in the frame above it.
  StackPage *page = stackPageOf(fp);
  return page->fp == fp ? page->sp : frameAbove(fp) + FRAME_RETPC;
}

static bool isHeapContext(oop context) { return context && !isMarriedContextClassWord(headerOf(context)->klass); }

oop ctxFetchStackTop(oop context) {
  if (isHeapContext(context)) {
    oop *s = ctxSlots(context);
    // The stack pointer counts from 1, so a value of 3 reads slot 2; it must be at least 1.
    return slotsOf(headerOf(s[CtxStack]))[smallIntegerValue(s[CtxStackp]) - 1];
  }
  return memWord(frameResumeSlot(activationFrame(context)) + 4);
}

void ctxStoreStackSlot(oop context, oop value, int failed) {
  if (isHeapContext(context)) {
    oop *s = ctxSlots(context);
    oop stack = s[CtxStack];
    // Replaces the top value without moving the stack pointer. The Array is a heap object, so the
    // store needs storeCheck, unlike the write into a frame below.
    slotsOf(headerOf(stack))[smallIntegerValue(s[CtxStackp]) - 1] = value;
    storeCheck(stack, value);
    if (failed) s[CtxPc] = smallIntegerOop(5);
    return;
  }
  uint32_t fp = activationFrame(context);
  uint32_t slot = frameResumeSlot(fp);
  memWord(slot + 4) = value;
  // On failure the frame resumes at the same address that primFailFromContext uses, with value in
  // the place of the error.
  if (failed) memWord(slot) = nmMapOffsetAt(frameNMethod(fp));
}
