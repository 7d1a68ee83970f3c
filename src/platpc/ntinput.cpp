// The pages form a ring that only grows: records go in at the write page's
// write count and come out at the read page's read index; a page read to
// its end is emptied and taken again when the writer comes round.  The
// image gets one Semaphore signal per record.
#include "ntinput.h"
#include <cstdlib>
#include <cstring>
#include "exError.h"
#include "exStart.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"

// Both pointers walk the same ring through next, the reader behind the writer, and both are null
// until initInputQueue has run.
InputQueuePage *inputWritePage, *inputReadPage;
int inputSemaphoreSet;
// Records queued while no Semaphore is set are counted here; primInputSemaphore clears the count
// together with the records it stands for.
uint32_t inputPendingCount;
// Set once per start in initInputQueue as a multiple of 4; it caps what primNextEvent copies out
// for one event.
static uint32_t platformByteCount;

// The zeroed block is already a valid empty page, since both its counts start at 0; the caller
// links it into the ring.
static InputQueuePage *newPage(const char *failure) {
  InputQueuePage *page = static_cast<InputQueuePage *>(calloc(1, sizeof(InputQueuePage)));
  if (!page) reportError(failure, 0x404, __FILE__, __LINE__);
  return page;
}

// Pages that differ mean unread records: the writer leaves a page only when it is full, and the
// reader leaves it as soon as its index reaches the end.
static bool emptyQueue() {
  return inputReadPage == inputWritePage && inputReadPage->readIndex == inputReadPage->writeCount;
}

// The first queued expose of the window becomes a raw record and the new
// one covers both rectangles.
static void mergeExpose(InputEventRecord *fresh) {
  if (emptyQueue()) return;
  for (InputQueuePage *page = inputReadPage;; page = page->next) {
    // Only the read page has records already taken; later pages are searched from 0. The fresh
    // record can't match itself, because enqueueInputEvent has not yet counted it in writeCount.
    uint32_t from = page == inputReadPage ? page->readIndex : 0;
    for (uint32_t i = from; i < page->writeCount; i++) {
      InputEventRecord *old = &page->records[i];
      if (old->word[0] != smallIntegerOop(EventExpose) || old->word[1] != fresh->word[1]) continue;
      // The old record keeps its place and only changes type, so the number of queued records
      // still agrees with the signals given for them.
      old->word[0] = smallIntegerOop(EventRaw);
      // The words are compared as signed numbers, so a rectangle starting at -1 counts as left of
      // one starting at 0.
      int32_t x1 = (int32_t)old->word[3], y1 = (int32_t)old->word[4], w1 = (int32_t)old->word[5],
              h1 = (int32_t)old->word[6];
      int32_t x2 = (int32_t)fresh->word[3], y2 = (int32_t)fresh->word[4], w2 = (int32_t)fresh->word[5],
              h2 = (int32_t)fresh->word[6];
      int32_t x = x1 < x2 ? x1 : x2, y = y1 < y2 ? y1 : y2;
      // The union is built from edges: x 10 width 20 and x 5 width 10 give x 5, right edge 30 and
      // so width 25.
      int32_t right = x1 + w1 > x2 + w2 ? x1 + w1 : x2 + w2, bottom = y1 + h1 > y2 + h2 ? y1 + h1 : y2 + h2;
      fresh->word[3] = (uint32_t)x;
      fresh->word[4] = (uint32_t)y;
      fresh->word[5] = (uint32_t)(right - x);
      fresh->word[6] = (uint32_t)(bottom - y);
      // One match is enough: an expose being queued retires the waiting one of its window, so no
      // second one can be left.
      return;
    }
    if (page == inputWritePage) return;
  }
}

// Pays one signal for the new record and one for each counted earlier. The count is cleared before
// signalling starts.
static void signalInput() {
  if (!inputSemaphoreSet) {
    inputPendingCount++;
    return;
  }
  uint32_t n = inputPendingCount + 1;
  inputPendingCount = 0;
  for (uint32_t i = 0; i < n; i++) {
    oop semaphore = inputSemaphoreIndex > 0 ? sysOops[inputSemaphoreIndex] : nilObject();
    if (semaphore != nilObject()) signalSemaphore(semaphore);
  }
}

