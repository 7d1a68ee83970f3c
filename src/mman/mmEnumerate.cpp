// Heap walks and their tests, and the collection of matching headers into
// an Array.
#include "mmEnumerate.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmScavenge.h"
#include "mmIncGC.h"
#include "mmAllocate.h"
#include "mmIndexed.h"
#include <cstring>

uint32_t heapEnumerationRate;

int32_t parkOop(oop o) {
  int32_t slot = sysOopAllocateIndex();
  if (slot >= 0) sysOopAtPut(o, (uint32_t)slot);
  return slot;
}

oop unparkOop(int32_t slot) { return sysOopRelease((uint32_t)slot); }

// The class a header's class word stands for: a married context's marker
// names its registry slot.
static oop classWordClass(const ObjectHeader *h) {
  return isMarriedContextClassWord(h->klass) ? sysOops[h->klass >> 2] : h->klass;
}

int isInstanceOfTest(oop target, oop header) { return headerOf(header)->klass == target; }

int isInstanceOfContextTest(oop target, oop header) { return classWordClass(headerOf(header)) == target; }

int isInstanceOfAnyTest(oop target, oop header) {
  oop k = classWordClass(headerOf(header));
  const ObjectHeader *t = headerOf(target);
  for (uint32_t i = 0, n = slotCount(t); i < n; i++)
    if (slotsOf(t)[i] == k) return 1;
  return 0;
}

// Slots [0, n) of a pointer object that count as references; the Rt's
// storage holds entries, not slots.
static uint32_t referenceSlots(const ObjectHeader *h, oop header) {
  if (!hasPointers(h) || h->dataPtr == 0 || header == rtArray) return 0;
  return slotCount(h);
}

int objectRefersTo(oop target, oop header) {
  const ObjectHeader *h = headerOf(header);
  const oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = referenceSlots(h, header); i < n; i++)
    if (slots[i] == target) return 1;
  return 0;
}

int objectRefersToStrongly(oop target, oop header) {
  const ObjectHeader *h = headerOf(header);
  uint32_t n = referenceSlots(h, header), first = 0;
  if (n && (h->flags & FlagIsGCSpecial)) {
    if (h->flags & FlagEphemeronNotWeak) first = 1;   // the ephemeron's key
    else n = namedSlotCount(header);
  }
  const oop *slots = slotsOf(h);
  for (uint32_t i = first; i < n; i++)
    if (slots[i] == target) return 1;
  return 0;
}

int alwaysTest(oop target, oop header) { return 1; }

// Whether an old or perm table entry is a live object for the walks:
// garbage the sweep has yet to reach is unmarked at or above its cursor.
// A header with class word 0 is never handed out, marked or not.
static bool enumerable(uint32_t h) {
  const ObjectHeader *hd = headerOf(h);
  return hd->klass != 0 && ((hd->flags & FlagIsMarked) || h < sweepCursor);
}

static oop scanTable(uint32_t from, uint32_t high, ObjectTest test, oop target) {
  for (uint32_t h = from; h <= high; h += 12)
    if (enumerable(h) && test(target, h)) return h;
  return 0;
}

oop enumerateObjects(oop start, ObjectTest test, oop target) {
  OldSegment *seg = firstOldSegment;
  uint32_t from = 0;
  if (start != 0 && isOldAddress(start)) {
    seg = oldSegmentForOTE(start);
    if (!seg) return 0;
    from = start + 12;
  } else {
    uint32_t permFrom = start != 0 && isPermAddress(start) ? start + 12 : permTableLow + 12;
    if (oop found = scanTable(permFrom, permTableHigh, test, target)) return found;
  }
  for (; seg; seg = seg->next, from = 0) {
    if (oop found = scanTable(from ? from : seg->tableLow + 12, seg->tableHigh, test, target)) return found;
  }
  return 0;
}

// Counts matches and stores as many as fit.
struct Collector {
  oop target;
  ObjectTest test;
  oop *buffer;
  uint32_t capacity;
  oop exclude;
  uint32_t count;
  void visit(oop h) {
    if (h == exclude || !test(target, h)) return;
    if (count < capacity) buffer[count] = h;
    count++;
  }
  int32_t answer() const { return count > capacity ? -(int32_t)count : (int32_t)count; }
};

static void collectArea(Collector &c, uint32_t start, uint32_t top) {
  for (uint32_t h = start; h < top; h = newSpaceNextObject(h))
    if (headerOf(h)->klass != 0) c.visit(h);
}

static void collectNew(Collector &c) {
  if (scavengeInProgress) return;
  newSpaceSetWalkMarkers();
  collectArea(c, edenStart, edenAllocPtr);
  collectArea(c, pastSpace.start, pastSpace.top);
}

static void collectTable(Collector &c, uint32_t low, uint32_t high) {
  for (uint32_t h = low + 12; h <= high; h += 12)
    if (enumerable(h)) c.visit(h);
}

static void collectPerm(Collector &c) { collectTable(c, permTableLow, permTableHigh); }

static void collectOld(Collector &c) {
  for (OldSegment *s = firstOldSegment; s; s = s->next) collectTable(c, s->tableLow, s->tableHigh);
}

