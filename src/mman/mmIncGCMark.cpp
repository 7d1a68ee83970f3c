// Incremental marking: greying, scanning grey objects in budgeted steps,
// big bodies in pieces, weak objects and ephemerons set aside, the final
// phase that tenures new space and marks the stack, and the barriers that
// rescan objects changed behind the store check.
#include "mmIncGC.h"
#include "mmIncGCMark.h"
#include "vmStack.h"
#include "nmReclaim.h"
#include "mmObjectList.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "vmInterrupt.h"

// Marking moves each object from unmarked to marked and listed, then to scanned, with these lists
// holding the work between steps. incGCMarkStep first scans the old Rt, then markLoop empties the
// mark stack, the big bodies in pieces, and the ephemerons whose keys were reached. When nothing
// is left, new space is tenured, the stack frames are marked, and the remaining ephemerons are
// released without a pause. The weak list survives the phase because nilling reads it. The
// barriers at the end put already marked objects back to work when they change.
oop incMarkStack, incBigList, incWeakList, incEphemeronList;
oop incBigObject;
// The next slot of incBigObject to trace; meaningful only while that object is set.
uint32_t incBigIndex;
// The first is raised by a failed append and makes the step answer aborted. The second stays 1
// until the final phase, and while it does ephemerons with unreached keys are not traced. The
// third keeps the old Rt from being scanned again once it was completed in this cycle.
int incAbortFlag, incDeferEphemerons, incOldRtScanDone;

void (*incGCStackRootsHook)(void (*fn)(oop)) = stackForEachOop;

// With 4 bytes a slot, a body of up to 4096 traced slots is scanned at once; from 4097 on it is
// set aside and traced 8192 slots at a time.
static const uint32_t BigScanBytes = 16384;
static const uint32_t BigStepBytes = 32768;

// Work done by the current step, against its budgets.
static uint64_t stepObjects, stepBytes;

