// Frame printers (brief, verbose, slot by slot) and the page and zone
// printers.  A frame is read only where its words lie in its own page; its
// nMethod only where it lies in the code cache's block area.
#include "vmPrint.h"
#include "vmFrame.h"
#include "nmLookup.h"
#include "mmPrint.h"

// Prints stack frames, stack pages and page chains for debugging, checking addresses before
// reading the raw memory behind them. framePlausible is the gate, and the lookups of nMethod and
// caller build on it. The stack grows down, so a caller lies at a higher address than its callee,
// and the page base is a page's highest frame pointer. The verbose printer first asks inChain
// whether a frame can be reached from its page's top; if so, the stack top and resume address come
// from the page's sp or from the callee.
static const uint32_t PageHeaderBytes = 44;
static const uint32_t SlotAbortWords = 260;

static uint32_t pageStart(uint32_t a) { return (uint32_t)(uintptr_t)stackPageOf(a); }
static uint32_t pageBase(uint32_t a) { return pageStart(a) + 4 * PageBaseWord; }

// A zero zone base means there is no zone. Chain walks ask this before they read a page's next
// word, so a stray link ends the walk.
bool dbgIsStackPage(uint32_t a) { return stackZoneBase && stackZoneHolds(a) && ((a - stackZoneBase) & (PAGE_BYTES - 1)) == 0; }

// Whether the words of a frame at fp (fp - 12 to fp + 4, or the page base's
// words 1020 to 1023) lie in its page below the header.
static bool framePlausible(uint32_t fp) {
  if (!stackZoneBase || !stackZoneHolds(fp) || (fp & 3)) return false;
  // With the receiver at fp - 12, the lowest fp accepted is 44 + 12 = 56 bytes into the page. The
  // page base passes too, so callers that need a real frame must exclude it.
  return fp >= pageStart(fp) + PageHeaderBytes - FRAME_RECEIVER && fp <= pageBase(fp);
}

bool dbgIsFramePointer(uint32_t fp) { return framePlausible(fp) && fp != pageBase(fp); }

bool dbgIsPageBase(uint32_t fp) { return stackZoneBase && stackZoneHolds(fp) && fp == pageBase(fp); }

NMethodHeader *dbgFrameNMethod(uint32_t fp) {
  if (!framePlausible(fp) || dbgIsPageBase(fp)) return nullptr;
  // The low two bits of this word are flag space, used by NMFrameMarried, so they are masked off
  // to get the address.
  uint32_t a = memWord(fp + FRAME_NMETHOD) & ~3u;
  if (a < nmZone.bottom || (uint64_t)a + sizeof(NMethodHeader) > nmZone.free) return nullptr;
  NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)a);
  // usedSize is read only once the whole header is known to lie in the zone. The 64-bit sums keep
  // a large value from wrapping round and passing.
  if (nm->usedSize < sizeof(NMethodHeader) || (uint64_t)a + nm->usedSize > nmZone.free) return nullptr;
  return nm;
}

uint32_t dbgFrameCaller(uint32_t fp) {
  if (!framePlausible(fp) || dbgIsPageBase(fp)) return 0;
  uint32_t caller = memWord(fp);
  // A caller must lie above fp, so each step of a walk climbs and the walk ends even on damaged
  // links. The page base counts as a caller, but asking for its own caller gives 0.
  return (caller & 3) || caller <= fp || caller > pageBase(fp) ? 0 : caller;
}

static uint32_t frameArgCount(uint32_t fp) {
  NMethodHeader *nm = dbgFrameNMethod(fp);
  return nm ? nmExtNumArgs(nm) : 0;
}

// The word that holds argument i of a frame of n arguments.
static uint32_t argumentAddress(uint32_t fp, uint32_t i, uint32_t n) {
  // Up to two arguments lie just below the receiver, at fp - 16 and fp - 20. With more, all but
  // the last two lie above the return address: for n = 4, arguments 0 and 1 are at fp + 12 and fp
  // + 8, arguments 2 and 3 at fp - 16 and fp - 20.
  if (n <= 2) return fp + FRAME_RECEIVER - 4 - 4 * i;
  if (i < n - 2) return fp + 4 * (n - 1) - 4 * i;
  return fp + FRAME_RECEIVER - 4 - 4 * (i - (n - 2));
}