int32_t enumerateNewAndOld(oop target, ObjectTest test, oop *buffer, uint32_t capacity, oop exclude) {
  Collector c = {target, test, buffer, capacity, exclude, 0};
  collectNew(c);
  collectPerm(c);
  collectOld(c);
  return c.answer();
}

int32_t collectMatchingObjects(oop target, ObjectTest test, oop *buffer, uint32_t capacity, oop exclude) {
  Collector c = {target, test, buffer, capacity, exclude, 0};
  collectNew(c);
  if (isPointerOop(target) && isNewAddress(target)) {
    // Entries may be added while the visits store; they are read as they come.
    for (uint32_t i = 0; i < rtCount(); i++) c.visit(reinterpret_cast<const oop *>((uintptr_t)rtStart)[i]);
    return c.answer();
  }
  if (isPointerOop(target) && isOldAddress(target)) {
    if (oldRt) {
      oop seg = oldRt;
      do {
        for (uint32_t i = 0; i < objectListSegCount(seg); i++) c.visit(objectListEntries(seg)[i]);
        seg = objectListNext(seg);
      } while (seg != oldRt);
    }
  } else {
    collectPerm(c);
  }
  collectOld(c);
  return c.answer();
}

static int32_t walk(oop target, ObjectTest test, bool referrerSearch, oop *buffer, uint32_t capacity, oop exclude) {
  return referrerSearch ? collectMatchingObjects(target, test, buffer, capacity, exclude)
                        : enumerateNewAndOld(target, test, buffer, capacity, exclude);
}

static void finishResult(oop result, uint32_t named, bool weak) {
  oop *slots = slotsOf(headerOf(result));
  for (uint32_t i = 0; i < named; i++) slots[i] = nilObject();
  if (!isNewAddress(result)) {
    ObjectHeader *h = headerOf(result);
    if (incGCState == IncGCMarking && (h->flags & FlagIsMarked)) incMarkObject(result);
    if (!(h->flags & FlagInRt) && !rememberInRT(result)) storeCheckFailed(__FILE__, __LINE__);
  }
  if (weak) headerOf(result)->flags |= FlagIsGCSpecial;
}

// An object laid over the collected entries at the future survivor space's top.
static oop placeInFutureSpace(oop klass, uint32_t bytes) {
  uint32_t h = futureSpace.top;
  bool extended = bytes > SizeInlineMax;
  ObjectHeader *hd = headerOf(h);
  hd->dataPtr = h + 12 + (extended ? 4 : 0);
  hd->klass = klass;
  hd->flags = AllocPointers | ((extended ? SizeExtended : bytes) << FlagSizeShift);
  if (extended) slotsOf(hd)[-1] = bytes;
  futureSpace.top += (uint32_t)newObjectBytes(bytes);
  return h;
}

oop instancesOf(oop target, ObjectTest test, bool weak, bool referrerSearch, uint64_t *bytesNeeded) {
  oop klass = sysOops[weak ? SysOopFinalizationQueueClass : SysOopArrayClass];
  uint32_t named = formatNamedSlots(classFormatOf(klass));
  // First pass: straight into the larger free gap of new space (eden's or
  // the future survivor space's), behind room for the header, a size word
  // and the named slots.
  bool inFuture = futureSpace.end - futureSpace.top > edenEnd - edenAllocPtr;
  uint32_t gap = inFuture ? futureSpace.top : edenAllocPtr, gapEnd = inFuture ? futureSpace.end : edenEnd;
  uint32_t buffer = gap + 16 + 4 * named;
  uint32_t capacity = buffer < gapEnd ? (gapEnd - buffer) / 4 : 0;
  int32_t n = walk(target, test, referrerSearch, reinterpret_cast<oop *>((uintptr_t)buffer), capacity, 0);
  uint32_t count = n < 0 ? (uint32_t)-n : (uint32_t)n;
  uint64_t bytes = 4ull * (named + count);
  *bytesNeeded = newObjectBytes(bytes);
  if (bytes > 4ull * MaxInstanceElements) return 0;
  if (n >= 0) {
    uint32_t body = gap + 12 + (bytes > SizeInlineMax ? 4 : 0) + 4 * named;
    memmove(reinterpret_cast<void *>((uintptr_t)body), reinterpret_cast<void *>((uintptr_t)buffer), 4 * (size_t)count);
    oop result = inFuture ? placeInFutureSpace(klass, (uint32_t)bytes)
                          : allocNewObject(klass, named, (uint32_t)bytes, AllocPointers, FillNone);
    if (result && slotsOf(headerOf(result)) + named == reinterpret_cast<oop *>((uintptr_t)body)) {
      finishResult(result, named, weak);
      return result;
    }
    if (result) newSpaceFreeObject(result);
  }
  // Second pass: into an object of the counted size, which the walk skips.
  oop result = allocateObject(klass, named, (uint32_t)bytes, AllocPointers, nilObject());
  if (!result) return 0;
  int32_t again = walk(target, test, referrerSearch, slotsOf(headerOf(result)) + named, count, result);
  if (again != (int32_t)count) {
    freeObject(result);
    return 0;
  }
  finishResult(result, named, weak);
  return result;
}
