// The generation scavenger.  Roots are the Rt entries and the stack zone's
// frames; copies in the future space are scanned in address order (Cheney),
// tenured objects through the Rt, which they join.  Weak objects and
// ephemerons get their own phases when weak references are processed.
#include "mmScavenge.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "mmOld.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmSysOop.h"
#include "mmIncGC.h"
#include "mmFinalization.h"
#include "mmCompact.h"
#include "nmReclaim.h"
#include "mmEnumerate.h"
#include "mmScheduler.h"
#include "vmStack.h"
#include "vmInterrupt.h"
#include "exError.h"
#include "exOption.h"

uint32_t tenureThreshold = 10240;
int scavengeInProgress;
int tenureByAgeRequested;
uint64_t scavengeCount;
int32_t scavengeSemaphoreIndex = -1;
uint32_t edenFraction, tenureFraction, largeFraction;
void (*scavengeStackRootsHook)() = stackScavengeRoots;

static uint32_t tenureBoundary, savedTenureBoundary, ageThreshold;
static uint32_t largeTenureQuota, largeTenured;
static ScavengeTenurePredicate predicate;
static bool weakAsStrong, deferEphemerons;
// Lists of moved new weak objects and ephemerons, linked through the flags
// word of their old (forwarded) headers; 0 ends a list.
static uint32_t newWeakList;
static uint32_t ephemeronHead, ephemeronTail, ephemeronResume;
static uint32_t deadKeyBoundary, deadEphemeronCount;
// Rt entries [0, weak end) are the weak prefix, [weak end, rtScanIndex) are
// scanned, the rest wait.
static uint32_t rtScanIndex;
static bool skipMarkedEntries;
static uint32_t futureScan;
static oop tenureClass, tenureReferent, tenurePairA, tenurePairB;

// Age patterns: age bit 0 in header bit 15, bit 1 in bit 28, bit 2 in bit 29.
static const uint32_t ageBitsTable[8] = {
  0, FlagIsInOldRt, FlagInRt, FlagInRt | FlagIsInOldRt,
  FlagIsMarked, FlagIsMarked | FlagIsInOldRt, FlagIsMarked | FlagInRt, FlagAgeMask,
};

