// Heap verification.  Collectors and tests run it after every operation
// that changes the heap's shape.
#include "mmVerify.h"
#include "mmObject.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmSysOop.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include <cstdarg>
#include <cstdio>

// Walks the spaces and stops at the first inconsistency, which is printed to stderr and turned
// into a false answer; an enclosing check may add a line saying where. verifyObject tests one
// object and reports whether it refers to new or old space, and verifyTenuredObject holds that
// against the remembered tables. The registry is verified before those tables, because their check
// reads registry slots through sysOops.
static bool fault(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "verifyHeap: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  return false;
}

static bool inArea(const NewSpaceArea &a, uint32_t x) { return x >= a.start && x < a.top; }

// Whether a lies on a live header of some space.
static bool isLiveHeader(uint32_t a) {
  // Headers are word aligned, so an address with either low bit set is refused before anything is
  // read through it.
  if (a & 3) return false;
  if (isNewAddress(a)) {
    if (!(a >= edenStart && a < edenAllocPtr) && !inArea(pastSpace, a) && !inArea(futureSpace, a)) return false;
  } else if (isPermAddress(a)) {
    // Headers sit 12 bytes apart, counted down from tableHigh, which is itself a header while
    // tableLow is not. With tableHigh 0x1024, 0x1018 passes but 0x101C leaves a remainder of 8 and
    // is refused.
    if (a <= permTableLow || a > permTableHigh || (permTableHigh - a) % 12) return false;
  } else {
    OldSegment *s = oldSegmentForOTE(a);
    if (!s || a <= s->tableLow || a > s->tableHigh || (s->tableHigh - a) % 12) return false;
  }
  return headerOf(a)->klass != 0;
}

// A set low bit marks an immediate value, which has no header to look up.
static bool validReference(oop v) { return (v & 1) || isLiveHeader(v); }

// Checks one object's class, body placement and slots; sets *refersNew and *refersOld.
static bool verifyObject(oop o, bool *refersNew, bool *refersOld) {
  // The two flags gather what the class, the pointer slots and a body lying in old space refer to.
  // A reference into perm space sets neither.
  const ObjectHeader *h = headerOf(o);
  *refersNew = *refersOld = false;
  uint32_t k = h->klass;
  // A married context has a tagged registry index in its class word instead of a class address, so
  // it must not be followed as a reference; only the two context classes are allowed.
  if (isMarriedContextClassWord(k)) {
    if (k != smallIntegerOop(SysOopMethodContextClass) && k != smallIntegerOop(SysOopBlockContextClass))
      return fault("object 0x%x has class word 0x%x", o, k);
  } else {
    if (!isLiveHeader(k)) return fault("object 0x%x has invalid class 0x%x", o, k);
    *refersNew = isNewAddress(k);
    *refersOld = isOldAddress(k);
  }
  uint32_t code = sizeCode(h);
  // Large and fixed bodies are matched to their owner through the chunk descriptor. The return
  // comes before the slot scan, so for these objects the flags tell of the class alone.
  if (code == SizeLarge) {
    ChunkDescriptor *c = chunkForBody(&largeSpace, h->dataPtr);
    if (!c || c->owner != o) return fault("large body of 0x%x is not owned by it", o);
    return true;
  }
  if (code == SizeFixed) {
    FixedSegment *s = fixedSegmentForAddress(h->dataPtr);
    ChunkDescriptor *c = s ? chunkForBody(&s->table, h->dataPtr) : nullptr;
    if (!c || c->owner != o) return fault("fixed body of 0x%x is not owned by it", o);
    return true;
  }
  if (code > SizeFixed) return fault("object 0x%x has size code %u", o, code);
  // Without a body the size code must be 0, since any other code promises bytes to read.
  if (h->dataPtr == 0) {
    if (code != 0) return fault("object 0x%x has no body but size code %u", o, code);
    return true;
  }
  if (isPermAddress(o) && code == 0) return true;   // a freed perm header points at permDataStart
  if (code == SizeExtended && byteSize(h) <= SizeInlineMax)
    return fault("object 0x%x is extended with %u bytes", o, byteSize(h));
  // Slots are four bytes wide, so a pointer body must be a whole number of them.
  if (hasPointers(h) && (byteSize(h) & 3)) return fault("pointer object 0x%x has %u bytes", o, byteSize(h));
  if (!hasPointers(h) || o == rtArray) return true;   // the Rt's storage holds entries, not slots
  *refersOld = *refersOld || isOldAddress(h->dataPtr);
  const oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) {
    oop v = slots[i];
    if (!validReference(v)) return fault("slot %u of 0x%x holds 0x%x", i, o, v);
    if (v & 1) continue;
    if (isNewAddress(v)) *refersNew = true;
    else if (isOldAddress(v)) *refersOld = true;
  }
  return true;
}