// The slot at writeCount is free on entry because the write page is changed as soon as it fills.
// The record is completed before writeCount takes it in, and the signal comes last, so a reader
// woken by it finds the event. Null data, pair or raw become zeros; a non-null raw must have
// EventPlatformBytes readable bytes.
void enqueueInputEvent(uint32_t type, uint32_t windowId, uint32_t time, const uint32_t *data, const uint32_t *pair,
                       const uint32_t *raw) {
  InputQueuePage *page = inputWritePage;
  uint32_t slot = page->writeCount;
  InputEventRecord *r = &page->records[slot];
  r->word[0] = type;
  r->word[1] = windowId;
  r->word[2] = time;
  for (int i = 0; i < 5; i++) r->word[3 + i] = data ? data[i] : 0;
  r->word[8] = pair ? pair[0] : smallIntegerOop(0);
  r->word[9] = pair ? pair[1] : smallIntegerOop(0);
  if (type == smallIntegerOop(EventExpose)) mergeExpose(r);
  if (raw) memcpy(page->platformBytes[slot], raw, EventPlatformBytes);
  else memset(page->platformBytes[slot], 0, EventPlatformBytes);
  if (++page->writeCount == InputPageRecords) {
    // A count of 0 means the next page has been drained and can be reused. Otherwise it holds
    // unread records and a new page goes in before it: with A just filled and B still being read,
    // the ring becomes A, C, B, and reading goes B, A, C.
    if (page->next->writeCount == 0) {
      inputWritePage = page->next;
    } else {
      InputQueuePage *fresh = newPage("Can't pdAlloc event queue page");
      fresh->previous = page;
      fresh->next = page->next;
      page->next->previous = fresh;
      page->next = fresh;
      inputWritePage = fresh;
    }
  }
  signalInput();
}

// The state travels in word 8 here, while key events put the key there and the state in word 9.
void postInputEvent(uint32_t type, uint32_t windowId, uint32_t time, const uint32_t *data, uint32_t state,
                    const uint32_t *raw) {
  uint32_t pair[2] = {state, smallIntegerOop(0)};
  enqueueInputEvent(type, windowId, time, data, pair, raw);
}

void postInputEventWithBlock(uint32_t windowId, uint32_t time, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3,
                             int press, uint32_t modifiers, uint32_t key, uint32_t state, const uint32_t *raw) {
  uint32_t data[5] = {d0, d1, d2, d3, modifiers}, pair[2] = {key, state};
  enqueueInputEvent(smallIntegerOop(press ? EventKeyPress : EventKeyRelease), windowId, time, data, pair, raw);
}

// Both branches pass host words 4 to 8 as the five data words; key events differ in also carrying
// host word 3, the key, ahead of the state.
void ntConvertHostEvent(const HostEventRecord *h) {
  const uint32_t *w = h->word;
  uint32_t type = w[HostEventType];
  if (type == smallIntegerOop(EventKeyPress) || type == smallIntegerOop(EventKeyRelease))
    postInputEventWithBlock(w[0], w[9], w[4], w[5], w[6], w[7], type == smallIntegerOop(EventKeyPress), w[8], w[3],
                            w[2], &w[HostEventRaw]);
  else
    postInputEvent(type, w[0], w[9], &w[4], w[2], &w[HostEventRaw]);
}

uint32_t ntInputPageCount() {
  uint32_t n = 1;
  for (InputQueuePage *p = inputWritePage->next; p != inputWritePage; p = p->next) n++;
  return n;
}

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

enum { ErrBadArgument = 3, ErrBadReceiver = 4, ErrNoMemory = 1 };

// Demands a pointer object whose first slot is a byte object. Each test guards the next, so no
// header is read from a SmallInteger.
static bool receiverHoldsBytes(oop receiver) {
  if (!isPointerOop(receiver) || !hasPointers(headerOf(receiver)) || slotCount(headerOf(receiver)) < 1) return false;
  oop first = slotsOf(headerOf(receiver))[0];
  return isPointerOop(first) && !hasPointers(headerOf(first));
}

// Every page of the ring empty, reading where writing goes on.
static void emptyInputRing() {
  InputQueuePage *p = inputWritePage;
  do {
    p->writeCount = p->readIndex = 0;
    p = p->next;
  } while (p != inputWritePage);
  inputReadPage = inputWritePage;
  inputPendingCount = 0;
}