static bool topSpPlausible(StackPage *page) {
  uint32_t sp = page->sp;
  return !(sp & 3) && sp >= pageStart(sp) + PageHeaderBytes && pageStart(sp) == (uint32_t)(uintptr_t)page && sp < page->fp;
}

// The frame whose caller is fp on fp's page, 0 when fp is the top frame or
// is not in the page's chain.
static uint32_t calleeOf(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  uint32_t f = page->fp;
  if (f == fp || !framePlausible(f) || pageStart(f) != pageStart(fp)) return 0;
  for (uint32_t caller; (caller = dbgFrameCaller(f)) != 0; f = caller)
    if (caller == fp) return f;
  return 0;
}

static bool pageAllocated(uint32_t page) {
  uint32_t p = stackRing[0];
  // The count bounds the walk, since the links may form a ring or be damaged.
  for (uint32_t n = 0; n <= stackPageCount && dbgIsStackPage(p); n++, p = memWord(p))
    if (p == page) return true;
  return false;
}

static bool inChain(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  return pageAllocated(pageStart(fp)) && (page->fp == fp || calleeOf(fp) != 0);
}

// The first word of the frame's stack above its resume address.
static uint32_t stackTopOf(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  // The word at sp is the top frame's resume address, so its stack starts one word higher. Without
  // a usable sp only the receiver is shown.
  if (page->fp == fp) return topSpPlausible(page) ? page->sp + 4 : fp + FRAME_RECEIVER;
  uint32_t above = calleeOf(fp);
  if (!above) return fp + FRAME_RECEIVER;
  uint32_t n = frameArgCount(above);
  // Skips the callee's return address and, with n > 2, its n - 2 pushed arguments and pushed
  // receiver. For n = 3 these fill above + 4 to above + 12, so the caller's stack starts at above
  // + 16.
  return n > 2 ? above + 4 * (n + 1) : above + 8;
}

static uint32_t resumeAddressOf(uint32_t fp) {
  StackPage *page = stackPageOf(fp);
  if (page->fp == fp) return topSpPlausible(page) ? memWord(page->sp) : 0;
  uint32_t above = calleeOf(fp);
  return above ? memWord(above + FRAME_RETPC) : 0;
}

static void notAFrame(FILE *f, uint32_t fp) { fprintf(f, "Arg 0x%lx isn't a frame pointer, but....\n", (unsigned long)fp); }

void dbgPrintFrameBrief(FILE *f, uint32_t fp) {
  if (!framePlausible(fp)) {
    notAFrame(f, fp);
    return;
  }
  oop receiver = memWord(fp + FRAME_RECEIVER);
  fprintf(f, "frame 0x%08lx ", (unsigned long)fp);
  dbgDescribe(f, receiver);
  if (dbgIsPageBase(fp)) {
    fputc('\n', f);
    return;
  }
  fputc(' ', f);
  NMethodHeader *nm = dbgFrameNMethod(fp);
  if (!nm) {
    fprintf(f, " (nMethod 0x%lx bogus)\n", (unsigned long)(memWord(fp + FRAME_NMETHOD) & ~3u));
  } else if (nm->flags & NMFlagBlock) {
    nmPrintMethodOfContext(f, receiver, nm->vmethod);
    fputc('\n', f);
  } else {
    // dbgPrintSelector writes the newline itself, in each of its cases.
    dbgPrintSelector(f, nm->selector);
  }
}