static bool verifyArea(const char *name, uint32_t start, uint32_t top, uint32_t end) {
  if (top < start || top > end) return fault("%s top 0x%x outside [0x%x, 0x%x]", name, top, start, end);
  uint32_t h = start;
  while (h < top) {
    const ObjectHeader *hd = headerOf(h);
    // A class word of 0 means no live object here; the contents are skipped, but the walk still
    // steps over the space.
    if (hd->klass != 0) {
      bool n, o;
      if (!verifyObject(h, &n, &o)) return fault("in %s", name);
      uint32_t code = sizeCode(hd);
      // A body that is not inline (left by become) still lies in new space.
      if (code <= SizeExtended && hd->dataPtr != 0 && bodyPtr(hd) != h + 12 && !isNewAddress(bodyPtr(hd)))
        return fault("%s object 0x%x has its body at 0x%x", name, h, hd->dataPtr);
    }
    uint32_t next = newSpaceNextObject(h);
    // The address must rise at every step, or a damaged size would keep the loop running forever.
    if (next <= h) return fault("%s walk stalls at 0x%x", name, h);
    h = next;
  }
  // The last object has to end exactly at top; landing beyond it means some size on the way was
  // wrong.
  if (h != top) return fault("%s walk passes its top: 0x%x, top 0x%x", name, h, top);
  return true;
}

bool verifyNewSpace() {
  if (edenSoftLimit < edenStart || edenSoftLimit > edenEnd) return fault("eden soft limit 0x%x", edenSoftLimit);
  // isNewAddress compares with newSpaceLimit alone, so a limit other than eden's end would put
  // addresses in the wrong space.
  if (newSpaceLimit != edenEnd) return fault("newSpaceLimit 0x%x is not eden's end", newSpaceLimit);
  newSpaceSetWalkMarkers();
  return verifyArea("eden", edenStart, edenAllocPtr, edenEnd) &&
         verifyArea("past space", pastSpace.start, pastSpace.top, pastSpace.end) &&
         verifyArea("future space", futureSpace.start, futureSpace.top, futureSpace.end);
}

// Headers found with FlagInRt during one pass; verifyRememberedTables clears it,
// verifyTenuredObject counts it up.
static uint32_t inRtSeen;

// One old or perm header: its references must be remembered.
static bool verifyTenuredObject(oop o) {
  const ObjectHeader *h = headerOf(o);
  bool refersNew, refersOld;
  if (!verifyObject(o, &refersNew, &refersOld)) return false;
  // Flag and table must agree. An entry that no longer refers to new space is accepted, but a
  // reference to new space without the flag is a fault.
  if (h->flags & FlagInRt) {
    inRtSeen++;
    if (!rtIndexOf(o)) return fault("0x%x has inRt but is not in the Rt", o);
  } else if (refersNew) {
    return fault("0x%x refers to new space but is not remembered", o);
  }
  if (!isPermAddress(o)) return true;
  if (!(h->flags & FlagIsMarked)) return fault("perm object 0x%x is not marked", o);
  // Either a reference to old space or the flag alone obliges a perm object to be in the OldRt.
  if ((refersOld || (h->flags & FlagIsInOldRt)) && !oldRtIncludes(o))
    return fault("perm object 0x%x refers to old space but is not in the OldRt", o);
  return true;
}

