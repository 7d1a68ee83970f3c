// The walks over every frame of the zone that the collectors and the code
// cache use: the scavenger's roots, every oop or slot, every resume address.
#include "vmStack.h"
#include "vmFrame.h"
#include "mmSpaces.h"
#include "mmScavenge.h"
#include "vmTranIface.h"

static inline StackPage *pageAt(uint32_t a) { return reinterpret_cast<StackPage *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// Calls visit(address) for every word the scavenger treats as a root of a
// page's frames (operand stacks, temporaries, arguments, receivers, the
// bottom frame's sender), and frameDone(fp) after each frame's words.
template <typename Visit, typename FrameDone>
static void pageWalk(StackPage *page, Visit visit, FrameDone frameDone) {
  uint32_t base = pageAddr(page, PageBaseWord);
  uint32_t from = page->sp + 4;
  uint32_t fp = page->fp;
  if (fp == base) return;
  for (;;) {
    for (uint32_t a = from; a <= fp + FRAME_RECEIVER; a += 4) visit(a);
    frameDone(fp);
    from = fp + 8;
    uint32_t caller = memWord(fp);
    if (caller == base) break;
    fp = caller;
  }
  for (uint32_t a = from; a <= pageAddr(page, PageSenderWord); a += 4) visit(a);
}

template <typename Fn>
static void forEachPage(Fn fn) {
  for (uint32_t p = stackRing[0]; p && !stackIsSentinel(p); p = pageAt(p)->next) fn(pageAt(p));
}

static void scavengeSlot(oop *slot) {
  oop o = *slot;
  if (o == 0 || (o & 1) || o >= newSpaceLimit) return;
  if (mmForwardIfMoved(slot)) return;
  *slot = scavengeObject(headerOf(o), 0, 0) & ~3u;
}

void stackScavengeRoots() {
  forEachPage([](StackPage *page) {
    uint32_t bottom = 0;
    pageWalk(page, [](uint32_t a) { scavengeSlot(reinterpret_cast<oop *>((uintptr_t)a)); },
             [&](uint32_t fp) {
               scavengeSlot(&frameNMethod(fp)->vmethod);
               if (frameIsMarried(fp)) scavengeSlot(reinterpret_cast<oop *>((uintptr_t)(fp + FRAME_THISCONTEXT)));
               bottom = fp;
             });
    if (bottom && frameIsMarried(bottom)) *pageWord(page, PageContextWord) = memWord(bottom + FRAME_THISCONTEXT);
  });
}

static void (*eachOop)(oop);
static void (*eachSlot)(uint32_t);

static void visitOop(uint32_t a) {
  oop o = memWord(a);
  if (o != 0 && !(o & 1)) eachOop(o);
}

void stackForEachOop(void (*fn)(oop)) {
  eachOop = fn;
  forEachPage([](StackPage *page) {
    pageWalk(page, visitOop, [](uint32_t fp) {
      NMethodHeader *nm = frameNMethod(fp);
      if (nm->vmethod && !(nm->vmethod & 1)) eachOop(nm->vmethod);
      if (nm->selector && !(nm->selector & 1)) eachOop(nm->selector);
      if (frameIsMarried(fp)) eachOop(memWord(fp + FRAME_THISCONTEXT));
    });
  });
}

void stackForEachSlot(void (*fn)(uint32_t address)) {
  eachSlot = fn;
  forEachPage([](StackPage *page) {
    pageWalk(page, eachSlot, [](uint32_t fp) {
      NMethodHeader *nm = frameNMethod(fp);
      eachSlot(addrOf(&nm->vmethod));
      if (nm->selector) eachSlot(addrOf(&nm->selector));
      if (frameIsMarried(fp)) eachSlot(fp + FRAME_THISCONTEXT);
    });
  });
}

// Stands in for a frame while a stub-entered primitive runs: only its
// nMethod word is read.
static uint32_t primitiveFrameRecord[3];

void stackForEachReturnPC(void (*fn)(uint32_t fp, uint32_t address)) {
  if (currentStack && currentStack->receiver && currentStack->failAddr) {
    primitiveFrameRecord[0] = addrOf(nmFromEntry(currentStack->failAddr));
    fn(addrOf(&primitiveFrameRecord[2]), addrOf(&currentStack->failAddr));
  }
  forEachPage([fn](StackPage *page) {
    uint32_t base = pageAddr(page, PageBaseWord);
    uint32_t fp = page->fp;
    if (fp == base) return;
    fn(fp, page->sp);
    for (;;) {
      uint32_t caller = memWord(fp);
      if (caller == base) break;
      fn(caller, fp + FRAME_RETPC);
      fp = caller;
    }
    if (frameIsMarried(fp)) *pageWord(page, PageNMethodWord) = memWord(fp + FRAME_NMETHOD) & ~3u;
  });
}