// Nil clears the registry slot but leaves the queued records alone, and later ones are counted as
// pending. A Semaphore empties the ring first, so signals and records start out in step.
static uint32_t primInputSemaphore(oop receiver, oop semaphore) {
  if (!receiverHoldsBytes(receiver)) return fail(ErrBadReceiver, 1);
  if (semaphore == nilObject()) {
    if (inputSemaphoreIndex > 0) sysOopAtPut(nilObject(), (uint32_t)inputSemaphoreIndex);
    inputSemaphoreSet = 0;
    return semaphore;
  }
  // The class must match exactly, so an instance of a subclass is refused, as is any Semaphore
  // while the registry index is not positive.
  if (!isPointerOop(semaphore) || classOf(semaphore) != sysOops[SysOopSemaphoreClass] || inputSemaphoreIndex <= 0)
    return fail(ErrBadArgument, 1);
  sysOopAtPut(semaphore, (uint32_t)inputSemaphoreIndex);
  emptyInputRing();
  if (!inputSemaphoreSet) {
    inputSemaphoreSet = 1;
    vmInterruptSet(InterruptPlatformEvents);
  }
  return semaphore;
}

// Copies the oldest record into an Array of at least 11 slots and answers true, or answers false
// when nothing is queued.
static uint32_t primNextEvent(oop receiver, oop array) {
  if (!receiverHoldsBytes(receiver)) return fail(ErrBadReceiver, 1);
  if (!isPointerOop(array) || classOf(array) != sysOops[SysOopArrayClass] || slotCount(headerOf(array)) < 11)
    return fail(ErrBadArgument, 1);
  if (emptyQueue()) return falseObject();
  InputQueuePage *page = inputReadPage;
  uint32_t slot = page->readIndex;
  const InputEventRecord *r = &page->records[slot];
  // Both integers are made before the Array or the read index changes, so running out of memory
  // leaves the event queued for another try.
  oop id = uint64ToInteger(r->word[1], 0);
  oop time = id ? uint64ToInteger(r->word[2], 0) : 0;
  if (!id || !time) return fail(ErrNoMemory, 1);
  oop *slots = slotsOf(headerOf(array));
  slots[0] = r->word[0];
  storeSlot(array, 1, id);
  // Each data word is shifted up and tagged in its low two bits: 5 becomes 23. The top two bits of
  // the word are lost.
  for (int i = 0; i < 5; i++) slots[2 + i] = (r->word[3 + i] << 2) | 3;
  slots[7] = r->word[8];
  storeSlot(array, 8, time);
  oop bytes = slots[9];
  // A slot 9 without a byte object is no error; the platform bytes are then skipped, and a short
  // object receives only what fits.
  if (isPointerOop(bytes) && !hasPointers(headerOf(bytes))) {
    uint32_t n = byteSize(headerOf(bytes));
    memcpy(bytesOf(headerOf(bytes)), page->platformBytes[slot], n < platformByteCount ? n : platformByteCount);
  }
  slots[10] = r->word[9];
  // Clearing both counts is what lets enqueueInputEvent recognise the page as free. The writer has
  // already left a page that is full, so moving on can't overtake it.
  if (++page->readIndex == InputPageRecords) {
    page->writeCount = page->readIndex = 0;
    inputReadPage = page->next;
  }
  return trueObject();
}

static uint32_t primPlatformBytes(oop receiver) {
  if (!receiverHoldsBytes(receiver)) return fail(ErrBadReceiver, 0);
  return smallIntegerOop((int32_t)platformByteCount);
}

void initInputQueue() {
  if (!inputWritePage) {
    // With two pages the writer can fill the first and go on without allocating.
    InputQueuePage *first = newPage("Can't pdAlloc event queue"), *second = newPage("Can't pdAlloc event queue");
    first->next = first->previous = second;
    second->next = second->previous = first;
    inputWritePage = first;
  }
  // A second start (tests) keeps the ring and empties it.
  emptyInputRing();
  inputSemaphoreSet = 0;
  // Rounds up to a multiple of 4, so 30 becomes 32.
  platformByteCount = (ntEventPlatformBytes() + 3) & ~3u;
  tPrimDefine(913, (const void *)primInputSemaphore, 1);
  tPrimDefine(914, (const void *)primNextEvent, 1);
  tPrimDefine(915, (const void *)primPlatformBytes, 0);
}