void dbgPrintFrameVerbose(FILE *f, uint32_t fp) {
  if (!framePlausible(fp)) {
    notAFrame(f, fp);
    return;
  }
  bool chain = inChain(fp);
  // An unlinked fp is reported but still printed, with the dump cut to its receiver word and the
  // PC shown as 0.
  if (!chain) notAFrame(f, fp);
  bool real = !dbgIsPageBase(fp);
  NMethodHeader *nm = real ? dbgFrameNMethod(fp) : nullptr;
  uint32_t nmAddress = (uint32_t)(uintptr_t)nm;
  uint32_t top = chain ? stackTopOf(fp) : fp + FRAME_RECEIVER;
  for (uint32_t a = top, i = 0; a <= fp + FRAME_RECEIVER; a += 4, i++) {
    if (i % 2 == 0) fprintf(f, "\n 0x%08lx: ", (unsigned long)a);
    uint32_t w = memWord(a);
    fprintf(f, " 0x%08lx ", (unsigned long)w);
    // A word inside the frame's own nMethod is shown as a hex offset into it: with the nMethod at
    // 0x1000, the word 0x1034 gives nm@034.
    if (nm && w >= nmAddress && w < nmAddress + nm->usedSize) fprintf(f, "<nm@%03lx>", (unsigned long)(w - nmAddress));
    else dbgDescribe(f, w);
  }
  bool married = memWord(fp + FRAME_NMETHOD) & NMFrameMarried;
  fprintf(f, "\n>Frame at 0x%lx is %s and %s", (unsigned long)fp, memWord(fp) == 0 ? "Root" : "NonRoot",
          married ? "Hybrid" : "Volatile");
  if (real) {
    if (nm) {
      const char *mark = (nm->flags & NMFlagIsUnwind) ? " marked for unwind" : (nm->flags & NMFlagIsHandle) ? " marked for handle" : "";
      fprintf(f, "%s\n NumArgs %d  NumTemps %d\t", mark, (int)nmExtNumArgs(nm), (int)nmExtNumTemps(nm));
      dbgPrintSelector(f, nm->selector);
      fprintf(f, " VMethod 0x%lx\n", (unsigned long)nm->vmethod);
    } else {
      fprintf(f, "\nNumArgs ? NumTemps ?\tSelector ? (nMethod 0x%lx bogus)\n",
              (unsigned long)(memWord(fp + FRAME_NMETHOD) & ~3u));
    }
    fprintf(f, " Caller 0x%lx\t", (unsigned long)memWord(fp));
    fprintf(f, "nMethod 0x%lx\t", (unsigned long)(memWord(fp + FRAME_NMETHOD) & ~3u));
    fprintf(f, " PC 0x%lx\n", (unsigned long)(chain ? resumeAddressOf(fp) : 0));
    if (married) fprintf(f, "Context 0x%lx\n", (unsigned long)memWord(fp + FRAME_THISCONTEXT));
    uint32_t n = nm ? nmExtNumArgs(nm) : 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t a = argumentAddress(fp, i, n);
      // Argument 0 has the highest address, so a count too large for the page ends the list before
      // its first read.
      if (a > pageBase(fp)) break;
      fprintf(f, " a%d 0x%lx\t ", (int)i, (unsigned long)memWord(a));
      if (i % 4 == 3 || i + 1 == n) fputc('\n', f);
    }
  } else {
    fputc('\n', f);
  }
  oop receiver = memWord(fp + FRAME_RECEIVER);
  fprintf(f, " Receiver 0x%lx\"", (unsigned long)receiver);
  dbgDescribe(f, receiver);
  fputs("\"\n", f);
}

static void slotLine(FILE *f, const char *label, uint32_t a) {
  fprintf(f, "%-16s0x%08lx\t\t@0x%lx\n", label, (unsigned long)memWord(a), (unsigned long)a);
}

