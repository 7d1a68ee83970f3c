// Object lists.  Segments are byte objects, so no collector traces their
// entries; the owner of a list keeps its entries alive.
#include "mmObjectList.h"
#include "mmSysOop.h"
#include "mmIncGC.h"
#include "mmSpaces.h"
#include "mmOld.h"
#include "mmForward.h"
#include "mmRemember.h"
#include "vmInterrupt.h"

// Keeps lists of oops in rings of equal-sized segments linked both ways, where *list names the
// current last segment and empty spares may follow it. Growing moves *list forward and removal
// moves it back, so the first entries are found one step on from *list, past the spares. Scans
// start there and fill the hole of a rejected entry with the last one, which means that order is
// not kept. Marking, forwarding, loading and freeing go once round the same ring.
void emptyAction(oop entry) {}

// Sets only the count; the caller must set both links before the ring is walked.
static oop newSegment() {
  oop seg = allocOldObject(sysOops[SysOopByteArrayClass], ObjectListSegmentBytes, AllocBytes, FillNone, 1);
  if (!seg) return 0;
  // A segment made while marking is born marked so that the sweep keeps it.
  if (incGCState == IncGCMarking) headerOf(seg)->flags |= FlagIsMarked;
  objectListSegCount(seg) = 0;
  return seg;
}

oop newObjectList() {
  oop seg = newSegment();
  if (!seg) return 0;
  objectListNext(seg) = objectListPrev(seg) = seg;
  return seg;
}

int growObjectList(oop *list) {
  oop cur = *list, after = objectListNext(cur);
  // A spare left by earlier removals is reused before a new segment is allocated. If allocation
  // fails, the answer is 0 and the ring is unchanged.
  if (objectListSegCount(after) == 0 && after != cur) {
    *list = after;
    return 1;
  }
  oop seg = newSegment();
  if (!seg) return 0;
  objectListPrev(seg) = cur;
  objectListNext(seg) = after;
  objectListPrev(after) = seg;
  objectListNext(cur) = seg;
  *list = seg;
  return 1;
}

// The segment stepped back from stays in the ring with its count untouched.
void objectListPopSegment(oop *list) { *list = objectListPrev(*list); }

uint32_t objectListCount(oop list) {
  uint32_t n = 0;
  oop seg = list;
  do {
    n += objectListSegCount(seg);
    seg = objectListNext(seg);
  } while (seg != list);
  return n;
}

uint32_t objectListCapacity(oop list) {
  uint32_t n = 0;
  oop seg = list;
  do {
    n += ObjectListEntries;
    seg = objectListNext(seg);
  } while (seg != list);
  return n;
}

bool objectListContains(oop value, oop list) {
  oop seg = list;
  do {
    for (uint32_t i = 0, n = objectListSegCount(seg); i < n; i++)
      if (objectListEntries(seg)[i] == value) return true;
    seg = objectListNext(seg);
  } while (seg != list);
  return false;
}

bool objectListHasSegment(oop list, oop segment) {
  oop seg = list;
  do {
    if (seg == segment) return true;
    seg = objectListNext(seg);
  } while (seg != list);
  return false;
}

// Moves the list's last entry into the hole at seg[index].
static void removeEntry(oop *list, oop seg, uint32_t index) {
  oop cur = *list;
  // The current segment may be empty, so the last entry is sought backwards; coming full circle
  // means there is none.
  while (objectListSegCount(cur) == 0) {
    cur = objectListPrev(cur);
    if (cur == *list) return;
  }
  *list = cur;
  uint32_t &count = objectListSegCount(cur);
  // Removing a from a, b, c leaves c, b. If the hole is the last entry itself, only the count
  // changes.
  objectListEntries(seg)[index] = objectListEntries(cur)[count - 1];
  if (--count == 0) *list = objectListPrev(cur);
}

static uint32_t entryBodyBytes(oop entry) {
  if (entry & 3) return 0;
  const ObjectHeader *h = headerOf(entry);
  uint32_t code = sizeCode(h);
  return code <= SizeInlineMax ? code : slotsOf(h)[-1] + 4;
}

// Positions count segment slots from the first filled segment: if a segment held 100 entries,
// start 250 would be index 50 of the third. count is added to and not reset, and a negative
// maxBytes means no byte limit.
static uint32_t scanList(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject, uint32_t start,
                         int checkInterrupts, uint32_t maxObjects, int64_t maxBytes, int *done, int *stop,
                         uint32_t *count) {
  *done = 0;
  *stop = 0;
  oop cur = *list, first = objectListNext(cur);
  while (first != cur && objectListSegCount(first) == 0) first = objectListNext(first);
  oop seg = first;
  uint32_t segNo = 0;
  for (uint32_t k = start / ObjectListEntries; k; k--) {
    seg = objectListNext(seg);
    segNo++;
    if (seg == first) {
      *done = 1;
      return start;
    }
  }
  uint32_t index = start % ObjectListEntries, processed = 0;
  int64_t bytes = 0;
  for (;;) {
    while (index < objectListSegCount(seg)) {
      uint32_t here = segNo * ObjectListEntries + index;
      if (checkInterrupts) {
        if (vmInterruptWord & 0x1F) vmServiceInterrupts0to4();
        // The word is read again after servicing, so a reschedule requested there is seen too. The
        // current entry is still untested, so its own position is answered and the next scan
        // begins with it.
        if (vmInterruptWord & (1u << InterruptReschedule)) {
          *count += processed;
          return here;
        }
      }
      oop entry = objectListEntries(seg)[index];
      int kept = keep(entry, stop);
      if (*stop) {
        *count += processed;
        return here;
      }
      if (kept) {
        index++;
      } else {
        reject(entry);
        // index stays put, because the hole may now hold an entry that has not been tested.
        removeEntry(list, seg, index);
      }
      processed++;
      // The header is read after reject has run, so with a byte budget reject must leave it
      // readable.
      if (maxBytes >= 0) bytes += entryBodyBytes(entry);
      // Tested after the work, so even a zero budget lets one entry through. done stays 0 here
      // even after the last entry; the next call finds the end.
      if (processed >= maxObjects || (maxBytes >= 0 && bytes >= maxBytes)) {
        *count += processed;
        return segNo * ObjectListEntries + index;
      }
    }
    seg = objectListNext(seg);
    segNo++;
    index = 0;
    if (seg == first) {
      *done = 1;
      *count += processed;
      return segNo * ObjectListEntries;
    }
  }
}

