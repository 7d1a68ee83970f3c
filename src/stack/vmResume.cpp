// Resuming contexts: building a frame for a heap context, making a married
// context the top of its page, the return off the bottom of a page, and the
// translation retries these paths share.
#include "vmResume.h"
#include "vmFrame.h"
#include "mmSysOop.h"
#include "vmTranIface.h"
#include "vmFatal.h"
#include "vmSend.h"
#include "tMethod.h"
#include "exError.h"
#include "glue.h"

oop pendingCannotReturnContext;

static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline bool isFinal(uint32_t r) { return r >= 5 || r == TranslateNotTranslatable; }

uint32_t nmTranslateWithRetry(oop method) {
  uint32_t r = nmTranslateMethod(method, 0);
  if (isFinal(r)) return r;
  nmFlushForSpace();
  r = nmTranslateMethod(method, 0);
  if (isFinal(r)) return r;
  stackFlushOtherPages();
  nmFlushZone();
  return nmTranslateMethod(method, 0);
}

int32_t ctxNativeResumeOffset(oop context, int32_t pc, NMethodHeader *nm) {
  oop method = ctxSlots(context)[CtxMethod];
  if (!nm) nm = nmFindForMethod(method, 0);
  if (nm) {
    uint32_t address = 0;
    if (!(nm->flags & NMFlagHasPrim)) {
      if (pc == 1) address = nmMapOffsetAt(nm);
    } else if (pc == 1) {
      address = nmPrimRestartPoint(nm);
    } else if (pc == 4) {
      address = nmPrimReturnPoint(nm);
    } else if (pc == 5) {
      address = nmMapOffsetAt(nm);
    }
    if (address && address >= addrOf(nm) + NM_CODE && address < addrOf(nm) + nm->usedSize)
      return (int32_t)(address - addrOf(nm));
  }
  int32_t off = tBytecodeToNativePC(method, pc);
  if (off) return off;
  nmFlushForSpace();
  off = tBytecodeToNativePC(method, pc);
  if (off) return off;
  stackFlushOtherPages();
  nmFlushZone();
  return tBytecodeToNativePC(method, pc);
}

static NMethodHeader *ctxMethodNMethod(oop method) {
  NMethodHeader *nm = nmFindForMethod(method, 0);
  if (nm) return nm;
  uint32_t r = nmTranslateWithRetry(method);
  if (r >= 5) return reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  reportError(r == TranslateNotTranslatable ? "Unable to translate method for execution. Invalid method."
                                            : "Unable to translate method for execution. No room in code cache.",
              1033, "stackframe", __LINE__);
  return nullptr;
}

// The words of a context's stack that a frame may take: n <= stackp <=
// min(Array size, max(frame size, 12) + pushed arguments); a nil stack only
// with stackp = 0 = n; a stack that is no pointer object never.  Answers
// -1 when the context breaks the bound.
static int32_t ctxStackWords(oop context, NMethodHeader *nm, uint32_t n) {
  oop *s = ctxSlots(context);
  if (!isSmallInteger(s[CtxStackp])) return -1;
  int32_t stackp = smallIntegerValue(s[CtxStackp]);
  if (s[CtxStack] == nilObject()) return stackp == 0 && n == 0 ? 0 : -1;
  if (isImmediate(s[CtxStack]) || !hasPointers(headerOf(s[CtxStack]))) return -1;
  uint32_t size = nmExtFrameSize(nm);
  int64_t limit = (size < CtxMinStackSlots ? CtxMinStackSlots : size) + (n > 2 ? n - 2 : 0);
  int64_t arraySize = slotCount(headerOf(s[CtxStack]));
  if (arraySize < limit) limit = arraySize;
  if (stackp < (int32_t)n || stackp > limit) return -1;
  return stackp;
}

// Whether resumed code may take the receiver.  The class check ran at the
// send's entry, which a resumed context skips: SmallInteger and Character
// methods take only their immediates (their code reads the tag), other
// methods instances of their class or a subclass (instance variables are
// read from the body unchecked), a block a closure of its own, as the
// value primitives enter it (its code reads the copied values the block
// was made with).
static bool ctxReceiverFits(oop receiver, oop method, bool block) {
  if (block) {
    if (!isClosureObject(receiver)) return false;
    ObjectHeader *r = headerOf(receiver);
    return hasPointers(r) && slotCount(r) > 0 && slotsOf(r)[0] == method;
  }
  ObjectHeader *m = headerOf(method);
  oop klass = slotCount(m) > MethodClassSlot ? slotsOf(m)[MethodClassSlot] : 0;
  if (klass == sysOops[SysOopSmallIntegerClass]) return isSmallInteger(receiver);
  if (klass == sysOops[SysOopCharacterClass]) return isCharacter(receiver);
  return classInherits(classOf(receiver), klass);
}

