// Frames and married contexts: marrying, the computed slots, widowing,
// stabilizing, relocating frames to a fresh page and flushing pages.
#include "vmFrame.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "vmObjAlloc.h"
#include "vmTranIface.h"
#include "vmFatal.h"
#include "exError.h"

// Links translated frames to heap contexts and, when a context must outlive its frame, copies the
// frame's state out of the stack page. frameMarry makes the two refer to each other, and
// frameFetchStack snapshots arguments, temporaries and operands. frameStabilize and stackPageFlush
// then write a real pc, sender and class, after which the context stands alone. frameStabilize
// takes only a page's top frame, so frameRelocate first moves newer frames to another page. Until
// ctxIsMarried confirms it, a context's sender must not be used as a frame address.
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline uint32_t nmAddr(uint32_t fp) { return addrOf(frameNMethod(fp)); }
static inline uint32_t regArgCount(uint32_t n) { return n < 2 ? n : 2; }
static inline oop realContextClass(uint32_t tag) { return sysOops[tag >> 2]; }

uint32_t frameAbove(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  uint32_t f = page->fp;
  if (f == fp) return 0;
  // The search follows saved-fp links from the newest frame downwards, so it costs more for deeper
  // frames. A zero word marks the page base and ends it.
  while (memWord(f) != fp) {
    f = memWord(f);
    if (memWord(f) == 0) return 0;
  }
  return f;
}

uint32_t frameResumeAddress(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  if (page->fp == fp) return memWord(page->sp);
  return memWord(frameAbove(fp) + FRAME_RETPC);
}

uint32_t frameStackTop(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  if (page->fp == fp) return page->sp + 4;
  return frameCallerStackTop(frameAbove(fp));
}

static inline void ctxStore(oop context, uint32_t slot, oop value) {
  ctxSlots(context)[slot] = value;
  storeCheck(context, value);
}

oop frameMarry(uint32_t fp, int mayFail) {
  NMethodHeader *nm = frameNMethod(fp);
  // 0x260 >> 5 is 19, the method context tag. A block flag of 0x80 makes it 0x2E0 >> 5, which is
  // 23, the block context tag.
  uint32_t tag = ((nm->flags & NMFlagBlock) | 0x260) >> 5;
  oop context = vmAllocContext(tag);
  if (!context) {
    if (mayFail) return 0;
    mmAllocationFailure("hybrid frame", __FILE__, __LINE__);
  }
  memWord(fp + FRAME_NMETHOD) |= NMFrameMarried;
  memWord(fp + FRAME_THISCONTEXT) = context;
  oop *s = ctxSlots(context);
  s[CtxMethod] = nm->vmethod;
  // Both slots hold an address plus 1: a frame at 0x1000 with saved fp 0x1040 gets pc 0x1041 and
  // sender 0x1001. ctxIsMarried checks both, so code that moves a frame must rewrite them.
  s[CtxPc] = memWord(fp) + 1;
  s[CtxSender] = fp + 1;
  s[CtxReceiver] = memWord(fp + FRAME_RECEIVER);
  s[CtxStackp] = smallIntegerOop(0);
  s[CtxStack] = nilObject();
  storeCheck(context, s[CtxMethod]);
  storeCheck(context, s[CtxReceiver]);
  if (frameCallerIsBase(fp)) {
    *pageWord(stackPageOf(fp), PageContextWord) = context;
    // For a bottom frame the snapshot covers the arguments only: with r at 2 the stack top is
    // fp-20, and temporaries and operands below it are left out.
    uint32_t r = regArgCount(nmExtNumArgs(nm));
    if (!frameFetchStack(fp, fp + FRAME_RECEIVER - 4 * r)) mmAllocationFailure("relocating frame", __FILE__, __LINE__);
  }
  return context;
}

