// The stack zone: page start-up, the free chain and the allocated ring,
// victim choice when no page is free, and making room for a frame that does
// not fit its page.
#include "vmStack.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "glue.h"
#include "exError.h"
#include <cstdlib>
#include <valgrind/valgrind.h>

extern "C" {
StackPage *currentStack;
uint32_t stackLimit;
}
uint32_t stackZoneBase, stackZoneEnd, stackPageCount;
uint64_t pageStealCount;
uint32_t stackRing[2];
uint32_t stackFreeChain;
StackPage *overflowPage;
uint32_t overflowCount;

static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline StackPage *pageAt(uint32_t a) { return reinterpret_cast<StackPage *>((uintptr_t)a); }
static inline uint32_t sentinel() { return addrOf(stackRing); }
// The sentinel's words stand in for a page's next and previous.
static inline uint32_t &nextOf(uint32_t p) { return p == sentinel() ? stackRing[0] : pageAt(p)->next; }
static inline uint32_t &previousOf(uint32_t p) { return p == sentinel() ? stackRing[1] : pageAt(p)->previous; }

static void ringUnlink(StackPage *page) {
  uint32_t p = addrOf(page);
  nextOf(page->previous) = page->next;
  previousOf(page->next) = page->previous;
  page->next = page->previous = p;
}

// Links page just behind the ring element at (Newest side first).
static void ringInsertAfter(uint32_t at, StackPage *page) {
  uint32_t p = addrOf(page);
  uint32_t following = nextOf(at);
  page->previous = at;
  page->next = following;
  previousOf(following) = p;
  nextOf(at) = p;
}

int stackZoneInitialize(void *memory, uint32_t pageCount) {
  stackPageCount = pageCount;
  if (!memory) memory = aligned_alloc(PAGE_BYTES, (size_t)pageCount * PAGE_BYTES);
  if (!memory) reportError("Can't allocate stacks", ErrorSeverityFatal | ErrorCauseLimit, "stackzone", __LINE__);
  stackZoneBase = addrOf(memory);
  stackZoneEnd = stackZoneBase + pageCount * PAGE_BYTES;
  // Translated code runs here: tell valgrind it is a stack.
  VALGRIND_STACK_REGISTER(stackZoneBase, stackZoneEnd);
  stackZoneResetPages();
  return 1;
}

void stackZoneResetPages() {
  stackFreeChain = 0;
  for (uint32_t i = stackPageCount; i-- > 0;) {
    StackPage *page = pageAt(stackZoneBase + i * PAGE_BYTES);
    page->next = stackFreeChain;
    page->realLim = pageAddr(page, PageRealLimWord);
    page->fp = pageAddr(page, PageBaseWord);
    page->sp = pageEnd(page);
    page->receiver = 0;
    stackFreeChain = addrOf(page);
  }
  stackRing[0] = stackRing[1] = sentinel();
  currentStack = nullptr;
  overflowPage = nullptr;
  overflowCount = 0;
}

void stackLoadLimit() {
  __atomic_store_n(&stackLimit, currentStack->realLim, __ATOMIC_SEQ_CST);
  if (vmInterruptsPending()) __atomic_store_n(&stackLimit, 0xFFFFFFFFu, __ATOMIC_SEQ_CST);
}

StackPage *stackPageAllocate(int mayFail) {
  if (!stackFreeChain) stackPageFlushVictim();
  if (!stackFreeChain) {
    if (mayFail) return nullptr;
    reportError("Can't free stack", ErrorSeverityFatal | ErrorCauseLimit, "stackzone", __LINE__);
  }
  StackPage *page = pageAt(stackFreeChain);
  stackFreeChain = page->next;
  ringInsertAfter(sentinel(), page);
  currentStack = page;
  stackLoadLimit();
  page->sp = pageAddr(page, PageRootReturnWord);
  *pageWord(page, PageRootReturnWord) = addrOf((void *)glueRootReturn);
  *pageWord(page, PageBaseWord) = 0;
  *pageWord(page, PageContextWord) = 0;
  return page;
}

void stackPageFree(StackPage *page) {
  ringUnlink(page);
  page->next = stackFreeChain;
  stackFreeChain = addrOf(page);
  page->sp = pageEnd(page);
  page->fp = pageAddr(page, PageBaseWord);
  if (currentStack == page) currentStack = nullptr;
}

void stackPageMakeCurrent(StackPage *page) {
  if (stackRing[0] != addrOf(page)) {
    ringUnlink(page);
    ringInsertAfter(sentinel(), page);
  }
  currentStack = page;
  stackLoadLimit();
}

void stackPageMakeSecondNewest(StackPage *page) {
  uint32_t newest = stackRing[0];
  if (newest == addrOf(page) || pageAt(newest)->next == addrOf(page)) return;
  ringUnlink(page);
  ringInsertAfter(newest, page);
}

int stackPageFlushVictim() {
  pageStealCount++;
  uint32_t oldest = stackRing[1];
  if (stackIsSentinel(oldest)) return 0;
  uint32_t k = stackPageCount / 4;
  uint32_t victim = oldest;
  uint32_t candidate = oldest;
  for (uint32_t i = 0; i < k; i++) {
    if (stackIsSentinel(previousOf(candidate))) break;   // candidate is Newest
    StackPage *c = pageAt(candidate);
    if (pageEnd(c) - c->sp <= PageVictimMaxBytes) {
      victim = candidate;
      break;
    }
    candidate = c->previous;
  }
  return stackPageFlush(pageAt(victim));
}

// The first overflow of a page moves its top frame; each further overflow of
// the same page in a row moves one frame more.  The page's bottom frame is
// never moved: it holds the sender, and moving it would leave an empty page
// allocated.  It grows into the page's reserve instead.
void stackMakeRoom() {
  StackPage *page = currentStack;
  uint32_t fp = page->fp;
  if (page != overflowPage) {
    overflowPage = page;
    overflowCount = 0;
    if (frameCallerIsBase(fp)) return;
    frameRelocate(fp, 0, 0);
    return;
  }
  uint32_t c = ++overflowCount;
  uint32_t floor = addrOf(page) + PageRelocateFloorBytes;
  uint32_t f = fp, above = 0;
  for (uint32_t i = 0;; i++) {
    uint32_t caller = memWord(f);
    if (memWord(caller) == 0) {       // f is the bottom frame: it stays
      if (!above) return;
      f = above;
      break;
    }
    if (i == c || caller >= floor) break;
    above = f;
    f = caller;
  }
  frameRelocate(f, 0, 0);
}