uint32_t objectListScan(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject, uint32_t start,
                        uint32_t maxObjects, int *done, int *stop, uint32_t *count) {
  return scanList(list, keep, reject, start, 0, maxObjects, -1, done, stop, count);
}

uint32_t objectListScanBudgeted(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject, uint32_t start,
                                int checkInterrupts, uint32_t maxObjects, int32_t maxBytes, int *done, int *stop,
                                uint32_t *count) {
  return scanList(list, keep, reject, start, checkInterrupts, maxObjects, maxBytes, done, stop, count);
}

void objectListFilter(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject) {
  int done, stop;
  uint32_t count = 0;
  scanList(list, keep, reject, 0, 0, 0xFFFFFFFF, -1, &done, &stop, &count);
}

// Entries that keep accepts are dropped as well; the filter runs for the effect of its callbacks.
// One empty segment remains, linked to itself.
void objectListFilterAndEmpty(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject) {
  objectListFilter(list, keep, reject);
  oop cur = *list;
  for (oop seg = objectListNext(cur); seg != cur;) {
    // Read before the segment is freed, as its links may not survive that.
    oop next = objectListNext(seg);
    freeObject(seg);
    seg = next;
  }
  objectListSegCount(cur) = 0;
  objectListNext(cur) = objectListPrev(cur) = cur;
}

static void freeSegmentBody(oop seg) {
  freeObjectBodyTail(seg, slotCount(headerOf(seg)), 1);
}

// The segment at *list stays even when empty, so the list still has a ring to grow from.
void objectListReleaseEmpty(oop *list) {
  oop cur = *list;
  for (oop seg = objectListNext(cur); seg != cur;) {
    oop next = objectListNext(seg);
    if (objectListSegCount(seg) == 0) {
      oop prev = objectListPrev(seg);
      objectListNext(prev) = next;
      objectListPrev(next) = prev;
      freeSegmentBody(seg);
    }
    seg = next;
  }
}

void freeObjectListBodies(oop *list) {
  oop cur = *list;
  *list = 0;
  oop seg = cur;
  do {
    oop next = objectListNext(seg);
    freeSegmentBody(seg);
    seg = next;
  } while (seg != cur);
}

void freeObjectListRing(oop list) {
  oop seg = list;
  do {
    oop next = objectListNext(seg);
    freeObject(seg);
    seg = next;
  } while (seg != list);
}

void markObjectListSegments(oop list) {
  oop seg = list;
  do {
    headerOf(seg)->flags |= FlagIsMarked;
    seg = objectListNext(seg);
  } while (seg != list);
}

void markObjectListSegmentsNotPerm(oop list) {
  oop seg = list;
  do {
    if (!isPermAddress(seg)) headerOf(seg)->flags |= FlagIsMarked;
    seg = objectListNext(seg);
  } while (seg != list);
}

void objectListFollowForwarded(oop *list) {
  // The list's own oop and then each segment's links are corrected before they are used, so the
  // walk runs over new addresses and its closing test compares two of them.
  followForwarded(list);
  oop cur = *list, seg = cur;
  do {
    followForwarded(&objectListNext(seg));
    followForwarded(&objectListPrev(seg));
    for (uint32_t i = 0, n = objectListSegCount(seg); i < n; i++) followForwarded(&objectListEntries(seg)[i]);
    seg = objectListNext(seg);
  } while (seg != cur);
}

static uint32_t swapWord(uint32_t w) { return __builtin_bswap32(w); }

// When relocating, list must already be the new address, because the loop ends when a relocated
// next link equals it.
void objectListLoad(int swap, int relocate, oop list, const ImageRelocation *relocation) {
  bool moves = relocate && relocation;
  oop seg = list;
  do {
    if (moves && isPermAddress(seg)) relocation->references(seg);
    uint32_t *w = objectListWords(seg);
    if (swap) w[0] = swapWord(w[0]);
    // The cap keeps a damaged count from running past the segment. With n = 2, words 1 to 4 are
    // converted: two links and two entries.
    uint32_t n = w[0] <= ObjectListEntries ? w[0] : ObjectListEntries;
    for (uint32_t i = 1; i < 3 + n; i++) {
      // Swapping comes first, since relocation needs the word in this machine's byte order.
      if (swap) w[i] = swapWord(w[i]);
      if (moves) w[i] = relocation->relocate(w[i]);
    }
    seg = objectListNext(seg);
  } while (seg != list);
}
