// The incremental collector's cycle: start, marking steps, nilling of weak
// slots, the paced sweep of the old object tables, abandoning a cycle and
// undoing its marks, and finishing whatever runs before a global collection
// or a snapshot.
#include "mmIncGC.h"
#include "mmIncGCMark.h"
#include "mmObjectList.h"
#include "mmRemember.h"
#include "mmFinalization.h"
#include "mmOld.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "vmInterrupt.h"
#include "exError.h"

// The state decides what the next call of incMarkSweep does: resting starts a cycle, marking goes
// on until the mark phase is done, nilling clears weak slots, and sweeping frees what stayed
// unmarked before the state returns to resting. An aborted mark phase goes to abandoning instead,
// where marks are cleared chunk by chunk until resting is reached again. Between steps the
// position is held in these statics, so a cycle can be spread over many calls. blowAwayIncGC
// drives whatever is in progress to resting in one call.
uint8_t incGCState = IncGCResting;
uint32_t sweepCursor = 0xFFFFFFFF;
IncGCStatistics incGCStats;
uint64_t incGCCycleCount, incGCOverflowCount, incGCAbortCount;

// Headers visited per chunk of the sweep and of the unmark.
static const uint32_t ChunkHeaders = 8192;

// These outlive a step so that the next one resumes where the last stopped. A null segment means
// the walk has passed the last table.
static OldSegment *sweepSegment, *unmarkSegment;
static uint32_t unmarkCursor;

static void inconsistent(const char *message, int line) { reportError(message, IncGCErrorCode, __FILE__, line); }

