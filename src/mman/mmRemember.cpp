// The Rt, the OldRt and the store check.
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmScavenge.h"
#include "mmIncGC.h"
#include "mmForward.h"
#include "mmOld.h"
#include "vmInterrupt.h"
#include "exError.h"

// Keeps two tables of objects whose references a collector has to find without scanning whole
// spaces: a flat word array between rtStart and rtTop, and a ring of list segments reached through
// oldRt. Pointer stores reach them through storeCheckSlow, and a header flag per table marks
// membership so that a repeated store adds no second entry. Collections then filter, forward or
// rescan the entries, clearing the flag of each one dropped. The array cursors are raw addresses
// into the body of rtArray, so they must be recomputed whenever that body moves or changes size.
oop rtArray;
uint32_t rtStart, rtTop, rtWeakEnd, rtSoftLimit, rtEnd;
oop oldRt;
uint32_t oldRtScanCursor;

static const uint32_t RtGrowSlots = 5000;
static const uint32_t RtSpareEntries = 5000;
static const uint32_t RtWarnEntries = 10;

void storeCheckFailed(const char *file, int line) {
  // With this severity reportError must not return, because the next line promises the compiler
  // that control ends here.
  reportError(nullptr, 1032 | ErrorSeverityFatal, file, line);
  __builtin_unreachable();
}

// Expects what storeCheckAt has filtered: o is not new and v is a nonzero pointer, since
// headerOf(v) is read below.
void storeCheckSlow(oop o, oop v, const char *file, int line) {
  ObjectHeader *ho = headerOf(o);
  if (isNewAddress(v)) {
    if (!(ho->flags & FlagInRt) && !rememberInRT(o)) storeCheckFailed(file, line);
    return;
  }
  // During marking, a marked o may not be looked at again, so an unmarked v stored into it is
  // marked now.
  if (incGCState == IncGCMarking && (ho->flags & FlagIsMarked) && !(headerOf(v)->flags & FlagIsMarked))
    incMarkObject(v);
  if (isOldAddress(v) && isPermAddress(o) && !(ho->flags & FlagIsInOldRt) && !rememberInOldRt(o))
    storeCheckFailed(file, line);
}

// The limit lies 10 entries before the end, or at the end itself once the table is nearly full.
// With 1000 slots a tenth is 100, so 500 used entries give a limit of 990, while 890 or more give
// 1000. The 64-bit sum keeps a table high in the address space from wrapping.
void rtSetSoftLimit() {
  uint32_t tenth = (rtEnd - rtStart) / 4 / 10;
  uint64_t reach = (uint64_t)rtTop + 4ull * tenth;
  uint32_t warn = rtEnd - rtStart >= 4 * RtWarnEntries ? rtEnd - 4 * RtWarnEntries : rtStart;
  rtSoftLimit = reach >= warn ? rtEnd : warn;
}

void rtInit(oop storage) {
  rtArray = storage;
  ObjectHeader *h = headerOf(storage);
  rtStart = h->dataPtr;
  rtEnd = rtStart + 4 * slotCount(h);
  rtWeakEnd = 0;
  rtTop = rtStart;
  while (rtTop < rtEnd && *reinterpret_cast<uint32_t *>((uintptr_t)rtTop) != 0) rtTop += 4;
  rtSetSoftLimit();
}

// Re-reads the cursors from the body, keeping the entry counts.
static void rtAdopt(uint32_t topEntries, uint32_t weakEntries) {
  // A resize may move the body, so callers save entry counts beforehand and the addresses are
  // derived again here. A zero rtWeakEnd means unset and stays zero.
  ObjectHeader *h = headerOf(rtArray);
  rtStart = h->dataPtr;
  rtEnd = rtStart + 4 * slotCount(h);
  rtTop = rtStart + 4 * topEntries;
  rtWeakEnd = rtWeakEnd ? rtStart + 4 * weakEntries : 0;
  rtSetSoftLimit();
}

void rtGrow() {
  uint32_t top = (rtTop - rtStart) / 4, weak = rtWeakEnd ? (rtWeakEnd - rtStart) / 4 : 0;
  // On failure the cursors stay as they were; rememberInRT notices this because rtTop still equals
  // rtEnd.
  if (!growObject(rtArray, RtGrowSlots, 1)) return;
  rtAdopt(top, weak);
}

