// Global mark-sweep.  Marking uses borrowed space only: the mark stack lies
// in new space's largest free gap (grey objects grow up from its low end,
// objects over 16384 bytes are scanned in pieces from its high end); weak
// objects and set-aside ephemerons are listed in the emptied code-cache
// zone.  An object that finds no room on the stack is tagged (bit 0 of its
// body pointer) and found again by a rescan of the heap.
#include "mmGlobalGC.h"
#include "mmCompact.h"
#include "mmFinalization.h"
#include "mmFixed.h"
#include "mmIncGC.h"
#include "mmLarge.h"
#include "mmLoad.h"
#include "mmNewSpace.h"
#include "mmObjectList.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmSpaces.h"
#include "nmReclaim.h"
#include "nmCache.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmStack.h"
#include "mmSysOop.h"

uint64_t gcCount, ggcCount, markStackOverflowCount, weakListOverflowCount;
int globalMarkOverflow, globalDeferEphemerons;
uint32_t globalMarkStackMaxWords;

static const uint32_t BigScanBytes = 16384;
static const uint32_t PieceWords = 32768 / 4;
static const uint32_t PieceYieldBytes = 32768;
static const uint32_t MinStackWords = 3;    // room for one big-object entry

static inline uint32_t *words(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

// Perm space present and apart: perm objects count as live and are never marked.
static bool permLive;
static oop rtStorage;
// The stack: [stackLow, lowTop) grey objects; [highTop, stackHigh) big
// objects as {object, next slot, end slot}, the one being scanned lowest.
static uint32_t stackLow, stackHigh, lowTop, highTop;
static uint32_t spareStack[96];
// The weak list grows up from zoneLow to weakTop, the ephemeron list down
// from zoneHigh to ephemeronTop.
static uint32_t zoneLow, zoneHigh, weakTop, ephemeronTop;

static inline bool countsLive(oop v) {
  if (!isPointerOop(v)) return true;
  if (permLive && isPermAddress(v)) return true;
  return (headerOf(v)->flags & FlagIsMarked) != 0;
}
static inline bool neverMarked(oop v) { return !isPointerOop(v) || (permLive && isPermAddress(v)); }

// Slots of a pointer object whose body may carry the overflow tag.
static inline oop *untaggedSlots(const ObjectHeader *h) { return reinterpret_cast<oop *>((uintptr_t)(h->dataPtr & ~3u)); }
static uint32_t namedSlotsOf(const ObjectHeader *h) {
  uint32_t k = h->klass;
  oop cls = (k & 1) ? sysOops[k >> 2] : k;
  return formatNamedSlots((uint32_t)smallIntegerValue(untaggedSlots(headerOf(cls))[ClassFormatSlot]));
}

// A pointer object with a body of slots (the Rt's storage is never scanned).
static bool scannable(oop o) {
  const ObjectHeader *h = headerOf(o);
  return hasPointers(h) && h->dataPtr != 0 && sizeCode(h) <= SizeExtended && byteSize(h) != 0 && o != rtStorage;
}

static void tagOverflow(oop o) {
  headerOf(o)->dataPtr |= 1;
  globalMarkOverflow = 1;
}

static bool pushLow(oop o) {
  if (highTop - lowTop < 4) return false;
  words(lowTop)[0] = o;
  lowTop += 4;
  return true;
}

static bool pushHigh(oop o, uint32_t from, uint32_t end) {
  if (highTop - lowTop < 12) return false;
  highTop -= 12;
  words(highTop)[0] = o;
  words(highTop)[1] = from;
  words(highTop)[2] = end;
  return true;
}

// Marks v; a scannable object is pushed, any other has its class marked.
static void markRef(oop v) {
  while (!neverMarked(v)) {
    ObjectHeader *h = headerOf(v);
    if (h->flags & FlagIsMarked) return;
    h->flags |= FlagIsMarked;
    if (scannable(v)) {
      if (!pushLow(v)) tagOverflow(v);
      return;
    }
    if (h->klass & 1) return;
    v = h->klass;
  }
}

static void markRange(const ObjectHeader *h, uint32_t from, uint32_t to) {
  oop *slots = slotsOf(h);
  for (uint32_t i = from; i < to; i++) markRef(slots[i]);
}

static bool appendWeak(oop o) {
  if (ephemeronTop - weakTop < 4) return false;
  words(weakTop)[0] = o;
  weakTop += 4;
  return true;
}

static bool appendEphemeron(oop o) {
  if (ephemeronTop - weakTop < 4) return false;
  ephemeronTop -= 4;
  words(ephemeronTop)[0] = o;
  return true;
}

// Scans a grey object (or a root scanned in place).
static void scanObject(oop o) {
  ObjectHeader *h = headerOf(o);
  if (!(h->klass & 1)) markRef(h->klass);
  if (!scannable(o)) return;
  uint32_t n = slotCount(h);
  if (h->flags & FlagIsGCSpecial) {
    if (!(h->flags & FlagEphemeronNotWeak)) {
      uint32_t named = namedSlotsOf(h);
      if (appendWeak(o)) n = named < n ? named : n;
      else weakListOverflowCount++;
    } else if (globalDeferEphemerons && !countsLive(slotsOf(h)[0])) {
      if (appendEphemeron(o)) return;
      weakListOverflowCount++;
    }
  }
  if (4ull * n > BigScanBytes) {
    if (!pushHigh(o, 0, n)) tagOverflow(o);
    return;
  }
  markRange(h, 0, n);
}

// The next piece of the big object on top of the high end.
static void scanBigPiece() {
  oop o = words(highTop)[0];
  uint32_t from = words(highTop)[1], end = words(highTop)[2];
  uint32_t stop = end - from > PieceWords ? from + PieceWords : end;
  uint32_t lowAtStart = lowTop;
  const oop *slots = slotsOf(headerOf(o));
  uint32_t entry = highTop;
  while (from < stop && lowTop - lowAtStart < PieceYieldBytes) markRef(slots[from++]);
  // markRef only grows the low end, so the entry has not moved.
  if (from < end) words(entry)[1] = from;
  else highTop += 12;
}

// Scans every tagged object of new space and of the old tables again.
static void rescanArea(uint32_t start, uint32_t top) {
  for (uint32_t a = start; a < top;) {
    ObjectHeader *h = headerOf(a);
    bool tagged = h->klass != 0 && (h->dataPtr & 1);
    if (tagged) h->dataPtr &= ~1u;
    uint32_t next = newSpaceNextObject(a);
    if (tagged) scanObject(a);
    a = next;
  }
}

static void globalMarkRescanOverflow() {
  rescanArea(pastSpace.start, pastSpace.top);
  rescanArea(edenStart, edenAllocPtr);
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12) {
      ObjectHeader *h = headerOf(a);
      if (h->klass == 0 || !(h->dataPtr & 1)) continue;
      h->dataPtr &= ~1u;
      scanObject(a);
    }
}