bool verifyRememberedTables() {
  if (rtStart > rtTop || rtTop > rtEnd || rtSoftLimit < rtStart || rtSoftLimit > rtEnd)
    return fault("Rt cursors out of order");
  // The cursors are copies of where rtArray's body begins and ends, and must follow it when it
  // moves or changes size.
  if (headerOf(rtArray)->dataPtr != rtStart || rtStart + 4 * slotCount(headerOf(rtArray)) != rtEnd)
    return fault("Rt cursors do not match its storage");
  for (uint32_t p = rtStart; p < rtTop; p += 4) {
    oop e = *reinterpret_cast<const oop *>((uintptr_t)p);
    if (!isLiveHeader(e) || isNewAddress(e)) return fault("Rt entry 0x%x is not an old or perm object", e);
    if (!(headerOf(e)->flags & FlagInRt)) return fault("Rt entry 0x%x lacks inRt", e);
  }
  inRtSeen = 0;
  // Perm headers are all verified, whereas old headers with class 0 are passed over as free.
  for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12)
    if (!verifyTenuredObject(h)) return false;
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t h = s->tableLow + 12; h <= s->tableHigh; h += 12)
      if (headerOf(h)->klass != 0 && !verifyTenuredObject(h)) return false;
  // This catches duplicates, which pass the tests on single entries: three flagged objects listed
  // in four entries give 3 against 4.
  if (inRtSeen != rtCount()) return fault("%u objects have inRt, the Rt lists %u", inRtSeen, rtCount());
  if (rtArray != sysOops[SysOopRtArray]) return fault("the Rt's storage is not registry slot 31");
  oop registered = sysOops[SysOopOldRt];
  // Without an OldRt, slot 35 must be nil; with one, it may be nil or any segment of the ring.
  if (!oldRt) return registered == nilObject() || fault("slot 35 holds 0x%x but there is no OldRt", registered);
  if (registered != nilObject() && !objectListHasSegment(oldRt, registered))
    return fault("slot 35 holds 0x%x, no segment of the OldRt", registered);
  oop seg = oldRt;
  do {
    // The count is checked before the entries are read, so the loop below stays inside the
    // segment.
    if (!isLiveHeader(seg) || objectListSegCount(seg) > ObjectListEntries) return fault("OldRt segment 0x%x", seg);
    // Matching back links also guarantee that the walk ends: it cannot slip into a loop that
    // leaves out oldRt, because the segment where it entered would have two predecessors.
    if (headerOf(objectListNext(seg))->klass == 0 || objectListPrev(objectListNext(seg)) != seg)
      return fault("OldRt ring broken after 0x%x", seg);
    for (uint32_t i = 0, n = objectListSegCount(seg); i < n; i++) {
      oop e = objectListEntries(seg)[i];
      if (!isPermAddress(e) || !isLiveHeader(e)) return fault("OldRt entry 0x%x is not a perm object", e);
    }
    seg = objectListNext(seg);
  } while (seg != oldRt);
  return true;
}

static bool verifyRegistry() {
  if (!isLiveHeader(sysOopRegistry)) return fault("registry 0x%x is not an object", sysOopRegistry);
  // The body may have moved since sysOops was last set; sysOopRefresh brings it and the immediate
  // class table up to date.
  if (sysOops != slotsOf(headerOf(sysOopRegistry))) return fault("sysOops is stale");
  if (sysOopCount > sysOopSize()) return fault("sysOopCount %u exceeds the registry size %u", sysOopCount, sysOopSize());
  if (immediateClassTable[OopTagSmallInteger] != sysOops[SysOopSmallIntegerClass] ||
      immediateClassTable[OopTagCharacter] != sysOops[SysOopCharacterClass])
    return fault("immediate class table is stale");
  return true;
}

bool verifyHeap() {
  return verifyOldSpace() && verifyLargeSpace() && verifyFixedSpace() && verifyNewSpace() && verifyRegistry() &&
         verifyRememberedTables();
}
