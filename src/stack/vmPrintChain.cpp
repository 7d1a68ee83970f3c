// The chain printer: from a frame through its callers to the page base,
// from there to the context in word 1020; a context married to a live
// frame continues with its frame, a heap context with its sender.  The walk
// ends at nil, a dead hybrid, a context it cannot read, or the first
// context it meets a second time (the image can link contexts into a loop).
#include "vmPrint.h"
#include "vmFrame.h"
#include "nmLookup.h"
#include "mmPrint.h"
#include "mmOld.h"
#include "mmSpaces.h"
#include "mmSysOop.h"

static oop slotAt(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }

bool dbgHybridIsValid(oop c) {
  if (!probablyObj(c) || !(isNewAddress(c) || oldSegmentForOTE(c))) return false;
  const ObjectHeader *h = headerOf(c);
  if ((h->klass != CtxTagMethod && h->klass != CtxTagBlock) || !hasPointers(h) || slotCount(h) < CtxSlots) return false;
  oop caller = slotAt(c, CtxPc), frame = slotAt(c, CtxSender);
  if ((frame & OopTagMask) != OopTagCharacter || (caller & OopTagMask) != OopTagCharacter) return false;
  uint32_t fp = frame - 1;
  if (!dbgIsFramePointer(fp)) return false;
  StackPage *page = stackPageOf(fp);
  if (page->sp > page->fp || page->sp >= fp) return false;
  return frameIsMarried(fp) && memWord(fp + FRAME_THISCONTEXT) == c && memWord(fp) == caller - 1;
}

enum ContextKind { ContextEnd, ContextLive, ContextHeap, ContextDead, ContextBad };

static ContextKind kindOf(oop c) {
  if (c == nilObject()) return ContextEnd;
  if (dbgHybridIsValid(c)) return ContextLive;
  if (!probablyObj(c) || !hasPointers(headerOf(c)) || slotCount(headerOf(c)) < CtxSlots) return ContextBad;
  return isMarriedContextClassWord(headerOf(c)->klass) ? ContextDead : ContextHeap;
}

// The page base that the callers of a frame reach, or 0 when the chain breaks.
static uint32_t baseAfter(uint32_t fp) {
  while (fp && !dbgIsPageBase(fp)) fp = dbgFrameCaller(fp);
  return fp;
}

static oop senderAtBase(uint32_t base) { return memWord(base + FRAME_RECEIVER); }

// The context met after c, or 0 when the walk ends with c.
static oop nextContext(oop c) {
  switch (kindOf(c)) {
    case ContextLive: {
      uint32_t base = baseAfter(slotAt(c, CtxSender) - 1);
      return base ? senderAtBase(base) : 0;
    }
    case ContextHeap: return slotAt(c, CtxSender);
    default: return 0;
  }
}

// When the contexts met from first come round again, the index (first is
// 0) of the first meeting that repeats an earlier one: Brent's cycle
// finder, then a second walk for where the cycle begins.
static bool findRepeat(oop first, uint32_t *index) {
  if (!first) return false;
  uint32_t power = 1, length = 1;
  oop slow = first, fast = nextContext(first);
  while (fast != slow) {
    if (!fast) return false;
    if (power == length) {
      slow = fast;
      power *= 2;
      length = 0;
    }
    fast = nextContext(fast);
    length++;
  }
  slow = fast = first;
  for (uint32_t i = 0; i < length; i++) fast = nextContext(fast);
  uint32_t start = 0;
  for (; slow != fast; start++) {
    slow = nextContext(slow);
    fast = nextContext(fast);
  }
  *index = start + length;
  return true;
}

static void printFrameLine(FILE *f, uint32_t fp, int brief) {
  if (brief) dbgPrintFrameBrief(f, fp);
  else dbgPrintFrameVerbose(f, fp);
}

// Prints the frames from fp to its page base; answers the base, or 0 after
// a frame pointer that is none (fp itself, or a saved fp that is no caller).
static uint32_t printFrames(FILE *f, uint32_t fp, int brief) {
  for (;;) {
    if (!dbgIsPageBase(fp) && !dbgIsFramePointer(fp)) {
      fprintf(f, "Arg 0x%lx isn't a frame pointer, but....\n", (unsigned long)fp);
      return 0;
    }
    printFrameLine(f, fp, brief);
    if (dbgIsPageBase(fp)) return fp;
    uint32_t caller = dbgFrameCaller(fp);
    if (!caller) {
      fprintf(f, "Arg 0x%lx isn't a frame pointer, but....\n", (unsigned long)memWord(fp));
      return 0;
    }
    fp = caller;
  }
}

static void printContextLine(FILE *f, oop c) {
  fprintf(f, "context 0x%08lx ", (unsigned long)c);
  nmPrintMethodOfContext(f, slotAt(c, CtxReceiver), slotAt(c, CtxMethod));
  fputc('\n', f);
}

static void printBadContext(FILE *f, oop c) {
  if (!probablyObj(c)) fputs("!probablyObj(ctxt)\n", f);
  else if (!hasPointers(headerOf(c))) fputs("!objHasPtrs(ctxt)\n", f);
  else fputs("!(objOopDataSlots(ctxt) >= oopsizeof(context))\n", f);
}

// Prints from the context c, the first context of a walk.
static void printContexts(FILE *f, oop c, int brief) {
  uint32_t repeatAt = 0;
  bool repeats = findRepeat(c, &repeatAt);
  for (uint32_t index = 0;; index++) {
    if (repeats && index == repeatAt) {
      fprintf(f, "(context 0x%08lx repeats)\n", (unsigned long)c);
      return;
    }
    switch (kindOf(c)) {
      case ContextEnd: return;
      case ContextBad: printBadContext(f, c); return;
      case ContextDead:
        printContextLine(f, c);
        fprintf(f, "(context 0x%08lx is a dead hybrid)\n", (unsigned long)c);
        return;
      case ContextHeap:
        printContextLine(f, c);
        c = slotAt(c, CtxSender);
        break;
      case ContextLive: {
        uint32_t base = printFrames(f, slotAt(c, CtxSender) - 1, brief);
        if (!base) return;
        c = senderAtBase(base);
        break;
      }
    }
  }
}

void dbgPrintChainFromContext(FILE *f, oop context, int brief) { printContexts(f, context, brief); }

void dbgPrintChainFromFrame(FILE *f, uint32_t fp, int brief) {
  uint32_t base = printFrames(f, fp, brief);
  if (base) printContexts(f, senderAtBase(base), brief);
}