static inline bool isOldOop(oop v) { return isPointerOop(v) && isOldAddress(v); }
static inline bool isMarkedHeader(const ObjectHeader *h) { return (h->flags & FlagIsMarked) != 0; }
static inline bool oldUnmarked(oop v) { return isOldOop(v) && !isMarkedHeader(headerOf(v)); }
static inline bool isWeakHeader(const ObjectHeader *h) {
  return (h->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == FlagIsGCSpecial && hasPointers(h);
}
static inline bool isEphemeron(const ObjectHeader *h) { return isEphemeronHeader(h) && hasPointers(h); }
static inline uint32_t namedSlotsOf(const ObjectHeader *h) {
  return formatNamedSlots(classFormatOf(classOf(oopOf(h))));
}
// A key counts as reached when immediate, perm or marked old; new keys wait
// for the final phase, which tenures them.
static inline bool keyReached(const ObjectHeader *h) {
  // With no key slot there is nothing to wait for.
  if (!h->dataPtr || slotCount(h) == 0) return true;
  oop k = slotsOf(h)[0];
  if ((k & 1) || k == 0 || isPermAddress(k)) return true;
  return isOldAddress(k) && isMarkedHeader(headerOf(k));
}
static inline bool deferredEphemeron(const ObjectHeader *h) {
  return incDeferEphemerons && isEphemeron(h) && !keyReached(h);
}
static inline bool budgetReached(uint32_t objectBudget, uint32_t byteBudget) {
  return (objectBudget != IncGCUnlimited && stepObjects >= objectBudget) ||
         (byteBudget != IncGCUnlimited && stepBytes >= byteBudget);
}

// Failure is not returned but left in incAbortFlag, so callers carry on and the mark loop or the
// old Rt scan gives the cycle up afterwards. A missing list counts as failure too.
static void append(oop *list, oop o) {
  if (!*list || !objectListAppend(list, o)) incAbortFlag = 1;
}

// An answer of 0 means empty. When the current segment has no entries, the previous one in the
// ring is tried, and the emptied segment is dropped only if that one has some. A ring of one
// segment is its own predecessor. With a count of 3, entry 2 is answered and the count becomes 2.
oop incGCListPop(oop *list) {
  if (!*list) return 0;
  oop cur = *list;
  if (objectListSegCount(cur) == 0) {
    oop prev = objectListPrev(cur);
    if (prev == cur || objectListSegCount(prev) == 0) return 0;
    objectListPopSegment(list);
    cur = *list;
  }
  uint32_t &count = objectListSegCount(cur);
  return objectListEntries(cur)[--count];
}

// The filter's callback receives only the entry and a stop flag, so the object to remove is passed
// through this static.
static oop removalTarget;
static int keepOthers(oop entry, int *stop) { return entry != removalTarget; }

static void removeFromList(oop *list, oop o) {
  if (!*list) return;
  removalTarget = o;
  objectListFilter(list, keepOthers, emptyAction);
}

// ---- greying ----

static uint32_t bodyBytesCounted(const ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  // Bigger bodies keep their byte count in the word before the slots, and that word is counted as
  // well: 1001 gives 1005, rounded up to 1008.
  uint64_t bytes = code <= SizeInlineMax ? code : (uint64_t)slotsOf(h)[-1] + 4;
  return (uint32_t)((bytes + 3) & ~3ull);
}

void incMarkObject(oop o) {
  ObjectHeader *h = headerOf(o);
  if (isMarkedHeader(h)) return;
  // An object with pointers is only pushed here; its class and slots follow when scanGrey pops it.
  // Setting the mark at once keeps it from being pushed a second time.
  if (hasPointers(h) && sizeCode(h) != 0) {
    append(&incMarkStack, o);
    h->flags |= FlagIsMarked;
    return;
  }
  // Without slots to trace the object is finished right here, so it is counted now and its class
  // is marked directly instead of through the stack.
  incGCStats.objectsMarked++;
  incGCStats.bytesMarked += bodyBytesCounted(h);
  if (!isMarriedContextClassWord(h->klass) && oldUnmarked(h->klass)) incMarkObject(h->klass);
  h->flags |= FlagIsMarked;
}

static void incMarkIfOld(oop v) {
  if (oldUnmarked(v)) incMarkObject(v);
}

static void markClass(const ObjectHeader *h) {
  if (!isMarriedContextClassWord(h->klass)) incMarkIfOld(h->klass);
}

static void markSlots(oop o, uint32_t from, uint32_t to) {
  // The body is looked up anew for every slot, so no pointer into it is held across the marking
  // call.
  for (uint32_t i = from; i < to; i++) incMarkIfOld(slotsOf(headerOf(o))[i]);
}

// The slots marking traces: a weak object's named slots, none of a deferred
// ephemeron or of the Rt's storage (its words are entries, not slots).
static uint32_t tracedSlots(oop o) {
  const ObjectHeader *h = headerOf(o);
  if (!hasPointers(h) || h->dataPtr == 0 || o == rtArray || deferredEphemeron(h)) return 0;
  uint32_t n = slotCount(h);
  if (isWeakHeader(h)) {
    // The smaller of the two counts is taken: 2 named slots in an object of 5 give 2.
    uint32_t named = namedSlotsOf(h);
    if (named < n) n = named;
  }
  return n;
}

static void noteWeak(oop o) {
  append(&incWeakList, o);
  incGCStats.weakFound++;
  incGCStats.weakBytesFound += bodyBytesCounted(headerOf(o));
}

// Traces the slots of o now, or sets a big range aside for pieces.
static void traceOrDefer(oop o) {
  uint32_t n = tracedSlots(o);
  if (4ull * n > BigScanBytes) {
    // Slots already passed may have changed, so the object in progress starts over from slot 0.
    // Another big object is listed only if it is not yet there.
    if (o == incBigObject) incBigIndex = 0;
    else if (!incBigList || !objectListContains(o, incBigList)) append(&incBigList, o);
    return;
  }
  markSlots(o, 0, n);
  // The object in progress may have become small enough to trace at once. Its index must go back
  // to 0, because one above the new slot count would make n - from wrap in scanBigObjectStep.
  if (o == incBigObject) incBigIndex = 0;
  stepBytes += 4ull * n;
  incGCStats.bytesMarked += 4ull * n;
}

// A grey object popped from the mark stack (or a perm object listed as an ephemeron).
static void scanGrey(oop o) {
  ObjectHeader *h = headerOf(o);
  markClass(h);
  incGCStats.objectsMarked++;
  // Tested again because the object can have changed its format between being pushed and being
  // popped.
  if (!hasPointers(h)) {
    incGCStats.bytesMarked += bodyBytesCounted(h);
    return;
  }
  if (isWeakHeader(h)) {
    // Being listed does not end the scan: the named slots are still traced below.
    noteWeak(o);
  } else if (deferredEphemeron(h)) {
    // Tracing stops here, so what the ephemeron refers to is not kept alive through it until
    // releaseEphemerons pushes it back.
    append(&incEphemeronList, o);
    return;
  }
  traceOrDefer(o);
}

// Perm objects are not greyed, so their references are followed directly. The answer covers more
// than is marked: an old class, an old body or any slot with an old oop counts, even a weak slot
// that is left untraced.
int incGCScanPermObject(oop o) {
  ObjectHeader *h = headerOf(o);
  bool refers = false;
  if (!isMarriedContextClassWord(h->klass) && isOldOop(h->klass)) {
    refers = true;
    incMarkIfOld(h->klass);
  }
  if (h->dataPtr && sizeCode(h) <= SizeExtended && isOldAddress(h->dataPtr)) refers = true;
  if (!hasPointers(h) || h->dataPtr == 0) return refers;
  // n bounds the search for old references and traced bounds the marking. For a weak object with 1
  // named slot of 4, all four are checked but only slot 0 is marked.
  uint32_t n = slotCount(h), traced = n;
  if (isWeakHeader(h)) {
    if (incGCState == IncGCMarking) noteWeak(o);
    uint32_t named = namedSlotsOf(h);
    if (named < traced) traced = named;
  } else if (deferredEphemeron(h)) {
    if (incGCState == IncGCMarking) append(&incEphemeronList, o);
    traced = 0;
  }
  for (uint32_t i = 0; i < n; i++) {
    oop v = slotsOf(h)[i];
    if (!isOldOop(v)) continue;
    refers = true;
    if (i < traced) incMarkIfOld(v);
  }
  return refers;
}

// The next piece of the big object in progress.
static void scanBigObjectStep() {
  oop o = incBigObject;
  // The slot count is worked out afresh for each piece, as the object may have changed between
  // steps.
  uint32_t n = tracedSlots(o), from = incBigIndex;
  // The remainder is compared rather than a sum, which avoids overflow for from <= n. An object of
  // 10000 slots takes two pieces, 0 to 8191 and 8192 to 9999.
  uint32_t to = n - from > BigStepBytes / 4 ? from + BigStepBytes / 4 : n;
  if (from < to) markSlots(o, from, to);
  uint64_t bytes = from < to ? 4ull * (to - from) : 0;
  stepBytes += bytes;
  incGCStats.bytesMarked += bytes;
  if (to >= n) {
    incBigObject = 0;
    incBigIndex = 0;
  } else {
    incBigIndex = to;
  }
}

// Reset before the filter runs, this doubles as the sign that at least one ephemeron was pushed.
static oop ephemeronPushTarget;
static int keepUnreached(oop e, int *stop) { return !keyReached(headerOf(e)); }
static void pushEphemeron(oop e) {
  append(&incMarkStack, e);
  ephemeronPushTarget = e;
}

// Listed ephemerons: while deferred, those whose key was reached go back on
// the mark stack; after deferral, all of them (queued first when the
// finalization queue has room for all).  Answers whether any was pushed.
static bool releaseEphemerons() {
  if (!incEphemeronList) return false;
  uint32_t n = objectListCount(incEphemeronList);
  if (n == 0) return false;
  if (incDeferEphemerons) {
    ephemeronPushTarget = 0;
    objectListFilter(&incEphemeronList, keepUnreached, pushEphemeron);
    return ephemeronPushTarget != 0;
  }
  // Room is reserved for all n before the first is popped. Without it the ephemerons are still
  // pushed and marked, so they survive the sweep, but none is queued.
  bool queue = reserveFinalizationSlots(n) != 0;
  for (oop e; (e = incGCListPop(&incEphemeronList));) {
    if (queue) enqueueUnweakened(e);
    append(&incMarkStack, e);
  }
  return true;
}

// Ephemerons are looked at only when the mark stack and the big bodies are exhausted, since
// earlier work may still reach their keys. Any that are pushed send the loop round again, and it
// is done when a pass releases none. Budgets are tested before each unit of work, so a paused loop
// has lost nothing and resumes from the lists.
static IncGCMarkResult markLoop(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget) {
  if (incAbortFlag) return IncGCMarkAborted;
  for (;;) {
    if (checkInterrupts) {
      if (vmInterruptLowBits()) vmServiceInterrupts0to4();
      if (vmInterruptTest(InterruptReschedule)) return IncGCMarkPaused;
    }
    if (budgetReached(objectBudget, byteBudget)) return IncGCMarkPaused;
    oop o = incGCListPop(&incMarkStack);
    if (o) {
      scanGrey(o);
      stepObjects++;
    } else if (incBigObject || (incBigObject = incGCListPop(&incBigList)) != 0) {
      // A piece adds to the bytes of the step but not to its objects.
      scanBigObjectStep();
    } else if (!releaseEphemerons()) {
      return IncGCMarkDone;
    }
    if (incAbortFlag) return IncGCMarkAborted;
  }
}

static IncGCMarkResult scanOldRt(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget) {
  int done = 0, stop = 0;
  uint32_t count = 0;
  if (!checkInterrupts && objectBudget == IncGCUnlimited && byteBudget == IncGCUnlimited) {
    oldRtIncGCScanObjects(IncGCUnlimited, &done, &count);
  } else {
    uint32_t objects = objectBudget == IncGCUnlimited ? IncGCUnlimited : objectBudget - (uint32_t)stepObjects;
    // The callee takes a signed count with -1 for unlimited, so a larger budget is clamped to keep
    // it from turning negative: 0x90000000 becomes 0x7FFFFFFF.
    int32_t bytes = byteBudget == IncGCUnlimited ? -1 : byteBudget > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)byteBudget;
    oldRtIncGCScan(checkInterrupts, objects, bytes, &done, &stop, &count);
  }
  // Objects met by the scan are charged to the step, which leaves markLoop the rest of the object
  // budget.
  stepObjects += count;
  if (incAbortFlag) return IncGCMarkAborted;
  if (!done) return IncGCMarkPaused;
  incOldRtScanDone = 1;
  oop queue = sysOops[SysOopFinalizationQueue];
  // This happens once a cycle, when the scan completes; nilling checks for itself that the queue
  // is weak.
  if (isPointerOop(queue) && isPermAddress(queue)) append(&incWeakList, queue);
  return incAbortFlag ? IncGCMarkAborted : IncGCMarkDone;
}