static inline uint32_t ageOf(uint32_t flags) {
  return ((flags >> 15) & 1) | (((flags >> 28) & 1) << 1) | (((flags >> 29) & 1) << 2);
}
static inline bool isNewOop(oop v) { return (v & 3) == 0 && v != 0 && isNewAddress(v); }
static inline bool inFuture(uint32_t a) { return a >= futureSpace.start && a < futureSpace.top; }
static inline bool isForwarded(oop v) { return (headerOf(v)->dataPtr & 3) == OopTagForwarded; }
static inline oop forwardOf(oop v) { return headerOf(v)->dataPtr & ~3u; }
// A new object that has not been moved (yet).
static inline bool unmoved(oop v) { return isNewOop(v) && !inFuture(v) && !isForwarded(v); }
static inline bool isWeakHeader(const ObjectHeader *h) {
  return (h->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == FlagIsGCSpecial;
}
static inline bool bodyElsewhere(uint32_t code) { return code == SizeLarge || code == SizeFixed; }
// Slots an object's walk covers: pointer objects with an inline or old body.
static inline uint32_t pointerSlots(const ObjectHeader *h) {
  return hasPointers(h) && h->dataPtr != 0 && sizeCode(h) <= SizeExtended ? slotCount(h) : 0;
}
static inline uint32_t namedSlotsOf(const ObjectHeader *h) {
  return formatNamedSlots(classFormatOf(classOf(oopOf(h))));
}
static inline oop keyOf(const ObjectHeader *h) { return slotCount(h) ? slotsOf(h)[0] : 0; }
// The weak Rt entries and set-aside ephemerons lie before rtWeakEnd.
static inline oop &rtAt(uint32_t i) { return reinterpret_cast<oop *>((uintptr_t)rtStart)[i]; }
static inline uint32_t weakEnd() { return (rtWeakEnd - rtStart) / 4; }
static inline void setWeakEnd(uint32_t w) { rtWeakEnd = rtStart + 4 * w; }

static void copyWords(uint32_t *to, const uint32_t *from, uint32_t n) {
  while (n >= 16) {
    to[0] = from[0]; to[1] = from[1]; to[2] = from[2]; to[3] = from[3];
    to[4] = from[4]; to[5] = from[5]; to[6] = from[6]; to[7] = from[7];
    to[8] = from[8]; to[9] = from[9]; to[10] = from[10]; to[11] = from[11];
    to[12] = from[12]; to[13] = from[13]; to[14] = from[14]; to[15] = from[15];
    to += 16, from += 16, n -= 16;
  }
  while (n--) *to++ = *from++;
}

// ---- fatal failure ----

static void repairSlot(oop *slot) {
  if (isNewOop(*slot) && isForwarded(*slot)) *slot = forwardOf(*slot);
}

static void repairStackSlot(uint32_t address) { repairSlot(reinterpret_cast<oop *>((uintptr_t)address)); }

static void repairObject(ObjectHeader *h) {
  if (!isMarriedContextClassWord(h->klass)) repairSlot(&h->klass);
  for (uint32_t i = 0, n = pointerSlots(h); i < n; i++) repairSlot(&slotsOf(h)[i]);
}

// A forwarded header's flags may hold a list link: its size comes from the copy.
static uint32_t nextHeader(uint32_t h) {
  const ObjectHeader *hd = headerOf(h);
  if (hd->klass == 0 || (hd->dataPtr & 3) != OopTagForwarded) return newSpaceNextObject(h);
  const ObjectHeader *to = headerOf(hd->dataPtr & ~3u);
  return h + 12 + (bodyElsewhere(sizeCode(to)) ? 0 : (uint32_t)bodyAllocationSize(byteSize(to)));
}

static void repairArea(uint32_t start, uint32_t top) {
  for (uint32_t h = start; h < top; h = nextHeader(h)) {
    ObjectHeader *hd = headerOf(h);
    if (hd->klass != 0 && (hd->dataPtr & 3) != OopTagForwarded) repairObject(hd);
  }
}

// With -xq the heap is first made walkable for the dump: every reference
// follows the forwarding marks.
[[noreturn]] static void mmScavengeFatal(const char *message, int line) {
  if (dumpOnExit) {
    newSpaceSetWalkMarkers();
    repairArea(edenStart, edenAllocPtr);
    repairArea(pastSpace.start, pastSpace.top);
    repairArea(futureSpace.start, futureSpace.top);
    for (uint32_t i = 0, n = rtCount(); i < n; i++) repairObject(headerOf(rtAt(i)));
    stackForEachSlot(repairStackSlot);
  }
  reportError(message, 1029, __FILE__, line);
  __builtin_unreachable();
}

// ---- moving one object ----

static void appendEphemeron(ObjectHeader *h) {
  h->flags = 0;
  if (ephemeronTail) headerOf(ephemeronTail)->flags = oopOf(h);
  else ephemeronHead = oopOf(h);
  ephemeronTail = oopOf(h);
}

static oop scavengeCopyObject(ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  uint32_t bytes = 12 + (bodyElsewhere(code) ? 0 : (uint32_t)bodyAllocationSize(byteSize(h)));
  uint32_t to = futureSpace.top;
  if (to > futureSpace.end || bytes > futureSpace.end - to) return 0;
  ObjectHeader *c = headerOf(to);
  if (!bodyElsewhere(code) && h->dataPtr != 0 && bodyPtr(h) != oopOf(h) + 12) {
    // A body that become left elsewhere in new space is copied in behind the header.
    copyWords(reinterpret_cast<uint32_t *>((uintptr_t)to), reinterpret_cast<const uint32_t *>(h), 3);
    copyWords(reinterpret_cast<uint32_t *>((uintptr_t)(to + 12)), reinterpret_cast<const uint32_t *>((uintptr_t)bodyPtr(h)),
              (bytes - 12) / 4);
    c->dataPtr = to + 12 + (hasSizeWord(h) ? 4 : 0);
  } else {
    copyWords(reinterpret_cast<uint32_t *>((uintptr_t)to), reinterpret_cast<const uint32_t *>(h), bytes / 4);
    if (!bodyElsewhere(code) && h->dataPtr != 0) c->dataPtr = h->dataPtr - oopOf(h) + to;
  }
  futureSpace.top = to + bytes;
  if (!weakAsStrong && (h->flags & FlagIsGCSpecial) && hasPointers(h)) {
    if (!(h->flags & FlagEphemeronNotWeak)) {
      h->flags = newWeakList;
      newWeakList = oopOf(h);
    } else if (unmoved(keyOf(c))) {
      appendEphemeron(h);
    }
  }
  return to;
}

static oop scavengeTenureObject(ObjectHeader *h, uint32_t markFlag) {
  uint32_t code = sizeCode(h);
  // Age bits would read as isMarked, inRt and isInOldRt outside new space.
  uint32_t flags = h->flags & ~FlagAgeMask;
  oop n;
  if (!bodyElsewhere(code)) {
    uint32_t bytes = byteSize(h);
    n = allocOldObject(h->klass, bytes, flags, FillNone, true);
    if (!n) return 0;
    if (bytes) copyWords(slotsOf(headerOf(n)), slotsOf(h), (bytes + 3) / 4);
  } else {
    n = allocOldObject(h->klass, 0, flags, FillNone, true);
    if (!n) return 0;
    headerOf(n)->dataPtr = h->dataPtr;
    setSizeCode(headerOf(n), code);
  }
  ObjectHeader *nh = headerOf(n);
  if (pointerSlots(nh) && !(nh->flags & FlagInRt) && !rememberInRT(n)) {
    freeObject(n);
    return 0;
  }
  if (markFlag) incMarkObject(n);
  return n;
}

uint32_t scavengeObject(ObjectHeader *h, uint32_t markFlag, uint32_t force) {
  uint32_t a = oopOf(h);
  bool tenureFirst;
  if (tenureBoundary && a >= pastSpace.start && a < tenureBoundary && sizeCode(h) != SizeLarge) tenureFirst = true;
  else if (predicate && predicate(h)) tenureFirst = true;
  else tenureFirst = force != 0;
  oop to;
  if (tenureFirst) {
    to = scavengeTenureObject(h, markFlag);
    if (!to) to = scavengeCopyObject(h);
  } else {
    to = scavengeCopyObject(h);
    if (!to) to = scavengeTenureObject(h, markFlag);
  }
  if (!to) {
    compactOldSpaceOnly();
    to = scavengeTenureObject(h, markFlag);
    if (!to) mmScavengeFatal("Cannot tenure object.", __LINE__);
  }
  h->dataPtr = to | OopTagForwarded;
  return h->dataPtr;
}

bool mmForwardIfMoved(oop *slot) {
  oop v = *slot;
  if (inFuture(v)) return true;
  if (!isForwarded(v)) return false;
  *slot = forwardOf(v);
  return true;
}

// What a pass over some words found.
struct WordScan {
  bool stillNew = false;     // a word still refers to new space
  bool becameOld = false;    // a word now refers to a tenured object
};

static void scavengeWord(oop *slot, uint32_t markFlag, uint32_t force, WordScan &s) {
  oop v = *slot;
  if (!isNewOop(v)) return;
  if (inFuture(v)) {
    s.stillNew = true;
    return;
  }
  oop to = isForwarded(v) ? forwardOf(v) : (scavengeObject(headerOf(v), markFlag, force) & ~3u);
  *slot = to;
  if (isNewAddress(to)) s.stillNew = true;
  else s.becameOld = true;
}

// The class word (classes found in new space are tenured) and the first n
// slots of a remembered object; answers whether a referent is still new.
static bool scavengeReferents(oop o, uint32_t n, uint32_t markFlag, const char *oldRtFailure) {
  ObjectHeader *h = headerOf(o);
  WordScan s;
  if (!isMarriedContextClassWord(h->klass)) scavengeWord(&h->klass, markFlag, 1, s);
  // Through a copy: a tenure may compact old space and move this body.
  for (uint32_t i = 0; i < n; i++) {
    oop v = slotsOf(h)[i];
    scavengeWord(&v, markFlag, 0, s);
    slotsOf(h)[i] = v;
  }
  if (s.becameOld && isPermAddress(o) && !(h->flags & FlagIsInOldRt) && !rememberInOldRt(o))
    mmScavengeFatal(oldRtFailure, __LINE__);
  return s.stillNew;
}

static const char *const ReferentsOldRtFailure = "Cannot grow oldRt while scavenging referents.";
static const char *const EphemeronOldRtFailure = "Cannot grow oldRt while scavenging referents (alt).";

// A copy's class word and slots, traced strongly.
static void traceCopy(ObjectHeader *c) {
  WordScan s;
  if (!isMarriedContextClassWord(c->klass)) scavengeWord(&c->klass, 0, 1, s);
  for (uint32_t i = 0, n = pointerSlots(c); i < n; i++) {
    oop v = slotsOf(c)[i];
    scavengeWord(&v, 0, 0, s);
    slotsOf(c)[i] = v;
  }
}

// ---- tenure predicates ----

static bool tenureLargeWithinQuota(ObjectHeader *h) {
  if (sizeCode(h) != SizeLarge || largeTenured >= largeTenureQuota) return false;
  largeTenured += (byteSize(h) + 3) / 4;
  return true;
}

static bool tenureByAge(ObjectHeader *h) {
  uint32_t pattern = h->flags & FlagAgeMask;
  h->flags &= ~FlagAgeMask;
  if (pattern >= ageThreshold) return true;
  uint32_t a = oopOf(h);
  return a >= pastSpace.start && a < savedTenureBoundary && sizeCode(h) != SizeLarge;
}

static bool tenureAlways(ObjectHeader *h) { return true; }
static bool tenureIfClass(ObjectHeader *h) { return h->klass == tenureClass; }
static bool tenureIfRefersTo(ObjectHeader *h) { return objectRefersTo(tenureReferent, oopOf(h)) != 0; }
static bool tenureIfPair(ObjectHeader *h) { return oopOf(h) == tenurePairA || oopOf(h) == tenurePairB; }

static void ageUp(oop v) {
  if (!isNewOop(v)) return;
  ObjectHeader *h = headerOf(v);
  uint32_t age = ageOf(h->flags);
  if (age < 7) h->flags = (h->flags & ~FlagAgeMask) | ageBitsTable[age + 1];
}

// Ages the new referents of the Rt's objects, once per reference, and sets
// the threshold so that about the older half of the entries see their new
// referents tenured.
static void rtAgeReferents() {
  uint32_t n = rtCount();
  for (uint32_t i = 0; i < n; i++) {
    const ObjectHeader *h = headerOf(rtAt(i));
    if (!isMarriedContextClassWord(h->klass)) ageUp(h->klass);
    for (uint32_t j = 0, m = pointerSlots(h); j < m; j++) ageUp(slotsOf(h)[j]);
  }
  uint32_t counts[8] = {};
  for (uint32_t i = 0; i < n; i++) {
    const ObjectHeader *h = headerOf(rtAt(i));
    uint32_t least = 7;
    if (!isMarriedContextClassWord(h->klass) && isNewOop(h->klass)) least = ageOf(headerOf(h->klass)->flags);
    for (uint32_t j = 0, m = pointerSlots(h); j < m && least > 1; j++) {
      oop v = slotsOf(h)[j];
      if (isNewOop(v) && ageOf(headerOf(v)->flags) < least) least = ageOf(headerOf(v)->flags);
    }
    counts[least]++;
  }
  uint32_t half = n / 2, accumulated = 0, age = 0;
  for (int a = 7; a >= 0; a--) {
    if (accumulated >= half) {
      age = (uint32_t)a;
      break;
    }
    accumulated += counts[a];
  }
  ageThreshold = ageBitsTable[age];
}

// ---- the Rt during a scavenge ----

static void rtSwap(uint32_t i, uint32_t j) {
  oop t = rtAt(i);
  rtAt(i) = rtAt(j);
  rtAt(j) = t;
}

static void rtMoveToPrefix(uint32_t i) {
  uint32_t w = weakEnd();
  rtSwap(i, w);
  setWeakEnd(w + 1);
}

// Drops entry i, keeping the prefix, the scanned and the waiting entries
// apart; the entry that takes position i has not been looked at there yet.
static void rtRemove(uint32_t i) {
  headerOf(rtAt(i))->flags &= ~FlagInRt;
  uint32_t w = weakEnd();
  if (i < w) {
    rtAt(i) = rtAt(w - 1);
    i = w - 1;
    setWeakEnd(w - 1);
  }
  if (i < rtScanIndex) {
    rtAt(i) = rtAt(rtScanIndex - 1);
    i = --rtScanIndex;
  }
  rtAt(i) = rtAt(rtCount() - 1);
  rtTop -= 4;
}

static bool deferredEphemeron(const ObjectHeader *h) {
  return isEphemeronHeader(h) && unmoved(keyOf(h));
}

// Scans the Rt from rtScanIndex to its top, which rises as objects are
// tenured.  Weak objects (named slots scanned) and ephemerons with an
// unreached key go into the weak prefix.
static bool scavengeRTEntries() {
  bool worked = false;
  while (rtScanIndex < rtCount()) {
    worked = true;
    oop e = rtAt(rtScanIndex);
    ObjectHeader *h = headerOf(e);
    if (skipMarkedEntries && (h->flags & FlagIsMarked)) {
      rtScanIndex++;
      continue;
    }
    if (!weakAsStrong && isWeakHeader(h)) {
      scavengeReferents(e, namedSlotsOf(h), 0, ReferentsOldRtFailure);
      rtMoveToPrefix(rtScanIndex++);
      continue;
    }
    if (!weakAsStrong && deferredEphemeron(h)) {
      rtMoveToPrefix(rtScanIndex++);
      continue;
    }
    if (scavengeReferents(e, pointerSlots(h), 0, ReferentsOldRtFailure)) rtScanIndex++;
    else rtRemove(rtScanIndex);
  }
  return worked;
}

// The future space from the last scan position to its top.
static bool scanFuture(uint32_t markFlag) {
  bool worked = false;
  while (futureScan < futureSpace.top) {
    worked = true;
    ObjectHeader *c = headerOf(futureScan);
    uint32_t code = sizeCode(c);
    futureScan += 12 + (bodyElsewhere(code) ? 0 : (uint32_t)bodyAllocationSize(byteSize(c)));
    if (!weakAsStrong && deferEphemerons && deferredEphemeron(c)) continue;
    WordScan s;
    if (!isMarriedContextClassWord(c->klass)) scavengeWord(&c->klass, markFlag, 1, s);
    uint32_t n = pointerSlots(c);
    if (!weakAsStrong && isWeakHeader(c) && namedSlotsOf(c) < n) n = namedSlotsOf(c);
    for (uint32_t i = 0; i < n; i++) scavengeWord(&slotsOf(c)[i], markFlag, 0, s);
  }
  return worked;
}

static void scanRtAndFuture() {
  bool worked;
  do {
    worked = scavengeRTEntries();
    worked |= scanFuture(0);
  } while (worked);
}

// While the incremental collector marks: the marked entries first, so that
// what they reach is tenured marked.
static void scavengeMarkedRTEntries() {
  uint32_t i = rtScanIndex;
  bool worked;
  do {
    worked = false;
    while (i < rtCount()) {
      worked = true;
      oop e = rtAt(i);
      ObjectHeader *h = headerOf(e);
      if (!(h->flags & FlagIsMarked)) {
        i++;
      } else if (!weakAsStrong && isWeakHeader(h)) {
        scavengeReferents(e, namedSlotsOf(h), 1, ReferentsOldRtFailure);
        rtMoveToPrefix(i++);
        rtScanIndex = weakEnd();
      } else if (scavengeReferents(e, pointerSlots(h), 1, ReferentsOldRtFailure)) {
        i++;
      } else {
        rtRemove(i);
      }
    }
    worked |= scanFuture(1);
  } while (worked);
}

// ---- weak objects and ephemerons ----

static void scavengeRootFinalQueue() {
  oop q = sysOops[SysOopFinalizationQueue];
  if (!isPointerOop(q) || q == nilObject() || isNewAddress(q)) return;
  ObjectHeader *h = headerOf(q);
  if (isPermAddress(q) && !(h->flags & FlagIsInOldRt) && !rememberInOldRt(q))
    mmScavengeFatal("Cannot add final queue to oldRt.", __LINE__);
  if (h->flags & FlagInRt) return;
  if (!rememberInRT(q)) mmScavengeFatal("Cannot add final queue to rt.", __LINE__);
  rtMoveToPrefix(rtCount() - 1);
  rtScanIndex++;
  scavengeReferents(q, namedSlotsOf(h), 0, ReferentsOldRtFailure);
}

// Phase A: listed ephemerons whose key has been reached are traced and unlisted.
static bool scavengeEphemeronList() {
  bool worked = false;
  uint32_t prev = 0;
  for (uint32_t e = ephemeronHead; e;) {
    uint32_t next = headerOf(e)->flags;
    ObjectHeader *c = headerOf(forwardOf(e));
    if (unmoved(keyOf(c))) {
      prev = e;
    } else {
      traceCopy(c);
      worked = true;
      next = headerOf(e)->flags;   // tracing may have appended after e
      if (prev) headerOf(prev)->flags = next;
      else ephemeronHead = next;
      if (ephemeronTail == e) ephemeronTail = prev;
    }
    e = next;
  }
  return worked;
}

// Moves prefix entry i back among the scanned entries, or out of the Rt.
static void rtLeavePrefix(uint32_t i, bool stillNew) {
  uint32_t w = weakEnd() - 1;
  rtSwap(i, w);
  setWeakEnd(w);
  if (!stillNew) rtRemove(w);
}

// Phase A: prefix ephemerons whose key has been reached.
static bool scavengeRtEphemerons() {
  bool worked = false;
  for (uint32_t i = 0; i < weakEnd();) {
    oop e = rtAt(i);
    ObjectHeader *h = headerOf(e);
    if (!isEphemeronHeader(h) || unmoved(keyOf(h))) {
      i++;
      continue;
    }
    worked = true;
    rtLeavePrefix(i, scavengeReferents(e, pointerSlots(h), 0, EphemeronOldRtFailure));
  }
  return worked;
}

// A key reachable only through ephemerons: copied in phase B.
static bool hasDeadKey(const ObjectHeader *h) {
  oop k = keyOf(h);
  return isNewOop(k) && inFuture(k) && k >= deadKeyBoundary;
}

// Phase B: the listed ephemerons not traced yet, all slots.
static bool scavengeDeadKeyEphemeronList() {
  bool worked = false;
  uint32_t e = ephemeronResume ? headerOf(ephemeronResume)->flags : ephemeronHead;
  for (; e; e = headerOf(e)->flags) {
    ObjectHeader *c = headerOf(forwardOf(e));
    traceCopy(c);
    if (hasDeadKey(c)) deadEphemeronCount++;
    ephemeronResume = e;
    worked = true;
  }
  return worked;
}

// Phase B: prefix ephemerons whose key is not in the future space yet; only
// those whose key turns out dead stay in the prefix.
static bool scavengeRtDeadKeyEphemerons() {
  bool worked = false;
  for (uint32_t i = 0; i < weakEnd();) {
    oop e = rtAt(i);
    ObjectHeader *h = headerOf(e);
    if (!isEphemeronHeader(h) || (isNewOop(keyOf(h)) && inFuture(keyOf(h)))) {
      i++;
      continue;
    }
    worked = true;
    bool stillNew = scavengeReferents(e, pointerSlots(h), 0, EphemeronOldRtFailure);
    if (hasDeadKey(h)) {
      deadEphemeronCount++;
      i++;
    } else {
      rtLeavePrefix(i, stillNew);
    }
  }
  return worked;
}

// Queues every dead-key ephemeron as a strong object, or none when the
// queue cannot make room for all of them.
static void scavengeQueueDeadEphemerons() {
  if (deadEphemeronCount == 0) return;
  uint32_t n = 0;
  for (uint32_t e = ephemeronHead; e; e = headerOf(e)->flags)
    if (hasDeadKey(headerOf(forwardOf(e)))) n++;
  for (uint32_t i = 0; i < weakEnd(); i++)
    if (isEphemeronHeader(headerOf(rtAt(i))) && hasDeadKey(headerOf(rtAt(i)))) n++;
  if (n == 0 || !reserveFinalizationSlots(n)) return;
  for (uint32_t e = ephemeronHead; e; e = headerOf(e)->flags) {
    oop c = forwardOf(e);
    if (isEphemeronHeader(headerOf(c)) && hasDeadKey(headerOf(c))) enqueueUnweakened(c);
  }
  for (uint32_t i = 0; i < weakEnd(); i++) {
    oop e = rtAt(i);
    if (isEphemeronHeader(headerOf(e)) && hasDeadKey(headerOf(e))) enqueueUnweakened(e);
  }
}

// The indexed slots of a weak object: forwarded referents are followed,
// dead ones replaced by the tombstone; an object that lost one is queued.
static void nilDeadWeakSlots(oop o) {
  ObjectHeader *h = headerOf(o);
  oop tombstone = sysOops[SysOopTombstone];
  bool lost = false, refersOld = false;
  for (uint32_t i = namedSlotsOf(h), n = pointerSlots(h); i < n; i++) {
    oop *slot = &slotsOf(h)[i];
    oop v = *slot;
    if (!isNewOop(v)) continue;
    if (inFuture(v)) break;
    if (isForwarded(v)) {
      *slot = forwardOf(v);
    } else {
      *slot = tombstone;
      lost = true;
    }
    refersOld |= isPointerOop(*slot) && isOldAddress(*slot);
  }
  if (refersOld && isPermAddress(o)) {
    if (!(h->flags & FlagIsInOldRt) && !rememberInOldRt(o))
      mmScavengeFatal("Cannot grow oldRt while updating weak objects.", __LINE__);
    incGCNoteTenured(o);
  }
  if (lost) enqueueForFinalization(o);
}

static bool refersToNew(const ObjectHeader *h) {
  if (!isMarriedContextClassWord(h->klass) && isNewOop(h->klass)) return true;
  for (uint32_t i = 0, n = pointerSlots(h); i < n; i++)
    if (isNewOop(slotsOf(h)[i])) return true;
  return false;
}

static void scavengeWeakRtEntries() {
  rtScanIndex = rtCount();
  for (uint32_t i = 0; i < weakEnd();) {
    oop e = rtAt(i);
    if (isWeakHeader(headerOf(e))) nilDeadWeakSlots(e);
    if (refersToNew(headerOf(e))) i++;
    else rtRemove(i);
  }
}

static void scavengeWeakNewObjects() {
  for (uint32_t e = newWeakList; e; e = headerOf(e)->flags) nilDeadWeakSlots(forwardOf(e));
}

static void scavengeWeakAndEphemerons() {
  scavengeRootFinalQueue();
  bool worked;
  do {
    worked = scavengeEphemeronList();
    worked |= scavengeRtEphemerons();
    worked |= scavengeRTEntries();
    worked |= scanFuture(0);
  } while (worked);
  deadKeyBoundary = futureSpace.top;
  deferEphemerons = false;
  deadEphemeronCount = 0;
  do {
    worked = scavengeDeadKeyEphemeronList();
    worked |= scavengeRTEntries();
    worked |= scavengeRtDeadKeyEphemerons();
    worked |= scanFuture(0);
  } while (worked);
  scavengeQueueDeadEphemerons();
  scavengeWeakRtEntries();
  scavengeWeakNewObjects();
}

// ---- the scavenge ----

int mmScavengeWith(int mode, ScavengeTenurePredicate given, int skipRoomCheck) {
  newWeakList = 0;
  ephemeronHead = ephemeronTail = ephemeronResume = 0;
  deadKeyBoundary = 0;
  weakAsStrong = mode == ScavengeWeakAsStrong;
  deferEphemerons = !weakAsStrong;
  uint32_t pastUsed = (pastSpace.top - pastSpace.start) / 4;
  if (!skipRoomCheck && !oldSegmentWithRoomFor((edenAllocPtr - edenStart) / 4 + pastUsed)) return 0;
  tenureBoundary = pastUsed > tenureThreshold ? pastSpace.start + 4 * (pastUsed - tenureThreshold) : 0;
  largeTenureQuota = largeSpaceFreeBelowLimit();
  largeTenured = 0;
  predicate = given ? given : largeTenureQuota >= 1 ? tenureLargeWithinQuota : nullptr;
  scavengeCount++;
  scavengeInProgress = 1;
  // Only a request raised during this scavenge asks for the next one.
  int requested = tenureByAgeRequested;
  tenureByAgeRequested = 0;
  if (predicate == tenureByAge) {
    rtAgeReferents();
    savedTenureBoundary = tenureBoundary;
    tenureBoundary = 0;
    requested = 0;
  }
  // Objects placed in the future space before the scavenge (all-instances
  // answers) are scanned like the copies.
  futureScan = futureSpace.start;
  setWeakEnd(0);
  rtScanIndex = 0;
  skipMarkedEntries = false;
  if (incGCState == IncGCMarking) {
    scavengeMarkedRTEntries();
    skipMarkedEntries = true;
  }
  scavengeStackRootsHook();
  scanRtAndFuture();
  if (!weakAsStrong) scavengeWeakAndEphemerons();

  rtWeakEnd = 0;
  nmAfterScavenge();
  rtSetSoftLimit();
  largeSpaceAfterScavenge();
  fixedSpaceAfterScavenge();
  NewSpaceArea emptied = pastSpace;
  pastSpace = futureSpace;
  futureSpace = emptied;
  futureSpace.top = futureSpace.start;
  edenAllocPtr = edenStart;
  rtShrink();
  signalFinalizationIfPending();
  bool raised = tenureByAgeRequested != 0;
  tenureByAgeRequested |= requested;
  if (raised) vmInterruptSet(InterruptScavenge);
  else vmInterruptClear(InterruptScavenge);
  scavengeInProgress = 0;
  lowSpaceCheck();
  return 1;
}

static void signalScavengeSemaphore() {
  int32_t i = scavengeSemaphoreIndex;
  if (i >= 1 && (uint32_t)i < sysOopSize() && sysOops[i] != nilObject()) signalSemaphore(sysOops[i]);
}

static int scavengeAndSignal(int mode, ScavengeTenurePredicate given, int skipRoomCheck) {
  if (!mmScavengeWith(mode, given, skipRoomCheck)) return 0;
  signalScavengeSemaphore();
  return 1;
}

int mmScavengeInterrupt() {
  return scavengeAndSignal(ScavengeWeakProcessed, tenureByAgeRequested ? tenureByAge : nullptr, 1);
}
int mmScavengeKeepingWeak() { return scavengeAndSignal(ScavengeWeakAsStrong, nullptr, 0); }
int mmScavengeTenuringAll() { return scavengeAndSignal(ScavengeWeakProcessed, tenureAlways, 0); }
int mmScavengeTenuringAllKeepingWeak() { return scavengeAndSignal(ScavengeWeakAsStrong, tenureAlways, 0); }

int mmScavengeTenuringClass(oop klass) {
  tenureClass = klass;
  return mmScavengeWith(ScavengeWeakAsStrong, tenureIfClass, 0);
}

int mmScavengeTenuringIf(oop object) {
  tenureReferent = object;
  return mmScavengeWith(ScavengeWeakAsStrong, tenureIfRefersTo, 0);
}

int mmScavengeTenuringPair(oop a, oop b) {
  tenurePairA = a;
  tenurePairB = b;
  return mmScavengeWith(ScavengeWeakAsStrong, tenureIfPair, 0);
}

uint32_t scavengeSetTenureThreshold(uint32_t bytes) {
  uint32_t capacity = (pastSpace.end - pastSpace.start) / 4;
  uint32_t cap = capacity > 250 ? capacity - 250 : 0;
  uint32_t words = bytes / 4;
  tenureThreshold = words < cap ? words : cap;
  return 4 * tenureThreshold;
}

uint32_t scavengeTenureThreshold() { return 4 * tenureThreshold; }

// The count is printed whole: long is 32 bits here.
void scavengePrintStatistics(FILE *stream) {
  fprintf(stream, "Scavenges: %lli, low space limit: %li, reserve slots: %li\n", (long long)scavengeCount,
          (long)lowSpaceLimit, (long)oldSpaceReserve);
}