int rememberInRT(oop o) {
  ObjectHeader *h = headerOf(o);
  if (h->flags & FlagInRt) return 1;
  if (rtTop >= rtSoftLimit) {
    // Raising the limit to the end makes the early request below fire once, not on every later
    // append; rtSetSoftLimit arms it again.
    rtSoftLimit = rtEnd;
    // A table with more slots than pastSpace has words asks for a scavenge and tenuring by age;
    // the append itself still goes on.
    if (slotCount(headerOf(rtArray)) > (pastSpace.end - pastSpace.start) / 4) {
      if (!scavengeInProgress) vmInterruptSet(InterruptScavenge);
      tenureByAgeRequested = 1;
    }
    if (rtTop >= rtEnd) {
      rtGrow();
      if (rtTop >= rtEnd) return 0;
    }
  }
  *reinterpret_cast<uint32_t *>((uintptr_t)rtTop) = o;
  rtTop += 4;
  h->flags |= FlagInRt;
  return 1;
}

void rtShrink() {
  ObjectHeader *h = headerOf(rtArray);
  uint32_t spare = (rtEnd - rtTop) / 4;
  if (byteSize(h) <= 1024 || spare <= RtSpareEntries) return;
  uint32_t top = (rtTop - rtStart) / 4, weak = rtWeakEnd ? (rtWeakEnd - rtStart) / 4 : 0;
  // Keeps 5000 free entries: with 20000 slots and 3000 used, spare is 17000 and 12000 are given
  // up, leaving 8000.
  if (!freeObjectBodyTail(rtArray, spare - RtSpareEntries, 1)) return;
  rtAdopt(top, weak);
}

static void rtDrop(bool keepPerm) {
  uint32_t top = rtTop;
  for (uint32_t p = rtStart; p < top;) {
    uint32_t *slot = reinterpret_cast<uint32_t *>((uintptr_t)p);
    ObjectHeader *h = headerOf(*slot);
    if ((h->flags & FlagIsMarked) || (keepPerm && isPermAddress(*slot))) {
      p += 4;
      continue;
    }
    // The last entry fills the hole and p stays put, so the moved entry is tested next. Entry
    // order is therefore not preserved.
    h->flags &= ~FlagInRt;
    top -= 4;
    *slot = *reinterpret_cast<uint32_t *>((uintptr_t)top);
  }
  rtTop = top;
  rtSetSoftLimit();
}

void rtDropUnmarked() { rtDrop(false); }
void rtDropUnmarkedNonPerm() { rtDrop(true); }

void rtFollowForwarded() {
  for (uint32_t p = rtStart; p < rtTop; p += 4) followForwarded(reinterpret_cast<oop *>((uintptr_t)p));
}

void rtRebase(int reread) {
  uint32_t top = (rtTop - rtStart) / 4, weak = rtWeakEnd ? (rtWeakEnd - rtStart) / 4 : 0;
  if (reread) rtArray = sysOops[SysOopRtArray];
  rtAdopt(top, weak);
}

// Loading and rtInit take the first zero word as the end of the table, so stale words past rtTop
// would otherwise be read as entries.
void rtClearTail() {
  for (uint32_t p = rtTop; p < rtEnd; p += 4) *reinterpret_cast<uint32_t *>((uintptr_t)p) = 0;
}

// Answers a position counted from 1, leaving 0 to mean absent.
uint32_t rtIndexOf(oop o) {
  for (uint32_t p = rtStart, i = 1; p < rtTop; p += 4, i++)
    if (*reinterpret_cast<uint32_t *>((uintptr_t)p) == o) return i;
  return 0;
}

int rememberInOldRt(oop o) {
  ObjectHeader *h = headerOf(o);
  if (h->flags & FlagIsInOldRt) return 1;
  if (!oldRt) {
    oldRt = newObjectList();
    if (!oldRt) return 0;
    oldRtRegister();
  }
  if (!objectListAppend(&oldRt, o)) return 0;
  // Set only after the append succeeded, so a failed attempt can be retried.
  h->flags |= FlagIsInOldRt;
  return 1;
}