void dbgPrintFrame(uint32_t fp, uint32_t sp) {
  FILE *f = dbgOutput();
  // sp >= fp is tested before fp - sp is taken, as the unsigned difference would otherwise wrap.
  // The distance may be at most 260 words, or 1040 bytes.
  if (!framePlausible(fp) || dbgIsPageBase(fp) || sp >= fp || fp - sp > 4 * SlotAbortWords || (sp & 3) ||
      sp < pageStart(fp) + PageHeaderBytes) {
    fprintf(f, "Abort because %lx isn't sp of fp.\n", (unsigned long)sp);
    return;
  }
  NMethodHeader *nm = dbgFrameNMethod(fp);
  uint32_t n = nm ? nmExtNumArgs(nm) : 0, t = nm ? nmExtNumTemps(nm) : 0;
  // The pushed receiver is the highest of these words, so checking its address covers the pushed
  // arguments too.
  if (n > 2 && fp + 4 * n <= pageBase(fp)) {
    slotLine(f, "pushed receiver:", fp + 4 * n);
    for (uint32_t k = 0; k + 2 < n; k++) slotLine(f, "pushed arg:", fp + 4 * (n - 1) - 4 * k);
  }
  slotLine(f, "retpc:", fp + FRAME_RETPC);
  slotLine(f, "saved fp:", fp);
  slotLine(f, "thisContext:", fp + FRAME_THISCONTEXT);
  slotLine(f, "nMethod:", fp + FRAME_NMETHOD);
  slotLine(f, "receiver:", fp + FRAME_RECEIVER);
  uint32_t a = fp + FRAME_RECEIVER - 4;
  // The register arguments are the frame's first temporaries.
  for (uint32_t i = 0, temps = (n < 2 ? n : 2) + t; i < temps && a > sp; i++, a -= 4) slotLine(f, "temp:", a);
  // What is left between the temporaries and sp gets no label. The word at sp is kept out of both
  // loops and printed last.
  for (; a > sp; a -= 4) slotLine(f, "", a);
  slotLine(f, "sp->", sp);
}

void dbgPrintStackPage(FILE *f, uint32_t a) {
  if (!dbgIsStackPage(a)) {
    fprintf(f, "Arg 0x%lx isn't a stack.\n", (unsigned long)a);
    return;
  }
  const StackPage *p = reinterpret_cast<const StackPage *>((uintptr_t)a);
  fprintf(f, "Stack at 0x%lx:\n", (unsigned long)a);
  fprintf(f, " ->fp       0x%lx\t", (unsigned long)p->fp);
  fprintf(f, " ->sp       0x%lx\n", (unsigned long)p->sp);
  fprintf(f, " ->realLim  0x%lx\n", (unsigned long)p->realLim);
  fprintf(f, " ->numArgs  0x%lx\t\t", (unsigned long)p->numArgs);
  fprintf(f, " ->receiver 0x%lx\n", (unsigned long)p->receiver);
  fprintf(f, " ->arg[0]   0x%lx\t", (unsigned long)p->arg[0]);
  fprintf(f, " ->arg[1]   0x%lx\n", (unsigned long)p->arg[1]);
  fprintf(f, " ->failAddr 0x%lx\t", (unsigned long)p->failAddr);
  fprintf(f, " ->primErr  0x%lx\n", (unsigned long)p->primErr);
  fprintf(f, " ->next     0x%lx\t", (unsigned long)p->next);
  fprintf(f, " ->previous 0x%lx\n", (unsigned long)p->previous);
  fprintf(f, "%.58s\n", "----------------------------------------------------------");
}

// Lists a chain of pages through their next words: every page of the zone
// it reaches, at most as many as the zone has.
static void printChain(FILE *f, const char *title, uint32_t first) {
  fputs(title, f);
  int count = 0;
  // Stops after stackPageCount pages, so a chain that runs back into itself still ends; the
  // closing (null) is printed in that case too.
  for (uint32_t p = first; dbgIsStackPage(p) && (uint32_t)count < stackPageCount; p = memWord(p)) {
    count++;
    fprintf(f, count % 5 == 0 ? "0x%0lx ...\n\t-> " : "0x%0lx --> ", (unsigned long)p);
  }
  fprintf(f, " (null)  %d total\n", count);
}

void dbgPrintStackZone(FILE *f) {
  fprintf(f, "Current stack at 0x%lx\n", (unsigned long)(uintptr_t)currentStack);
  printChain(f, "Free chain: ", stackFreeChain);
  printChain(f, "Allocated chain: ", stackRing[0]);
}

void dbgPrintStackZoneShort(FILE *f) {
  fprintf(f, "currentStack at 0x%lx\t", (unsigned long)(uintptr_t)currentStack);
  fprintf(f, "\tNewest 0x%lx\tOldest 0x%lx\n", (unsigned long)stackRing[0], (unsigned long)stackRing[1]);
}