// Each step runs through the phases from the top. Finished ones pass at once: the old Rt by its
// flag, the mark loop because its lists are empty.
IncGCMarkResult incGCMarkStep(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget) {
  stepObjects = stepBytes = 0;
  IncGCMarkResult r;
  if (!incOldRtScanDone && (r = scanOldRt(checkInterrupts, objectBudget, byteBudget)) != IncGCMarkDone) return r;
  if ((r = markLoop(checkInterrupts, objectBudget, byteBudget)) != IncGCMarkDone) return r;
  // The final phase needs room: leave it to a step that has used less than a third.
  if (checkInterrupts && objectBudget != IncGCUnlimited && 3 * stepObjects >= objectBudget) return IncGCMarkPaused;
  // Tenuring must come before the stack is visited, because incMarkIfOld ignores oops that are
  // still in new space.
  if (!mmScavengeTenuringAll()) return IncGCMarkAborted;
  incGCStackRootsHook(incMarkIfOld);
  // A pause here makes the next step tenure and visit the stack again, which also picks up what
  // the program changed in between.
  if ((r = markLoop(checkInterrupts, objectBudget, byteBudget)) != IncGCMarkDone) return r;
  // From here on neither budgets nor interrupts can pause the loop, so the remaining ephemerons
  // are released and traced in one go. Only an abort can still end it early.
  incDeferEphemerons = 0;
  if ((r = markLoop(0, IncGCUnlimited, IncGCUnlimited)) != IncGCMarkDone) return r;
  incGCFreeMarkingLists();
  // Methods and Rt entries are dropped by their marks, so this has to happen before the sweep,
  // which clears them.
  nmFlushNewRefs(nmSweepUnmarkedMethods());
  rtDropUnmarkedNonPerm();
  return IncGCMarkDone;
}

