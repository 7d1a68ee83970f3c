// Eden and survivor-space allocation and the tidying of new-space objects.
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "mmAllocate.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include "mmForward.h"
#include "vmInterrupt.h"
#include <cstring>

// Carves objects off eden by bumping edenAllocPtr, falls back to pastSpace.top when eden is full,
// and answers 0 when neither has room. Both areas must stay walkable from header to header, as
// each object's size is the way to the next one. Freeing, shrinking in place and clearing marks
// therefore cover a gap with a filler, a header whose class word is 0. newSpaceInit has to run
// first, and newSpaceSetWalkMarkers before a walk with newSpaceNextObject.
uint32_t edenStart, edenAllocPtr, edenSoftLimit, edenEnd;
NewSpaceArea pastSpace, futureSpace;
uint32_t newSpaceLimit;

void newSpaceInit(uint32_t edenLow, uint32_t edenHigh, uint32_t reserveWords, NewSpaceArea past, NewSpaceArea future) {
  edenStart = edenAllocPtr = edenLow;
  edenEnd = newSpaceLimit = edenHigh;
  uint64_t reserve = 4ull * reserveWords;
  // The product is 64-bit, so a huge reserve cannot wrap. Reserving 50 words of a 1000-byte eden
  // puts the soft limit at offset 800; a reserve as large as eden puts it at edenLow, and the
  // first allocation already raises the interrupt.
  edenSoftLimit = reserve >= edenHigh - edenLow ? edenLow : edenHigh - (uint32_t)reserve;
  pastSpace = past;
  futureSpace = future;
}

// Writes header, size word and fill of an object placed at h.
static oop placeNewObject(uint32_t h, oop klass, uint32_t byteSize, uint32_t flags, oop fill) {
  bool extended = byteSize > SizeInlineMax;
  uint32_t body = h + 12 + (extended ? 4 : 0);
  ObjectHeader *hd = headerOf(h);
  hd->dataPtr = body;
  hd->klass = klass;
  hd->flags = (flags & ~FlagSizeMask) | ((extended ? SizeExtended : byteSize) << FlagSizeShift);
  if (extended) reinterpret_cast<uint32_t *>((uintptr_t)body)[-1] = byteSize;
  if (fill != FillNone) fillWords(reinterpret_cast<uint32_t *>((uintptr_t)body), ((uint64_t)byteSize + 3) / 4, fill);
  return h;
}

// Bump tests never form pointer + size, which could wrap: the pointer may
// already lie in eden's reserve, past the soft limit.
static bool edenTake(uint64_t need, uint32_t *at) {
  uint32_t ptr = edenAllocPtr;
  // Passing the soft limit only requests a scavenge; the object still goes into the reserve if it
  // fits before edenEnd.
  if (ptr > edenSoftLimit || need > edenSoftLimit - ptr) vmInterruptSet(InterruptScavenge);
  if (ptr > edenEnd || need > edenEnd - ptr) return false;
  edenAllocPtr = ptr + (uint32_t)need;
  *at = ptr;
  return true;
}

static bool pastTake(uint64_t need, uint32_t *at) {
  uint32_t ptr = pastSpace.top;
  if (ptr > pastSpace.end || need > pastSpace.end - ptr) return false;
  pastSpace.top = ptr + (uint32_t)need;
  *at = ptr;
  return true;
}

oop allocPastObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill) {
  uint32_t h;
  if (!pastTake(newObjectBytes(byteSize), &h)) return 0;
  return placeNewObject(h, klass, byteSize, flags, fill);
}

oop allocNewObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill) {
  uint32_t h;
  if (!edenTake(newObjectBytes(byteSize), &h)) return allocPastObject(klass, named, byteSize, flags, fill);
  return placeNewObject(h, klass, byteSize, flags, fill);
}

uint32_t newSpaceAllocHeader() {
  uint32_t h;
  if (edenTake(12, &h) || pastTake(12, &h)) return h;
  return 0;
}

// The last header of an area may have its body elsewhere, and newSpaceNextObject then reads the
// word at the allocation pointer. The marker's low bits are 00, so the walk does not take a stale
// SmallInteger there for a skip count.
void newSpaceSetWalkMarkers() {
  *reinterpret_cast<uint32_t *>((uintptr_t)edenAllocPtr) = NewSpaceWalkMarker;
  *reinterpret_cast<uint32_t *>((uintptr_t)pastSpace.top) = NewSpaceWalkMarker;
  *reinterpret_cast<uint32_t *>((uintptr_t)futureSpace.top) = NewSpaceWalkMarker;
}

// dataPtr holds the forwarding mark here, so the size word is read at h + 12 and not through the
// body. An inline size of 10 gives h + 24.
uint32_t newSpaceNextObjectForwarded(uint32_t h) {
  const ObjectHeader *hd = headerOf(h);
  uint32_t code = sizeCode(hd);
  if (code == SizeLarge || code == SizeFixed) return h + 12;
  if (code == SizeExtended) {
    uint32_t size = *reinterpret_cast<const uint32_t *>((uintptr_t)(h + 12));
    return h + 12 + (uint32_t)bodyAllocationSize(size);
  }
  return h + 12 + ((code + 3) & ~3u);
}