// Traces a set-aside ephemeron: pushed, or scanned in place when perm.
static void traceListed(oop e) {
  if (neverMarked(e)) scanObject(e);
  else if (!pushLow(e)) tagOverflow(e);
}

// Listed ephemerons whose key is now live go back to tracing; the lowest
// entry fills each hole.
static bool globalMarkRecheckEphemerons() {
  bool moved = false;
  for (uint32_t p = ephemeronTop; p < zoneHigh;) {
    oop e = words(p)[0];
    if (!countsLive(slotsOf(headerOf(e))[0])) {
      p += 4;
      continue;
    }
    words(p)[0] = words(ephemeronTop)[0];
    ephemeronTop += 4;
    if (p < ephemeronTop) p = ephemeronTop;
    traceListed(e);
    moved = true;
  }
  return moved;
}

static void globalMarkDrain() {
  for (;;) {
    while (lowTop > stackLow) {
      lowTop -= 4;
      scanObject(words(lowTop)[0]);
    }
    if (highTop < stackHigh) {
      scanBigPiece();
      continue;
    }
    if (globalMarkOverflow) {
      markStackOverflowCount++;
      globalMarkOverflow = 0;
      globalMarkRescanOverflow();
      continue;
    }
    if (globalDeferEphemerons && globalMarkRecheckEphemerons()) continue;
    return;
  }
}

// New-space age bits share the mark bit: a mark starts from clear headers.
static void clearNewSpaceAges(uint32_t start, uint32_t top) {
  for (uint32_t a = start; a < top; a = newSpaceNextObject(a))
    if (headerOf(a)->klass != 0) headerOf(a)->flags &= ~FlagAgeMask;
}

static void globalMarkSetup(bool perm) {
  permLive = perm;
  globalMarkOverflow = 0;
  globalDeferEphemerons = 1;
  rtStorage = rtArray;
  newSpaceSetWalkMarkers();
  clearNewSpaceAges(edenStart, edenAllocPtr);
  clearNewSpaceAges(pastSpace.start, pastSpace.top);
  // One word past each allocation pointer keeps the walk marker.
  uint32_t edenLow = edenAllocPtr + 4, futureLow = futureSpace.top + 4;
  uint32_t edenRoom = edenEnd > edenLow ? edenEnd - edenLow : 0;
  uint32_t futureRoom = futureSpace.end > futureLow ? futureSpace.end - futureLow : 0;
  stackLow = edenRoom >= futureRoom ? edenLow : futureLow;
  uint32_t room = (edenRoom >= futureRoom ? edenRoom : futureRoom) & ~3u;
  if (globalMarkStackMaxWords && room > 4 * globalMarkStackMaxWords) room = 4 * globalMarkStackMaxWords;
  if (room < 4 * MinStackWords) {
    stackLow = (uint32_t)(uintptr_t)spareStack;
    room = sizeof spareStack;
  }
  stackHigh = highTop = stackLow + room;
  lowTop = stackLow;
  // The code cache's free room: the translated code around it stays intact.
  zoneLow = nmZone.free;
  zoneHigh = nmZone.list > zoneLow ? nmZone.list & ~3u : zoneLow;
  weakTop = zoneLow;
  ephemeronTop = zoneHigh;
}

