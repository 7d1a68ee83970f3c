// Context access: the slots of a married context computed from its frame,
// stores that keep frame and context consistent, and the walk of an
// activation chain across frames, pages and heap contexts.
#include "vmContext.h"
#include "vmGlueRoutines.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmFatal.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "exError.h"

// Decides for each context access whether the value lives in the heap object or in a stack frame,
// and goes there. While a context is married its sender slot holds the frame pointer plus one,
// which this function undoes. Fetches compute from the frame; stores change the frame, or turn the
// context into a plain heap one first. The chain functions pass on an activation, a frame or a
// heap context, that ctxActivationNext moves one sender outward. A frame pointer must be derived
// again after anything that relocates or stabilizes.
static inline uint32_t contextFrame(oop context) { return ctxSlots(context)[CtxSender] - 1; }

static oop marriedStack(uint32_t fp) {
  oop stack = frameFetchStack(fp, frameStackTop(fp));
  if (!stack) mmAllocationFailure("context stack", __FILE__, __LINE__);
  return stack;
}

extern "C" oop ctxFetch(oop context, uint32_t offset) {
  uint32_t index = offset / 4;
  if (index > CtxStack || index == CtxMethod || index == CtxReceiver || !ctxIsMarried(context))
    return ctxSlots(context)[index];
  uint32_t fp = contextFrame(context);
  switch (index) {
    case CtxPc: return frameComputedPc(fp);
    case CtxSender: return frameComputedSender(fp);
    case CtxStackp: return frameComputedStackp(fp);
    default: return marriedStack(fp);
  }
}

oop ctxFetchNoMarry(oop context, uint32_t index) {
  if (!ctxIsMarried(context)) return ctxSlots(context)[index];
  uint32_t fp = contextFrame(context);
  switch (index) {
    case CtxMethod:
    case CtxReceiver: return ctxSlots(context)[index];
    case CtxPc: return frameComputedPc(fp);
    case CtxSender: {
      // The word at a frame pointer is the caller's frame pointer, and a zero there marks the base
      // frame. The sender is then in the page's sender word. An unmarried caller answers 0 instead
      // of being married.
      uint32_t caller = memWord(fp);
      if (memWord(caller) == 0) return *pageWord(stackPageOf(fp), PageSenderWord);
      return frameIsMarried(caller) ? memWord(caller + FRAME_THISCONTEXT) : 0;
    }
    case CtxStackp: return frameComputedStackp(fp);
    case CtxStack: return marriedStack(fp);
    default:
      reportError("access to invalid hybrid context inst var", ErrorSeverityFatal | ErrorCauseUser, "context", __LINE__);
      return 0;
  }
}

// Makes the activation that ran before a context was stabilized the running
// one again: its page current when it is still married, else rebuilt.
static void ctxReactivate(oop active) {
  if (ctxIsMarried(active)) stackPageMakeCurrent(stackPageOf(contextFrame(active)));
  else stackPageMakeCurrent(ctxToFrame(active));
}

oop ctxStore(oop context, oop value, uint32_t index) {
  if (!ctxIsMarried(context)) {
    storeSlot(context, index, value);
    return value;
  }
  uint32_t fp = contextFrame(context);
  if (index == CtxSender) {
    // The sender can be replaced only in a page's sender word, so the frame must be the lowest of
    // its page.
    if (!frameCallerIsBase(fp)) {
      frameRelocate(fp, 0, 1);
      // Relocation moves the frame, so the old fp is stale.
      fp = contextFrame(context);
    }
    *pageWord(stackPageOf(fp), PageSenderWord) = value;
    return value;
  }
  if (index == CtxReceiver) {
    storeSlot(context, CtxReceiver, value);
    // Fetches read the slot while the frame has its own copy, so both must change together.
    memWord(fp + FRAME_RECEIVER) = value;
    return value;
  }
  // Taken before stabilizing, which may take away the running frame's page; ctxReactivate needs it
  // to resume.
  oop active = activeContext();
  stackPageMakeCurrent(currentStack);
  stabilizeThisContext(context, 0);
  storeSlot(context, index, value);
  ctxReactivate(active);
  return value;
}

extern "C" oop ctxStoreChecked(oop context, oop value, uint32_t offset) {
  if (isImmutableHeader(headerOf(context))) nsSendNoModification(context, value, offset / 4);
  return ctxStore(context, value, offset / 4);
}

// ---- Activation chains.

CtxActivation ctxActivationOf(oop context) {
  if (isPointerOop(context) && isMarriedContextClassWord(headerOf(context)->klass) && ctxIsMarried(context))
    return {contextFrame(context), context};
  return {0, context};
}

bool ctxActivationEnded(CtxActivation a) {
  // A frame never ends the chain. A heap object too short to have a sender slot does, which lets
  // ctxActivationNext read that slot unchecked.
  return !a.fp && (!isPointerOop(a.context) || a.context == nilObject() || slotCount(headerOf(a.context)) <= CtxSender);
}

CtxActivation ctxActivationNext(CtxActivation a) {
  if (!a.fp) return ctxActivationOf(ctxSlots(a.context)[CtxSender]);
  uint32_t caller = memWord(a.fp);
  if (memWord(caller) == 0) return ctxActivationOf(*pageWord(stackPageOf(a.fp), PageSenderWord));
  return {caller, frameIsMarried(caller) ? memWord(caller + FRAME_THISCONTEXT) : 0};
}

// Brent's cycle test: the mark moves to the current step at every power of two.
void ctxChainStep(CtxChain &c) {
  c.at = ctxActivationNext(c.at);
  // In a loop A, B, C from A, the mark moves to B, then back to A after three steps; the sixth
  // step meets it and ends the walk. Activations can therefore be visited twice.
  if (c.at.fp == c.mark.fp && c.at.context == c.mark.context) {
    c.at = {0, 0};
    return;
  }
  if (++c.steps == c.span) {
    c.mark = c.at;
    c.span *= 2;
    c.steps = 0;
  }
}

// An unmarried frame has context 0 and must not match an argument of 0.
bool ctxActivationIs(CtxActivation a, oop context) { return a.context == context && a.context != 0; }

bool ctxActivationMarked(CtxActivation a, uint32_t frameFlags, uint32_t headerBits) {
  if (a.fp) return (frameNMethod(a.fp)->flags & frameFlags) != 0;
  oop method = ctxSlots(a.context)[CtxMethod];
  if (!isPointerOop(method) || !hasPointers(headerOf(method)) || slotCount(headerOf(method)) < 1) return false;
  oop header = slotsOf(headerOf(method))[0];
  if (!isPointerOop(header) || hasPointers(headerOf(header)) || byteSize(headerOf(header)) < 1) return false;
  uint8_t flags = bytesOf(headerOf(header))[0];
  // Bit 0x80 must be set as well: with headerBits 0x0C, a first byte of 0x84 counts and 0x04 does
  // not.
  return (flags & 0x80) && (flags & headerBits);
}

oop ctxActivationContext(CtxActivation a) {
  if (a.fp && !a.context) return frameMarry(a.fp, 0);
  return a.context;
}