// Copies the frame's values down to and including the word at stackTop. The array is made on the
// first call and reused later, so 0 is answered only when that allocation fails. Slots past the
// copied values become nil.
oop frameFetchStack(uint32_t fp, uint32_t stackTop) {
  oop context = memWord(fp + FRAME_THISCONTEXT);
  NMethodHeader *nm = frameNMethod(fp);
  uint32_t n = nmExtNumArgs(nm);
  oop *cs = ctxSlots(context);
  oop nil = nilObject();
  oop array = cs[CtxStack];
  if (array == nil) {
    uint32_t size = nmExtFrameSize(nm);
    array = vmAllocArray(size < CtxMinStackSlots ? CtxMinStackSlots : size);
    if (!array) return 0;
    cs = ctxSlots(context);
    ctxStore(context, CtxStack, array);
  }
  ObjectHeader *ah = headerOf(array);
  uint32_t capacity = slotCount(ah);
  uint32_t pushed = n > 2 ? n - 2 : 0;
  uint32_t below = fp + FRAME_RECEIVER - 4 >= stackTop ? (fp + FRAME_RECEIVER - stackTop) / 4 : 0;
  if (pushed + below > capacity) mmInternalError(__FILE__, __LINE__);
  oop *as = slotsOf(ah);
  uint32_t k = 0;
  // The pushed receiver at fp+4n is skipped because it has its own context slot. With n at 4,
  // arguments 0 and 1 come from fp+12 and fp+8, and the register arguments follow in the next
  // loop.
  for (uint32_t i = 0; i < pushed; i++) as[k++] = memWord(fp + 4 * (n - 1) - 4 * i);
  for (uint32_t i = 0; i < below; i++) as[k++] = memWord(fp + FRAME_RECEIVER - 4 - 4 * i);
  if (!isNewAddress(array))
    for (uint32_t i = 0; i < k; i++) storeCheck(array, as[i]);
  cs[CtxStackp] = smallIntegerOop(below + pushed);
  for (; k < capacity; k++) as[k] = nil;
  return array;
}

static void ctxWidow(oop context) {
  oop *s = ctxSlots(context);
  ObjectHeader *h = headerOf(context);
  s[CtxSender] = nilObject();
  s[CtxPc] = smallIntegerOop(-(int32_t)cannotResumeEntry);
  h->klass = realContextClass(h->klass);
}

// Asking has a side effect: a context still tagged as married whose frame no longer matches is
// widowed before false is answered.
bool ctxIsMarried(oop context) {
  ObjectHeader *h = headerOf(context);
  if (!isMarriedContextClassWord(h->klass)) return false;
  oop *s = ctxSlots(context);
  uint32_t fp = s[CtxSender] - 1;
  bool married = false;
  if ((fp & 3) == 0 && stackZoneHolds(fp)) {
    StackPage *page = stackPageOf(fp);
    // Another frame may since have taken the same address, so the links must agree in both
    // directions. The range tests come first because the later terms read memory at fp.
    married = fp > page->sp && fp < pageEnd(page) - 8 && frameIsMarried(fp) &&
              memWord(fp + FRAME_THISCONTEXT) == context && s[CtxPc] - 1 == memWord(fp);
  }
  if (!married) ctxWidow(context);
  return married;
}

// The pc is a negated native offset: an nMethod at 0x5000 resumed at 0x5040 gives -64.
oop frameComputedPc(uint32_t fp) { return smallIntegerOop((int32_t)(nmAddr(fp) - frameResumeAddress(fp))); }

// A bottom frame has no caller on its page, so the page's sender word answers for it. Any other
// unmarried caller is married with mayFail 0, which makes an allocation failure fatal.
static oop frameCallerContext(uint32_t fp) {
  uint32_t caller = memWord(fp);
  if (memWord(caller) == 0) return *pageWord(stackPageOf(fp), PageSenderWord);
  return frameIsMarried(caller) ? memWord(caller + FRAME_THISCONTEXT) : frameMarry(caller, 0);
}

oop frameComputedSender(uint32_t fp) { return frameCallerContext(fp); }

oop frameComputedStackp(uint32_t fp) {
  uint32_t n = frameNumArgs(fp);
  return smallIntegerOop((int32_t)((fp + FRAME_RECEIVER - frameStackTop(fp)) / 4 + (n > 2 ? n - 2 : 0)));
}