StackPage *ctxToFrame(oop context) {
  oop *s = ctxSlots(context);
  NMethodHeader *nm = ctxMethodNMethod(s[CtxMethod]);
  s = ctxSlots(context);
  uint32_t n = nmExtNumArgs(nm);
  uint32_t pushed = n > 2 ? n - 2 : 0;
  oop sender = s[CtxSender];
  StackPage *page = nullptr;
  uint32_t savedFp = 0;
  if (!isImmediate(sender) && sender != nilObject() && isMarriedContextClassWord(headerOf(sender)->klass) &&
      ctxIsMarried(sender)) {
    uint32_t senderFp = ctxSlots(sender)[CtxSender] - 1;
    StackPage *senderPage = stackPageOf(senderFp);
    if (senderPage->fp == senderFp && nmExtFrameSize(nm) + 12 < (senderPage->sp - senderPage->realLim) / 4) {
      page = senderPage;
      if (currentStack != page || stackRing[0] != addrOf(page)) stackPageMakeCurrent(page);
      savedFp = senderFp;
    }
  }
  if (!page) {
    page = stackPageAllocate(0);
    *pageWord(page, PageSenderWord) = sender;
    *pageWord(page, PageContextWord) = context;
    savedFp = pageAddr(page, PageBaseWord);
  }
  if (n > 2) {
    uint32_t resume = memWord(page->sp);
    page->sp -= 4 * (n - 1);
    memWord(page->sp) = resume;
  }
  uint32_t fp = page->sp - 4;
  memWord(fp) = savedFp;
  page->fp = fp;
  page->sp = fp + FRAME_RECEIVER;
  memWord(fp + FRAME_THISCONTEXT) = context;
  memWord(fp + FRAME_NMETHOD) = addrOf(nm) | NMFrameMarried;
  memWord(fp + FRAME_RECEIVER) = s[CtxReceiver];
  ObjectHeader *h = headerOf(context);
  h->klass = (nm->flags & NMFlagBlock) ? CtxTagBlock : CtxTagMethod;
  oop pc = s[CtxPc];
  s[CtxSender] = fp + 1;
  s[CtxPc] = savedFp + 1;
  int32_t words = ctxStackWords(context, nm, n);
  oop nil = nilObject();
  oop *as = words > 0 ? slotsOf(headerOf(s[CtxStack])) : nullptr;
  if (n > 2) {
    memWord(fp + 4 * n) = s[CtxReceiver];
    for (uint32_t k = 0; k < pushed; k++) memWord(fp + 4 * (n - 1 - k)) = words > 0 ? as[k] : nil;
  }
  for (int32_t k = (int32_t)pushed; k < words; k++) {
    page->sp -= 4;
    memWord(page->sp) = as[k];
  }
  page->sp -= 4;
  memWord(page->sp) = addrOf(nm) + cannotResumeEntry;
  bool immutable = isImmutableHeader(h) || (words > 0 && isImmutableHeader(headerOf(s[CtxStack])));
  // A stack the frame cannot take is not kept: the married frame's stack is
  // fetched into a new Array when the frame is flushed.
  if (words < 0) s[CtxStack] = nil;
  if (words < 0 || nmExtFrameSize(nm) == 0 || immutable || !isSmallInteger(pc)) return page;
  if (!ctxReceiverFits(s[CtxReceiver], s[CtxMethod], nm->flags & NMFlagBlock)) return page;
  int32_t v = smallIntegerValue(pc);
  if (v < 0) {
    uint32_t resume = addrOf(nm) - v;
    if (resume >= addrOf(nm) + NM_CODE && resume < addrOf(nm) + nm->usedSize) memWord(page->sp) = resume;
    return page;
  }
  uint32_t resumeSlot = page->sp;
  int32_t off = ctxNativeResumeOffset(context, v, nm);
  // A retry may have moved the code: the frame knows where it is now.
  if (off > 0) memWord(resumeSlot) = addrOf(frameNMethod(fp)) + off;
  return page;
}

void resumeContext(oop context) {
  StackPage *page;
  if (ctxIsMarried(context)) {
    uint32_t fp = ctxSlots(context)[CtxSender] - 1;
    page = stackPageOf(fp);
    if (page->fp != fp) {
      uint32_t above = frameAbove(fp);
      uint32_t slot = framePopSlot(above);
      memWord(slot) = memWord(above + FRAME_RETPC);
      page->fp = fp;
      page->sp = slot;
    }
  } else {
    page = ctxToFrame(context);
  }
  if (page != currentStack || stackRing[0] != addrOf(page)) stackPageMakeCurrent(page);
  currentStack->receiver = 0;
  NMethodHeader *nm = frameNMethod(currentStack->fp);
  if (nm->flags & NMFlagHasPrim) {
    uint32_t resume = memWord(currentStack->sp);
    uint32_t returnPoint = nmPrimReturnPoint(nm);
    if (resume == returnPoint || resume == nmPrimRestartPoint(nm)) currentStack->failAddr = returnPoint - primitiveJumpSize;
  }
}

extern "C" uint32_t rootReturn() {
  oop sender = *pageWord(currentStack, PageSenderWord);
  if (sender != nilObject()) {
    stackPageFree(currentStack);
    resumeContext(sender);
    return 0;
  }
  oop pending = *pageWord(currentStack, PageContextWord);
  stackPageFree(currentStack);
  if (!pending) mmInternalError(__FILE__, __LINE__);
  pendingCannotReturnContext = pending;
  if (ctxIsMarried(pending))
    reportError("rootReturn encountered a valid hybrid context", ErrorSeverityFatal | ErrorCauseVMBug, "stackframe", __LINE__);
  StackPage *page = ctxToFrame(pending);
  page->sp -= 4;
  memWord(page->sp) = addrOf((void *)glueCannotReturn);
  return 0;
}

oop activeContext() {
  uint32_t fp = currentStack->fp;
  return frameIsMarried(fp) ? memWord(fp + FRAME_THISCONTEXT) : frameMarry(fp, 0);
}