void initFillerHeader(uint32_t address) {
  ObjectHeader *hd = headerOf(address);
  hd->dataPtr = 0;
  hd->klass = 0;
}

// Keeps the number of words beyond the 12-byte header in flags, where the walk expects it: a
// 20-byte gap gives 2. next must be at least h + 12.
static void makeFiller(uint32_t h, uint32_t next) {
  initFillerHeader(h);
  headerOf(h)->flags = (next - h - 12) / 4;
}

void newSpaceFreeObject(oop header) {
  ObjectHeader *hd = headerOf(header);
  if (hd->klass == 0) return;
  newSpaceSetWalkMarkers();
  // Computed before makeFiller overwrites the size it depends on.
  uint32_t next = newSpaceNextObject(header);
  uint32_t code = sizeCode(hd);
  if (code == SizeLarge) largeSpaceReplaceOwner(header, 0);
  else if (code == SizeFixed) fixedSpaceReplaceOwner(header, 0);
  makeFiller(header, next);
}

static void setPointerSize(ObjectHeader *hd, uint32_t bytes) {
  if (hasSizeWord(hd)) slotsOf(hd)[-1] = bytes;
  else setSizeCode(hd, bytes);
}

oop shrinkObjectInPlace(oop header, uint32_t n) {
  ObjectHeader *hd = headerOf(header);
  uint32_t s = slotCount(hd);
  // A filler needs three words, so a smaller cut takes the copying path below, as does a body
  // outside new space. n must not exceed s, or the unsigned difference wraps.
  if (s - n >= 3 && isNewAddress(hd->dataPtr) && hd->dataPtr != 0) {
    uint32_t oldEnd = hd->dataPtr + 4 * s;
    // For 2015 bytes or less the walk counts no size word, so the body moves down over it. Cutting
    // 600 slots to 100 moves the body from h + 16 to h + 12 and leaves a filler from h + 412 to h
    // + 2416.
    if (sizeCode(hd) == SizeExtended && 4 * n <= SizeInlineMax) {
      uint32_t *slots = slotsOf(hd);
      memmove(slots - 1, slots, 4 * n);
      hd->dataPtr -= 4;
      setSizeCode(hd, 4 * n);
    } else {
      setPointerSize(hd, 4 * n);
    }
    makeFiller(hd->dataPtr + 4 * n, oldEnd);
    return header;
  }
  uint32_t oldBytes = byteSize(hd);
  // The original wears the smaller size only while it is copied, then gets its old size back.
  setPointerSize(hd, 4 * n);
  oop copy = shallowCopyInNewSpace(header);
  setPointerSize(headerOf(header), oldBytes);
  return copy;
}

oop shrinkObject(oop header, uint32_t n) {
  ObjectHeader *hd = headerOf(header);
  uint32_t s = slotCount(hd);
  if (s < n) return 0;
  if (s == n) return header;
  if (isOldAddress(header)) return freeObjectBodyTail(header, s - n, s - n) ? header : 0;
  return shrinkObjectInPlace(header, n);
}

oop newSpaceFindByClass(uint32_t start, uint32_t end, oop klass) {
  newSpaceSetWalkMarkers();
  for (uint32_t h = start; h < end; h = newSpaceNextObject(h))
    if (headerOf(h)->klass == klass) return h;
  return 0;
}

static void clearMarksIn(uint32_t start, uint32_t top) {
  for (uint32_t h = start; h < top;) {
    ObjectHeader *hd = headerOf(h);
    uint32_t next = newSpaceNextObject(h);
    // A filler's flags are a word count, so klass is tested before the mark bit.
    if (hd->klass == 0 || !(hd->flags & FlagIsMarked)) {
      if (hd->klass != 0) {
        uint32_t code = sizeCode(hd);
        if (code == SizeLarge) largeSpaceReplaceOwner(h, 0);
        else if (code == SizeFixed) fixedSpaceReplaceOwner(h, 0);
      }
      makeFiller(h, next);
    } else {
      hd->flags &= ~FlagIsMarked;
      if (!isMarriedContextClassWord(hd->klass)) followForwarded(&hd->klass);
      if (hasPointers(hd) && hd->dataPtr != 0 && sizeCode(hd) <= SizeExtended) {
        oop *slots = slotsOf(hd);
        for (uint32_t i = 0, n = slotCount(hd); i < n; i++) followForwarded(&slots[i]);
      }
    }
    h = next;
  }
}

void newSpaceClearMarks() {
  newSpaceSetWalkMarkers();
  clearMarksIn(edenStart, edenAllocPtr);
  clearMarksIn(pastSpace.start, pastSpace.top);
}
