// Returns that plain native code cannot do: a block's return to its home
// context (through an unwind-marked activation, the image is asked first),
// the cannot-return send for a home that is gone, and the send to a context
// that cannot be resumed.
#include "vmGlueRoutines.h"
#include "vmContext.h"
#include "vmSend.h"
#include "vmNonLocal.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmTranIface.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "glue.h"

static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline void push(uint32_t value) {
  currentStack->sp -= 4;
  memWord(currentStack->sp) = value;
}
static inline uint32_t contextFrame(oop context) { return ctxSlots(context)[CtxSender] - 1; }
static bool isContextLike(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= CtxSlots; }
static bool isClosureLike(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= 2; }

enum : uint32_t { NlrHomeReached = 3, NlrNotInChain = 0 };
static const uint32_t UnwindHeaderBit = 0x08;

// Takes the top frame off its page; its caller resumes at its retpc.
static void popTopFrame(StackPage *page, uint32_t fp) {
  uint32_t slot = framePopSlot(fp);
  memWord(slot) = memWord(fp + FRAME_RETPC);
  page->sp = slot;
  page->fp = memWord(fp);
}

uint32_t nlrFindUnwindContext(oop home) {
  CtxActivation x = {currentStack->fp, 0};
  if (frameIsMarried(x.fp)) x.context = memWord(x.fp + FRAME_THISCONTEXT);
  StackPage *homePage = ctxIsMarried(home) ? stackPageOf(contextFrame(home)) : nullptr;
  oop found = 0;
  for (CtxChain c = ctxChainFrom(x); !ctxChainEnded(c); ctxChainStep(c)) {
    if (ctxActivationIs(c.at, home)) return found ? found : NlrHomeReached;
    if (!found && ctxActivationMarked(c.at, NMFlagIsUnwind, UnwindHeaderBit)) {
      found = ctxActivationContext(c.at);
      if (c.at.fp && stackPageOf(c.at.fp) == homePage) return found;
    }
  }
  return NlrNotInChain;
}

[[noreturn]] void nlrSendUnwind(oop unwindContext, oop value) {
  oop args[2] = {value, unwindContext};
  sendFromEngine(activeContext(), sysOops[SysOopUnwindSelector], 2, args);
}

oop nlrPopToMarriedFrame() {
  StackPage *page = currentStack;
  for (uint32_t fp = page->fp;; fp = page->fp) {
    if (frameIsMarried(fp)) return memWord(fp + FRAME_THISCONTEXT);
    if (frameCallerIsBase(fp)) {
      oop sender = *pageWord(page, PageSenderWord);
      stackPageFree(page);
      return sender;
    }
    popTopFrame(page, fp);
  }
}

// Marks a heap context as returned: no sender, resuming it fails.
static void ctxTerminate(oop context) {
  ctxSlots(context)[CtxSender] = nilObject();
  ctxSlots(context)[CtxPc] = smallIntegerOop(-(int32_t)cannotResumeEntry);
}

// Pops the frames of a married context's page from the top down through
// its frame, then its unmarried callers; answers the next activation: the
// married caller's context, or the page's sender once the page is empty.
static oop popThrough(oop context) {
  uint32_t target = contextFrame(context);
  StackPage *page = stackPageOf(target);
  bool passed = false;
  for (uint32_t fp = page->fp;; fp = page->fp) {
    if (passed && frameIsMarried(fp)) return memWord(fp + FRAME_THISCONTEXT);
    if (fp == target) passed = true;
    if (frameCallerIsBase(fp)) {
      oop sender = *pageWord(page, PageSenderWord);
      stackPageFree(page);
      return sender;
    }
    popTopFrame(page, fp);
  }
}

void nlrTerminateContexts(oop from, oop home) {
  oop x = from;
  while (isContextLike(x) && x != home) {
    if (ctxIsMarried(x)) {
      x = popThrough(x);
    } else {
      oop next = ctxSlots(x)[CtxSender];
      ctxTerminate(x);
      x = next;
    }
  }
}

extern "C" oop nonLocalReturn(oop value, uint32_t level) {
  StackPage *page = currentStack;
  oop nil = nilObject();
  oop closure = memWord(page->fp + FRAME_RECEIVER);
  oop home = isClosureLike(closure) ? slotsOf(headerOf(closure))[1] : nil;
  for (uint32_t k = 1; k < level && isContextLike(home); k++) {
    oop outer = ctxSlots(home)[CtxReceiver];
    home = isClosureLike(outer) ? slotsOf(headerOf(outer))[1] : nil;
  }
  if (!isContextLike(home)) {
    pendingCannotReturnContext = activeContext();
    push(addrOf((void *)glueCannotReturn));
    return value;
  }
  bool married = ctxIsMarried(home);
  bool live = married && !frameCallerIsBase(contextFrame(home));
  if (!live) {
    oop sender = married ? *pageWord(stackPageOf(contextFrame(home)), PageSenderWord) : ctxSlots(home)[CtxSender];
    if (sender == nil || !isContextLike(sender)) {
      pendingCannotReturnContext = home;
      push(addrOf((void *)glueCannotReturn));
      return value;
    }
  }
  uint32_t r = nlrFindUnwindContext(home);
  if (r == NlrNotInChain) {
    pendingCannotReturnContext = activeContext();
    push(addrOf((void *)glueCannotReturn));
    return value;
  }
  if (r != NlrHomeReached) nlrSendUnwind(r, value);
  oop h = nlrPopToMarriedFrame();
  if (h != home) nlrTerminateContexts(h, home);
  if (ctxIsMarried(home)) {
    uint32_t fp = contextFrame(home);
    StackPage *homePage = stackPageOf(fp);
    stackPageMakeCurrent(homePage);
    popTopFrame(homePage, fp);
  } else {
    oop sender = ctxSlots(home)[CtxSender];
    ctxTerminate(home);
    resumeContext(sender);
  }
  push(value);
  glueResumePop1b();
}

extern "C" uint32_t sendSpecialSelector15(oop value) {
  sendFromEngine(pendingCannotReturnContext, sysOops[SysOopCannotReturnSelector], 1, &value);
}

extern "C" uint32_t sendToThisContext() {
  oop context = activeContext();
  memWord(currentStack->sp) = addrOf(frameNMethod(currentStack->fp)) + cannotResumeEntry;
  sendFromEngine(context, sysOops[SysOopThisContextSelector], 0, nullptr);
}