// Set-aside ephemerons whose keys only they reach: queued when all fit,
// then traced strongly either way.
static void globalMarkDeadKeys() {
  uint32_t n = (zoneHigh - ephemeronTop) / 4;
  bool room = n && reserveFinalizationSlots(n);
  globalDeferEphemerons = 0;
  for (uint32_t p = ephemeronTop; p < zoneHigh; p += 4) {
    oop e = words(p)[0];
    if (room) enqueueUnweakened(e);
    traceListed(e);
  }
  ephemeronTop = zoneHigh;
  globalMarkDrain();
}

void globalMark() {
  globalMarkSetup(false);
  markRef(sysOopRegistry);
  if (oldRt) markObjectListSegments(oldRt);
  globalMarkDrain();
  globalMarkDeadKeys();
}

void globalMarkPerm() {
  globalMarkSetup(true);
  if (isPermAddress(sysOopRegistry)) scanObject(sysOopRegistry);
  else markRef(sysOopRegistry);
  if (oldRt) {
    markObjectListSegmentsNotPerm(oldRt);
    oop seg = oldRt;
    do {
      for (uint32_t i = 0, n = objectListSegCount(seg); i < n; i++) {
        oop e = objectListEntries(seg)[i];
        if (neverMarked(e)) scanObject(e);
        else markRef(e);
      }
      seg = objectListNext(seg);
    } while (seg != oldRt);
  }
  for (uint32_t p = rtStart; p < rtTop; p += 4) {
    oop e = words(p)[0];
    if (isPermAddress(e)) scanObject(e);
  }
  globalMarkDrain();
  globalMarkDeadKeys();
}

// Weak slots whose referents died hold the tombstone; each weak object that
// lost one is queued once.  The list is taken from the last appended.
static void nilWeakSlots() {
  oop tombstone = sysOops[SysOopTombstone];
  for (uint32_t p = weakTop; p > zoneLow;) {
    p -= 4;
    oop o = words(p)[0];
    ObjectHeader *h = headerOf(o);
    bool lost = false;
    oop *slots = slotsOf(h);
    for (uint32_t i = namedSlotsOf(h), n = slotCount(h); i < n; i++)
      if (!countsLive(slots[i])) {
        slots[i] = tombstone;
        lost = true;
      }
    if (lost) enqueueForFinalization(o);
  }
  weakTop = zoneLow;
}

void globalNilWeakSlots() { nilWeakSlots(); }
void globalNilWeakSlotsPerm() { nilWeakSlots(); }

int mmGlobalGC(int withPerm) {
  if (withPerm) {
    oop q = sysOops[SysOopFinalizationQueue];
    if (permPresent && isPermAddress(q) && !(headerOf(q)->flags & FlagIsInOldRt) && !rememberInOldRt(q)) return 0;
  }
  blowAwayIncGC();
  oldRtRegister();
  // The active context waits in the collectors' first parked slot.
  int32_t slot = parkedOopSlots[0];
  if (slot < 0) return 0;
  sysOopAtPut(activeContext(), (uint32_t)slot);
  bool flushed = stackFlushAll();
  if (flushed) {
    codeCacheEmpty();
    mmScavengeKeepingWeak();
    if (withPerm) {
      permSetMarks(0);
      joinPermToOldSpace();
    }
    if (permPresent && !permJoined) {
      globalMarkPerm();
      globalNilWeakSlotsPerm();
      rtDropUnmarkedNonPerm();
      largeSpaceFreeDeadOld();
      fixedSpaceFreeDeadOld();
    } else {
      globalMark();
      globalNilWeakSlots();
      rtDropUnmarked();
      oldRtDropUnmarked();
      largeSpaceFreeDeadNonNew();
      fixedSpaceFreeDeadNonNew();
    }
    compactOldSpace(withPerm && permJoined);
    largeSpaceCoalesce();
    fixedSpaceCoalesce();
    oldRtPrune();
    rtFollowForwarded();
    newSpaceClearMarks();
    sysOopRefresh();
    if (withPerm && permJoined) {
      splitPermFromOldSpace();
      permSetMarks(1);
    }
    signalFinalizationIfPending();
    rtShrink();
    oldRtCompact();
    sysOopShrink();
    shrinkFinalizationQueue();
  }
  resumeContext(sysOops[slot]);
  sysOops[slot] = nilObject();
  return flushed ? 1 : 0;
}

void gcPrintStatistics(FILE *stream) {
  fprintf(stream, "GGCs: %lli, GCs: %lli\n", (long long)ggcCount, (long long)gcCount);
  fprintf(stream, "Mark stack overflows: %lli, weak object list overflows: %lli\n", (long long)markStackOverflowCount,
          (long long)weakListOverflowCount);
}
