// Finalization primitives: the semaphore, the next finalizable object, the
// weak and ephemeron states, and the queue's size.
#include "mmFinalization.h"
#include "mmSysOop.h"
#include "mmOld.h"
#include "mmIncGC.h"
#include "exPrimUtil.h"
#include "mmScheduler.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Lets the image register a Semaphore, drain the finalization queue and switch objects between
// strong, weak and ephemeron. Queued objects signal the Semaphore, and the image then takes them
// out one call at a time until it gets nil. If objects were missed, the drain fails once with the
// queue size required, which the image can pass to the growth primitive. Weakness and ephemeron
// state live in two header flag bits: the first alone means weak, both together mean ephemeron.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }
static inline oop queue() { return sysOops[SysOopFinalizationQueue]; }
static inline oop &slotAt(uint32_t address) { return *reinterpret_cast<oop *>((uintptr_t)address); }

static uint32_t primSetFinalizationSemaphore(oop receiver, oop semaphore) {
  bool isNil = semaphore == nilObject();
  if (!isNil && !isSemaphoreObject(semaphore)) return fail(PrimErrBadArgument, 1);
  // The registry index is allocated once and kept, even when the first argument is nil. Storing
  // nil later unregisters the Semaphore without giving up the slot.
  if (finalizationSemaphoreIndex < 0) {
    int32_t i = sysOopAllocateIndex();
    if (i < 0) return fail(PrimErrNoMemory, 1);
    finalizationSemaphoreIndex = i;
  }
  sysOopAtPut(semaphore, (uint32_t)finalizationSemaphoreIndex);
  // Objects may have been queued or missed while no Semaphore was registered, and their signal was
  // skipped then, so it is made up for here.
  if (!isNil && (finalizationPending() > 0 || finalizationCursors.overflow > 0)) signalSemaphore(semaphore);
  return receiver;
}