bool permObjectRefersToOld(oop o) {
  const ObjectHeader *h = headerOf(o);
  if (!(h->klass & 1) && isOldAddress(h->klass)) return true;
  if (sizeCode(h) <= SizeExtended && h->dataPtr != 0 && isOldAddress(h->dataPtr)) return true;
  if (!hasPointers(h) || h->dataPtr == 0 || sizeCode(h) > SizeExtended) return false;
  const oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++)
    if (!(slots[i] & 1) && slots[i] && isOldAddress(slots[i])) return true;
  return false;
}

int oldRtBuild() {
  oop list = newObjectList();
  if (!list) return 0;
  // Perm headers are 12 bytes apart and permTableHigh is itself visited. The list is built aside,
  // so oldRt is unchanged if an append fails.
  for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12) {
    if (!permObjectRefersToOld(h)) continue;
    if (!objectListAppend(&list, h)) {
      freeObjectListRing(list);
      return 0;
    }
  }
  oldRt = list;
  oldRtRegister();
  return 1;
}

// The registry slot holds nil for a missing list, which oldRtLoad takes as nothing to load.
void oldRtRegister() { sysOopAtPut(oldRt ? oldRt : nilObject(), SysOopOldRt); }

static int keepMarked(oop entry, int *stop) { return (headerOf(entry)->flags & FlagIsMarked) != 0; }
static void clearInOldRt(oop entry) { headerOf(entry)->flags &= ~FlagIsInOldRt; }

void oldRtDropUnmarked() {
  if (oldRt) objectListFilter(&oldRt, keepMarked, clearInOldRt);
}

void oldRtFollowForwarded(int moved) {
  if (!oldRt || !moved) return;
  objectListFollowForwarded(&oldRt);
  oldRtRegister();
}

// Slot 35 is re-registered: it may have named a released segment.
void oldRtCompact() {
  if (!oldRt) return;
  objectListReleaseEmpty(&oldRt);
  oldRtRegister();
}

static int keepNone(oop entry, int *stop) { return 0; }

void oldRtClear() {
  if (!oldRt) return;
  objectListFilterAndEmpty(&oldRt, keepNone, clearInOldRt);
  oldRtRegister();
}

// Without a list the answer is true for every object, so false means that a list exists and lacks
// o.
bool oldRtIncludes(oop o) { return !oldRt || objectListContains(o, oldRt); }

void oldRtThreadForCompaction() {
  if (!oldRt) return;
  oop seg = oldRt;
  do {
    for (uint32_t i = 0, n = objectListSegCount(seg); i < n; i++) {
      oop e = objectListEntries(seg)[i];
      if (!isPermAddress(e)) continue;
      ObjectHeader *h = headerOf(e);
      uint32_t code = sizeCode(h);
      if (code < 1 || code > SizeExtended || !isOldAddress(h->dataPtr)) continue;
      // The address is taken before dataPtr is overwritten. If it is 0x5000 and the word there is
      // 0x11, dataPtr becomes 0x11 and the word at 0x5000 becomes e. Until this is undone, dataPtr
      // is no body address.
      uint32_t *w = reinterpret_cast<uint32_t *>((uintptr_t)bodyPtr(h));
      h->dataPtr = *w;
      *w = e;
    }
    seg = objectListNext(seg);
  } while (seg != oldRt);
}

static bool isOldOop(oop v) { return isPointerOop(v) && isOldAddress(v); }

// Besides answering whether to keep e, this forwards its class word and, for a body in perm space,
// its old slots. Each reference is tested before it is forwarded.
int oldRtPruneTest(oop e, int *stop) {
  if (!isPermAddress(e)) return 1;
  ObjectHeader *h = headerOf(e);
  bool refers = false;
  if (isOldOop(h->klass)) {
    refers = true;
    followForwarded(&h->klass);
  }
  if (h->dataPtr == 0 || isPermAddress(h->dataPtr)) {
    if (hasPointers(h) && h->dataPtr != 0) {
      oop *slots = slotsOf(h);
      for (uint32_t i = 0, n = slotCount(h); i < n; i++)
        if (isOldOop(slots[i])) {
          refers = true;
          followForwarded(&slots[i]);
        }
    }
    return refers;
  }
  // Slots of a body outside perm space are not visited here; an old body is reason enough to keep
  // the entry.
  return refers || (sizeCode(h) <= SizeExtended && isOldAddress(h->dataPtr));
}

void oldRtPrune() {
  if (oldRt) objectListFilter(&oldRt, oldRtPruneTest, clearInOldRt);
}