// Weak means that FlagIsGCSpecial is set and FlagEphemeronNotWeak is clear, tested with one mask;
// a body without pointers has no slots to treat as weak.
static inline bool isWeakHeader(const ObjectHeader *h) {
  return (h->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == FlagIsGCSpecial && hasPointers(h);
}

// Serves interrupts 0-4; true when a reschedule is pending.
static bool serveInterrupts() {
  if (vmInterruptWord & 0x1F) vmServiceInterrupts0to4();
  return (vmInterruptWord & (1u << InterruptReschedule)) != 0;
}

// End of the chunk of headers from cursor in seg.
static uint32_t chunkEnd(const OldSegment *seg, uint32_t cursor) {
  // The sum is made in 64 bits so that a table near the top of the address space cannot wrap it. A
  // full chunk spans 8192 * 12 = 98304 bytes. The limit is one entry past tableHigh because the
  // header at tableHigh is itself visited, and an end above tableHigh therefore tells the callers
  // that the segment is finished.
  uint64_t end = (uint64_t)cursor + 12ull * ChunkHeaders, limit = (uint64_t)seg->tableHigh + 12;
  return (uint32_t)(end < limit ? end : limit);
}

static inline uint32_t lowestHeader(const OldSegment *seg) { return seg->tableLow + 12; }

// Both walks keep a pointer to their segment between steps and later read its next link and
// bounds, so releasing it would leave that pointer dangling.
bool incGCHoldsSegment(const void *segment) {
  return (incGCState == IncGCSweeping && segment == sweepSegment) ||
         (incGCState == IncGCAbandoning && segment == unmarkSegment);
}

// ---- undoing marks ----

static void incGCUnmarkStart() {
  unmarkSegment = firstOldSegment;
  unmarkCursor = unmarkSegment ? lowestHeader(unmarkSegment) : 0;
}

// Budgets and interrupts are looked at only after a whole chunk, so even a budget of 0 makes
// progress, by up to 8192 headers. The state becomes resting, and the answer 1, only once the last
// segment is done.
static int incGCUnmarkStep(int checkInterrupts, uint32_t objectBudget) {
  uint64_t visited = 0;
  while (unmarkSegment) {
    uint32_t end = chunkEnd(unmarkSegment, unmarkCursor);
    for (uint32_t h = unmarkCursor; h < end; h += 12) headerOf(h)->flags &= ~FlagIsMarked;
    if (end > unmarkCursor) visited += (end - unmarkCursor) / 12;
    unmarkCursor = end;
    if (end > unmarkSegment->tableHigh) {
      unmarkSegment = unmarkSegment->next;
      if (!unmarkSegment) break;
      unmarkCursor = lowestHeader(unmarkSegment);
    }
    if (checkInterrupts && serveInterrupts()) break;
    if (objectBudget != IncGCUnlimited && visited >= objectBudget) break;
  }
  incGCStats.unmarkHeadersVisited += visited;
  if (unmarkSegment) return 0;
  incGCState = IncGCResting;
  return 1;
}

// The first call frees the lists and sets up the walk; later calls find the state abandoning and
// just continue it.
int undoIncMark(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget) {
  if (incGCState != IncGCAbandoning) {
    if (incGCState != IncGCMarking) inconsistent("undoIncMark: incremental GC in wrong state", __LINE__);
    incGCFreeMarkingLists();
    incGCFreeWeakList();
    incGCUnmarkStart();
    incOldRtScanDone = 1;
    incGCState = IncGCAbandoning;
  }
  return incGCUnmarkStep(checkInterrupts, objectBudget);
}

// ---- start ----

static int incGCStart() {
  // Without its lists the cycle cannot mark, so it goes straight to abandoning, and the following
  // steps walk the tables to the end before a new start is tried.
  if (!incGCCreateLists()) {
    incGCUnmarkStart();
    incGCState = IncGCAbandoning;
    return 0;
  }
  incGCStats = {};
  incAbortFlag = 0;
  incDeferEphemerons = 1;
  oldRtIncGCStart();
  incOldRtScanDone = 0;
  // The state must be set before the roots are scanned: incGCScanPermObject puts weak objects and
  // ephemerons on their lists only while marking.
  incGCState = IncGCMarking;
  incGCMarkRoots();
  return 1;
}

// ---- nilling ----

static void incGCNilWeakSlots() {
  oop tombstone = sysOops[SysOopTombstone];
  for (oop o; (o = incGCListPop(&incWeakList));) {
    ObjectHeader *h = headerOf(o);
    // The object may have changed its kind or lost its body since it was listed, so both are
    // tested again.
    if (!isWeakHeader(h) || h->dataPtr == 0) continue;
    uint32_t named = formatNamedSlots(classFormatOf(classOf(o))), n = slotCount(h);
    bool lost = false;
    // Named slots are strong and were traced by marking. With 2 named slots out of 5, only slots
    // 2, 3 and 4 are examined.
    for (uint32_t i = named; i < n; i++) {
      oop v = slotsOf(h)[i];
      // Only an unmarked old referent is about to be freed by the sweep; immediates, objects
      // outside old space and marked objects stay.
      if (!isPointerOop(v) || !isOldAddress(v) || (headerOf(v)->flags & FlagIsMarked)) continue;
      storeSlot(o, i, tombstone);
      lost = true;
    }
    incGCStats.weakNilled++;
    if (n > named) incGCStats.weakBytesNilled += 4ull * (n - named);
    // One entry is queued per object, however many of its slots were lost.
    if (lost) enqueueForFinalization(o);
  }
  incGCFreeWeakList();
  signalFinalizationIfPending();
}

// ---- sweeping ----

static void incGCSweepStart() {
  sweepSegment = firstOldSegment;
  sweepCursor = sweepSegment ? lowestHeader(sweepSegment) : 0xFFFFFFFF;
}

// A marked header survives and is unmarked for the next cycle; an unmarked one with a class is
// freed. A class word of 0 denotes an entry with no object in it.
static void sweepHeader(uint32_t a, uint64_t *freed) {
  ObjectHeader *h = headerOf(a);
  if (h->flags & FlagIsMarked) {
    h->flags &= ~FlagIsMarked;
    return;
  }
  if (h->klass == 0) return;
  // The size has to be read before freeObject gives the entry up.
  uint32_t bytes = byteSize(h);
  incGCStats.objectsFreed++;
  incGCStats.bytesFreed += bytes;
  *freed += bytes;
  freeObject(a);
}

// As in the unmark walk, budgets are tested after a full chunk and can be overshot: with a byte
// budget of 1000, a chunk that frees 5000 bytes is still completed.
static int incGCSweepStep(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget) {
  uint64_t visited = 0, freed = 0;
  while (sweepSegment) {
    uint32_t end = chunkEnd(sweepSegment, sweepCursor);
    for (uint32_t h = sweepCursor; h < end; h += 12) sweepHeader(h, &freed);
    if (end > sweepCursor) visited += (end - sweepCursor) / 12;
    sweepCursor = end;
    if (end > sweepSegment->tableHigh) {
      sweepSegment = sweepSegment->next;
      if (!sweepSegment) break;
      sweepCursor = lowestHeader(sweepSegment);
    }
    if (checkInterrupts && serveInterrupts()) break;
    if (objectBudget != IncGCUnlimited && visited >= objectBudget) break;
    if (byteBudget != IncGCUnlimited && freed >= byteBudget) break;
  }
  incGCStats.sweepHeadersVisited += visited;
  if (sweepSegment) return 0;
  sweepCursor = 0xFFFFFFFF;
  return 1;
}

// ---- the step ----

static void markStep(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget) {
  IncGCMarkResult r = incGCMarkStep(checkInterrupts, objectBudget, byteBudget);
  if (r == IncGCMarkAborted) {
    // With an object budget of 0 this clears at most one chunk; later calls of incMarkSweep do the
    // rest.
    undoIncMark(0, 0, 0);
  } else if (r == IncGCMarkDone) {
    // The cursor is placed before nilling begins, so headers allocated from here on are born
    // marked and the sweep does not take them for garbage.
    incGCSweepStart();
    incGCState = IncGCNilling;
    incGCNilWeakSlots();
    incGCState = IncGCSweeping;
  }
}

// The byte budget comes first here, while the step functions take the interrupt flag, then
// objects, then bytes. Only the call that completes the sweep answers 1.
int incMarkSweep(uint32_t byteBudget, uint32_t objectBudget, int checkInterrupts) {
  switch (incGCState) {
    case IncGCResting:
      if (!incGCStart()) return 0;
      markStep(checkInterrupts, objectBudget, byteBudget);
      return 0;
    case IncGCMarking:
      markStep(checkInterrupts, objectBudget, byteBudget);
      return 0;
    case IncGCNilling:
      // The sweep cursor was already set when marking ended, so only the weak objects still listed
      // have to be dealt with.
      incGCNilWeakSlots();
      incGCState = IncGCSweeping;
      return 0;
    case IncGCSweeping:
      if (!incGCSweepStep(checkInterrupts, objectBudget, byteBudget)) return 0;
      incGCCycleCount++;
      rtShrink();
      oldRtCompact();
      sysOopShrink();
      incGCState = IncGCResting;
      return 1;
    case IncGCAbandoning:
      undoIncMark(checkInterrupts, objectBudget, byteBudget);
      return 0;
    default:
      inconsistent("incMarkSweep: incremental GC in unknown state", __LINE__);
      undoIncMark(checkInterrupts, objectBudget, byteBudget);
      return 0;
  }
}

// Marking is undone, but a cycle that has reached nilling or sweeping is run forward to its end.
// Both count as aborts.
void blowAwayIncGC() {
  if (incGCState != IncGCResting) incGCAbortCount++;
  switch (incGCState) {
    case IncGCMarking:
    case IncGCAbandoning:
      if (!undoIncMark(0, IncGCUnlimited, IncGCUnlimited)) inconsistent("blowAwayIncGC: undoIncMark failed", __LINE__);
      break;
    case IncGCNilling:
    case IncGCSweeping:
      // From nilling this takes two calls, one that moves on to sweeping and one that finishes it.
      // A call that neither completes the cycle nor changes the state is reported.
      for (;;) {
        uint8_t before = incGCState;
        if (incMarkSweep(IncGCUnlimited, IncGCUnlimited, 0)) break;
        if (incGCState == before) inconsistent("blowAwayIncGC: incMarkSweep failed", __LINE__);
      }
      break;
    case IncGCResting:
      break;
    default:
      inconsistent("blowAwayIncGC: incremental GC in unknown state", __LINE__);
  }
  incGCStats = {};
}

// The counters are printed whole: long is 32 bits here.
void incGCPrintStatistics(FILE *stream) {
  fprintf(stream, "IGCs: %lli, mark stack overflows: %lli, aborts: %lli\n", (long long)incGCCycleCount,
          (long long)incGCOverflowCount, (long long)incGCAbortCount);
}