void incGCMarkRoots() {
  // A perm registry cannot be greyed, so its slots are scanned here; an old one goes on the mark
  // stack like other objects.
  if (isPermAddress(sysOopRegistry)) incGCScanPermObject(sysOopRegistry);
  else incMarkIfOld(sysOopRegistry);
  incMarkIfOld(sysOops[SysOopByteArrayClass]);
}

// ---- the lists ----

void incGCFreeList(oop *list) {
  if (!*list) return;
  oop seg = *list;
  // The segments form a ring, so the walk ends on returning to the first. Marks are cleared while
  // the ring is still intact, before it is freed.
  do {
    headerOf(seg)->flags &= ~FlagIsMarked;
    seg = objectListNext(seg);
  } while (seg != *list);
  freeObjectListRing(*list);
  *list = 0;
}

int incGCCreateLists() {
  oop *lists[4] = {&incMarkStack, &incBigList, &incWeakList, &incEphemeronList};
  // All four are zeroed first, so that after a failure the cleanup meets either a complete list or
  // 0, which incGCFreeList passes over.
  for (oop *l : lists) *l = 0;
  for (oop *l : lists) {
    *l = newObjectList();
    if (!*l) {
      for (oop *m : lists) incGCFreeList(m);
      return 0;
    }
  }
  incBigObject = 0;
  incBigIndex = 0;
  return 1;
}