// Takes the top frame of a page off it: its caller resumes at its retpc.
static void framePop(StackPage *page, uint32_t fp) {
  // With n at 4 the retpc moves from fp+4 to fp+16, over the pushed receiver. The saved fp lies
  // lower and is still intact when read below.
  uint32_t slot = framePopSlot(fp);
  memWord(slot) = memWord(fp + FRAME_RETPC);
  page->sp = slot;
  page->fp = memWord(fp);
}

oop frameStabilize(StackPage *page, int widow) {
  uint32_t fp = page->fp;
  oop context = frameIsMarried(fp) ? memWord(fp + FRAME_THISCONTEXT) : frameMarry(fp, 0);
  if (!frameFetchStack(fp, page->sp + 4)) mmAllocationFailure("stable frame", __FILE__, __LINE__);
  if (widow) {
    ctxSlots(context)[CtxPc] = smallIntegerOop(-(int32_t)cannotResumeEntry);
    ctxSlots(context)[CtxSender] = nilObject();
  } else {
    ctxSlots(context)[CtxPc] = smallIntegerOop((int32_t)(nmAddr(fp) - memWord(page->sp)));
    ctxStore(context, CtxSender, frameCallerContext(fp));
  }
  ObjectHeader *h = headerOf(context);
  h->klass = realContextClass(h->klass);
  framePop(page, fp);
  if (page->fp == pageAddr(page, PageBaseWord)) stackPageFree(page);
  return context;
}

bool stabilizeThisContext(oop context, int mayFail) {
  if (!ctxIsMarried(context)) return true;
  uint32_t fp = ctxSlots(context)[CtxSender] - 1;
  StackPage *page = stackPageOf(fp);
  // Moving the newer frames away leaves fp as the top frame of its page, as frameStabilize
  // requires.
  if (page->fp != fp && !frameRelocate(frameAbove(fp), mayFail, 0)) {
    if (!mayFail) reportError("Can't allocate for stabilizeThisContext", ErrorSeverityFatal | ErrorCauseLimit, "stackframe", __LINE__);
    return false;
  }
  frameStabilize(page, 0);
  return true;
}

bool frameRelocate(uint32_t fp, int mayFail, int keepCurrent) {
  StackPage *src = stackPageOf(fp);
  StackPage *previous = currentStack;
  uint32_t caller = memWord(fp);
  if (memWord(caller) == 0) mmInternalError(__FILE__, __LINE__);   // the bottom frame never moves
  stackPageMakeSecondNewest(src);
  StackPage *np = stackPageAllocate(mayFail);
  if (!np) return false;
  if (!keepCurrent && src->receiver) {
    np->receiver = src->receiver;
    np->numArgs = src->numArgs;
    np->arg[0] = src->arg[0];
    np->arg[1] = src->arg[1];
    np->failAddr = src->failAddr;
    np->primErr = src->primErr;
    src->receiver = 0;
  }
  *pageWord(np, PageSenderWord) = frameIsMarried(caller) ? memWord(caller + FRAME_THISCONTEXT) : frameMarry(caller, 0);
  uint32_t n = frameNumArgs(fp);
  uint32_t stub = memWord(np->sp);
  if (n > 2) {
    for (uint32_t i = 0; i < n - 1; i++) memWord(np->sp - 4 * i) = memWord(fp + 4 * n - 4 * i);
    np->sp -= 4 * (n - 1);
    memWord(np->sp) = stub;
  }
  uint32_t newFp = np->sp - 4;
  // The difference may wrap, and the additions wrap back: moving 0x5000 to 0x3000 gives
  // 0xFFFFE000, which takes 0x4F00 to 0x2F00.
  uint32_t delta = newFp - fp;
  for (uint32_t a = fp; a >= src->sp; a -= 4) memWord(a + delta) = memWord(a);
  np->sp = src->sp + delta;
  np->fp = src->fp + delta;
  for (uint32_t f = np->fp; f != newFp; f = memWord(f)) {
    // The link is shifted before the loop follows it, which keeps the walk on the new page.
    // Married contexts need the new addresses too, or ctxIsMarried would widow them.
    memWord(f) += delta;
    if (frameIsMarried(f)) {
      oop *s = ctxSlots(memWord(f + FRAME_THISCONTEXT));
      s[CtxPc] = memWord(f) + 1;
      s[CtxSender] = f + 1;
    }
  }
  uint32_t base = pageAddr(np, PageBaseWord);
  // The caller stays on the old page, so the chain ends here and the sender word leads on to it.
  memWord(newFp) = base;
  if (frameIsMarried(newFp)) {
    oop context = memWord(newFp + FRAME_THISCONTEXT);
    ctxSlots(context)[CtxPc] = base + 1;
    ctxSlots(context)[CtxSender] = newFp + 1;
    *pageWord(np, PageContextWord) = context;
    uint32_t r = regArgCount(n);
    if (!frameFetchStack(newFp, newFp + FRAME_RECEIVER - 4 * r)) mmAllocationFailure("relocating frame", __FILE__, __LINE__);
  }
  framePop(src, fp);
  if (keepCurrent && previous && previous != src) stackPageMakeCurrent(previous);
  return true;
}