static bool isWeakOop(oop o) {
  // Both bits are compared because an ephemeron also has FlagIsGCSpecial set.
  return isPointerOop(o) && (headerOf(o)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == FlagIsGCSpecial;
}

// After an overflow only strong entries (unweakened ephemerons) stay; the
// image is told the size to grow the queue to.
static uint32_t overflowFailure() {
  FinalizationCursors &c = finalizationCursors;
  oop tombstone = sysOops[SysOopTombstone], q = queue(), nil = nilObject();
  uint32_t to = c.first;
  for (uint32_t from = c.read; from < c.write; from += 4) {
    oop v = slotAt(from);
    // The slot must be cleared before v is stored at to: while nothing has been dropped and read
    // equals first, both are the same slot, and clearing afterwards would erase the entry.
    slotAt(from) = nil;
    if (v == tombstone || v == q || isWeakOop(v)) continue;
    slotAt(to) = v;
    to += 4;
  }
  c.read = c.first;
  c.write = to;
  // The size is the queue's total slot count, as primGrowFinalizationQueue expects, not the
  // increase: 25 slots and 7 missed objects give 32. Clearing overflow lets the next call drain
  // normally.
  uint64_t wanted = (uint64_t)slotCount(headerOf(q)) + c.overflow;
  c.overflow = 0;
  oop size = wanted <= (uint64_t)SmallIntegerMax ? smallIntegerOop((int32_t)wanted) : smallIntegerOop(SmallIntegerMax);
  return primFailCode(errorWithArgument(primitiveError(PrimErrQueueFull), size), 0);
}

static uint32_t primNextFinalizable(oop receiver) {
  if (finalizationSemaphoreIndex < 0) return nilObject();
  FinalizationCursors &c = finalizationCursors;
  if (c.overflow > 0) return overflowFailure();
  oop tombstone = sysOops[SysOopTombstone], q = queue(), nil = nilObject();
  while (c.read < c.write) {
    oop v = slotAt(c.read);
    // Clearing the slot as it is consumed keeps the queue from holding on to the object.
    // Tombstones, the queue itself and nil are passed over without being answered.
    slotAt(c.read) = nil;
    c.read += 4;
    if (v != tombstone && v != q && v != nil) return v;
  }
  // Once drained, the cursors return to first so that the whole body can be filled again without
  // compaction.
  c.read = c.write = c.first;
  return nil;
}

static uint32_t primIsWeak(oop receiver) { return booleanObject(isWeakOop(receiver)); }

static uint32_t primIsEphemeron(oop receiver) {
  return booleanObject(isPointerOop(receiver) && isEphemeronHeader(headerOf(receiver)));
}

static bool receiverFormatIs(oop receiver, bool (*test)(uint32_t format)) {
  // The tests run in this order because a SmallInteger has no header to examine.
  return isPointerOop(receiver) && hasPointers(headerOf(receiver)) && test(classFormatOf(classOf(receiver)));
}

static bool weakFormat(uint32_t f) { return (f & (FormatIndexable | FormatWeak)) == (FormatIndexable | FormatWeak); }
static bool ephemeronFormat(uint32_t f) {
  // An ephemeron must be of fixed size with at least one named slot, while weakFormat demands an
  // indexable class, so no class format satisfies both tests.
  return !(f & FormatIndexable) && formatNamedSlots(f) >= 1 && (f & FormatEphemeron);
}

// Sets or clears the special bits; answers the previous state.
static uint32_t setSpecial(oop receiver, oop value, bool (*format)(uint32_t), uint32_t bits, void (*rescan)(oop, int)) {
  if (!receiverFormatIs(receiver, format)) return fail(PrimErrBadValue, 1);
  if (value != trueObject() && value != falseObject()) return fail(PrimErrBadArgument, 1);
  ObjectHeader *h = headerOf(receiver);
  // Exact comparison means an object in the other special state counts as not being in this one.
  bool was = (h->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == bits;
  bool want = value == trueObject();
  // An unchanged state is answered before the immutability check, so an immutable object fails
  // only when its flags would really change.
  if (was == want) return booleanObject(was);
  if (isImmutableHeader(h)) return fail(PrimErrImmutable, 1);
  h->flags &= ~(FlagIsGCSpecial | FlagEphemeronNotWeak);
  if (want) h->flags |= bits;
  // The collector is told after the flags are updated, so a rescan that reads them sees the new
  // state.
  rescan(receiver, want);
  return booleanObject(was);
}

static uint32_t primSetWeak(oop receiver, oop value) {
  return setSpecial(receiver, value, weakFormat, FlagIsGCSpecial, incGCRescanObjectWeakness);
}

static uint32_t primSetEphemeron(oop receiver, oop value) {
  return setSpecial(receiver, value, ephemeronFormat, FlagIsGCSpecial | FlagEphemeronNotWeak, incGCRescanPermObject);
}

static uint32_t primGrowFinalizationQueue(oop receiver, oop count) {
  if (!isSmallInteger(count)) return fail(PrimErrBadArgument, 1);
  int32_t want = smallIntegerValue(count);
  uint32_t slots = slotCount(headerOf(queue()));
  // count is a total: with 100 slots, 150 adds 50. A count that is zero, negative or no larger
  // than the present size succeeds without growing.
  if (want > 0 && (uint32_t)want > slots) {
    uint32_t more = (uint32_t)want - slots;
    if (!growObject(queue(), more, more)) return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), count), 1);
  }
  // Growth can move the body, and the cursors are raw addresses into it.
  resetFinalizationCursors(0);
  return receiver;
}

void registerFinalizationPrimitives() {
  tPrimDefine(300, (const void *)primSetFinalizationSemaphore, 1);
  tPrimDefine(301, (const void *)primNextFinalizable, 0);
  tPrimDefine(465, (const void *)primIsWeak, 0);
  tPrimDefine(466, (const void *)primIsEphemeron, 0);
  tPrimDefine(467, (const void *)primSetWeak, 1);
  tPrimDefine(468, (const void *)primSetEphemeron, 1);
  tPrimDefine(469, (const void *)primGrowFinalizationQueue, 1);
}