void oldRtIncGCStart() {
  oldRtScanCursor = 0;
  oldRtRegister();
  if (oldRt) markObjectListSegmentsNotPerm(oldRt);
}

void rtPrintStatistics(FILE *stream) {
  fprintf(stream, "\t0 [FSS: %i, FFS: %i, WT: %i] %i @ 0x%x\n", rtWeakEnd ? (int)((rtWeakEnd - rtStart) / 4) : 0,
          (int)((rtTop - rtStart) / 4), (int)((rtSoftLimit - rtStart) / 4), (int)((rtEnd - rtStart) / 4), rtStart);
}

void oldRtPrintStatistics(FILE *stream) {
  if (!oldRt) {
    fprintf(stream, "no oldRt");
    return;
  }
  fprintf(stream, "\t%i total slots, %i used slots\n", (int)objectListCapacity(oldRt), (int)objectListCount(oldRt));
}

static int incScanKeep(oop entry, int *stop) { return incGCScanPermObject(entry); }

uint32_t oldRtIncGCScan(int checkInterrupts, uint32_t objectBudget, int32_t byteBudget, int *done, int *stop,
                        uint32_t *count) {
  if (!oldRt) {
    *done = 1;
    *stop = 0;
    return 0;
  }
  uint32_t before = *count;
  // The cursor returned is where the next call resumes. *count accumulates over calls, hence the
  // subtraction for this call's share.
  oldRtScanCursor = objectListScanBudgeted(&oldRt, incScanKeep, clearInOldRt, oldRtScanCursor, checkInterrupts,
                                           objectBudget, byteBudget, done, stop, count);
  return *count - before;
}

uint32_t oldRtIncGCScanObjects(uint32_t objectBudget, int *done, uint32_t *count) {
  if (!oldRt) {
    *done = 1;
    return 0;
  }
  // The scan requires a stop result, but this variant does not pass it on.
  int stop;
  uint32_t before = *count;
  oldRtScanCursor = objectListScan(&oldRt, incScanKeep, clearInOldRt, oldRtScanCursor, objectBudget, done, &stop, count);
  return *count - before;
}

// A perm object listed in a table, other than the loader's own roots.
static bool needsPermRelocation(oop o) {
  return isPermAddress(o) && o != sysOopRegistry && o != rtArray && !(oldRt && objectListHasSegment(oldRt, o));
}

void oldRtLoad(int swap, int relocatePerm, const ImageRelocation *relocation) {
  oop list = sysOops[SysOopOldRt];
  if (list == nilObject()) return;
  oldRt = list;
  // Comes before the loop below, which follows the entries and segment links as loaded addresses.
  objectListLoad(swap, relocatePerm, oldRt, relocation);
  if (!relocatePerm || !relocation) return;
  oop seg = oldRt;
  do {
    for (uint32_t i = 0, n = objectListSegCount(seg); i < n; i++) {
      oop e = objectListEntries(seg)[i];
      if (needsPermRelocation(e)) relocation->references(e);
    }
    seg = objectListNext(seg);
  } while (seg != oldRt);
}

void rtLoad(int swap, int relocatePerm, const ImageRelocation *relocation) {
  rtArray = sysOops[SysOopRtArray];
  bool moves = relocatePerm && relocation;
  // Must precede the read of dataPtr below, which needs the relocated body address.
  if (moves && isPermAddress(rtArray)) relocation->references(rtArray);
  ObjectHeader *h = headerOf(rtArray);
  rtStart = h->dataPtr;
  rtEnd = rtStart + 4 * slotCount(h);
  rtWeakEnd = 0;
  uint32_t p = rtStart;
  for (; p < rtEnd; p += 4) {
    uint32_t *w = reinterpret_cast<uint32_t *>((uintptr_t)p);
    if (*w == 0) break;
    // Bytes are reversed first because relocate expects the stored value in native order.
    if (swap) *w = __builtin_bswap32(*w);
    if (relocation) *w = relocation->relocate(*w);
    // Objects flagged as in the OldRt are left to oldRtLoad, as relocating the same references
    // twice would shift them twice.
    if (moves && !(headerOf(*w)->flags & FlagIsInOldRt) && needsPermRelocation(*w)) relocation->references(*w);
  }
  rtTop = p;
  rtSetSoftLimit();
}