bool stackPageMarryAll(StackPage *page) {
  uint32_t base = pageAddr(page, PageBaseWord);
  // The next stack top comes from the frame being left, so it must be computed before fp advances.
  for (uint32_t fp = page->fp, top = page->sp + 4; fp != base; top = frameCallerStackTop(fp), fp = memWord(fp)) {
    if (!frameIsMarried(fp) && !frameMarry(fp, 1)) return false;
    if (!frameFetchStack(fp, top)) return false;
  }
  return true;
}

bool stackPageFlush(StackPage *page) {
  // With all frames married beforehand, the loop below needs no new contexts and cannot stop
  // halfway.
  if (!stackPageMarryAll(page)) return false;
  uint32_t base = pageAddr(page, PageBaseWord);
  uint32_t resume = memWord(page->sp);
  for (uint32_t fp = page->fp; fp != base; fp = memWord(fp)) {
    oop context = memWord(fp + FRAME_THISCONTEXT);
    ctxStore(context, CtxSender, frameCallerContext(fp));
    ctxSlots(context)[CtxPc] = smallIntegerOop((int32_t)(nmAddr(fp) - resume));
    ObjectHeader *h = headerOf(context);
    h->klass = realContextClass(h->klass);
    resume = memWord(fp + FRAME_RETPC);
  }
  stackPageFree(page);
  return true;
}

bool stackFlushAll() {
  currentStack = nullptr;
  while (StackPage *page = stackNewest())
    if (!stackPageFlush(page)) return false;
  return true;
}

bool stackFlushOtherPages() {
  for (uint32_t p = stackRing[0]; !stackIsSentinel(p);) {
    StackPage *page = reinterpret_cast<StackPage *>((uintptr_t)p);
    // The link is read first because flushing frees the page that holds it.
    p = page->next;
    if (page != currentStack && !stackPageFlush(page)) return false;
  }
  return true;
}

bool stackMarryAll() {
  for (uint32_t p = stackRing[0]; !stackIsSentinel(p); p = reinterpret_cast<StackPage *>((uintptr_t)p)->next)
    if (!stackPageMarryAll(reinterpret_cast<StackPage *>((uintptr_t)p))) return false;
  return true;
}

static uint32_t frameOfMethod(oop method) {
  for (uint32_t p = stackRing[0]; !stackIsSentinel(p); p = reinterpret_cast<StackPage *>((uintptr_t)p)->next) {
    StackPage *page = reinterpret_cast<StackPage *>((uintptr_t)p);
    for (uint32_t fp = page->fp; fp != pageAddr(page, PageBaseWord); fp = memWord(fp))
      if (frameNMethod(fp)->vmethod == method) return fp;
  }
  return 0;
}

bool stackFramesOfMethod(oop method) {
  while (uint32_t fp = frameOfMethod(method)) {
    if (!frameIsMarried(fp) && !frameMarry(fp, 1)) return false;
    // With context and array already made, frameStabilize reuses them, so this frame's own
    // allocations fail softly here.
    if (!frameFetchStack(fp, frameStackTop(fp))) return false;
    StackPage *page = stackPageOf(fp);
    uint32_t above = frameAbove(fp);
    if (above && !frameRelocate(above, 1, 0)) return false;
    frameStabilize(page, 0);
  }
  return true;
}