void incGCFreeMarkingLists() {
  incGCFreeList(&incMarkStack);
  incGCFreeList(&incBigList);
  incGCFreeList(&incEphemeronList);
  incBigObject = 0;
  incBigIndex = 0;
}

void incGCFreeWeakList() { incGCFreeList(&incWeakList); }

// ---- barriers ----

static void rescanPerm(oop o, int wasWeak, int wasEphemeron) {
  if (wasWeak) removeFromList(&incWeakList, o);
  if (wasEphemeron) removeFromList(&incEphemeronList, o);
  incGCScanPermObject(o);
}

// A marked object would not be scanned again by itself, so references it gained would be missed.
static void rescanMarked(oop o, int wasWeak, int wasEphemeron) {
  ObjectHeader *h = headerOf(o);
  markClass(h);
  bool weak = isWeakHeader(h), ephemeron = isEphemeron(h);
  // Only a newly weak object is added. One that stopped being weak stays listed, and nilling skips
  // it by its header.
  if (weak && !wasWeak) noteWeak(o);
  if (wasEphemeron && !ephemeron) removeFromList(&incEphemeronList, o);
  if (ephemeron) {
    if (!wasEphemeron) {
      if (!objectListContains(o, incMarkStack)) append(&incMarkStack, o);
      return;
    }
    if (deferredEphemeron(h)) {
      // If it is still on the mark stack, scanGrey will list it when it is popped.
      if (!objectListContains(o, incEphemeronList) && !objectListContains(o, incMarkStack))
        append(&incEphemeronList, o);
      return;
    }
  }
  traceOrDefer(o);
}

void incGCRescanObject(oop o, int wasWeak, int wasEphemeron) {
  // Unmarked old objects need nothing, as they are scanned when reached, and new ones wait for the
  // tenuring of the final phase.
  if (incGCState != IncGCMarking || !incMarkStack || !isPointerOop(o) || isNewAddress(o)) return;
  if (isPermAddress(o)) rescanPerm(o, wasWeak, wasEphemeron);
  else if (isMarkedHeader(headerOf(o))) rescanMarked(o, wasWeak, wasEphemeron);
}

// The flag tells the kind after the change and the rescan wants the one before, hence the
// negation.
void incGCRescanObjectWeakness(oop o, int becameWeak) { incGCRescanObject(o, !becameWeak, 0); }
void incGCRescanPermObject(oop o, int becameEphemeron) { incGCRescanObject(o, 0, !becameEphemeron); }

// The two objects exchanged their headers: each held the other's kind before.
void incGCBecomeBarrier(oop a, oop b) {
  // After the exchange, what b is now is what a was before, so b's present kind is passed as a's
  // former one and the other way round.
  const ObjectHeader *ha = headerOf(a), *hb = headerOf(b);
  int aWeak = isWeakHeader(ha), aEphemeron = isEphemeron(ha);
  int bWeak = isWeakHeader(hb), bEphemeron = isEphemeron(hb);
  incGCRescanObject(a, bWeak, bEphemeron);
  incGCRescanObject(b, aWeak, aEphemeron);
}

void incGCNoteTenured(oop o) {
  // The list is tested because append would take a missing one as a failure and abort the cycle.
  if (incGCState == IncGCMarking && incWeakList) noteWeak(o);
}
