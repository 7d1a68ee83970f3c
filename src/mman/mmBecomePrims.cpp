// Become primitives: two-way (72, 172), retried once after tenuring both
// objects when memory runs out, and one-way (108).
#include "mmBecome.h"
#include "mmEnumerate.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "exPrimUtil.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmStack.h"
#include "nmReclaim.h"

// Two-way become swaps header contents through becomeDispatch; one-way become instead rewrites
// references, first in the stack frames and then in heap objects. Both park their oops in sysOops
// slots around steps that can move objects, and read them back afterwards. Each parked slot must
// be released on every path, failures included.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static oop byteCountOop(uint64_t bytes) {
  return bytes <= (uint64_t)SmallIntegerMax ? smallIntegerOop((int32_t)bytes) : uint64ToInteger((uint32_t)bytes, (uint32_t)(bytes >> 32));
}

static uint32_t becomeTwoWay(oop a, oop b, int errorA, int errorB, uint32_t nArgs) {
  if (becomeRefuses(a)) return fail(errorA, nArgs);
  if (becomeRefuses(b)) return fail(errorB, nArgs);
  // Comes after the refusals because it reads both headers, which immediates lack. The test for a
  // == b follows, so a refused or immutable object fails even against itself.
  if (isImmutableHeader(headerOf(a)) || isImmutableHeader(headerOf(b))) return fail(PrimErrImmutable, nArgs);
  if (a == b) return b;
  if (becomeDispatch(a, b)) {
    signalFinalizationIfPending();
    return b;
  }
  primSetResult(b);
  // Taken before the scavenge, and widened first so that the sum of two 32-bit sizes cannot wrap.
  uint64_t needed = (uint64_t)byteSize(headerOf(a)) + byteSize(headerOf(b));
  int32_t slotA = parkOop(a), slotB = slotA >= 0 ? parkOop(b) : -1;
  int ran = slotB >= 0 && mmScavengeTenuringPair(a, b);
  // The slots are released in reverse order even when the scavenge did not run, and the oops read
  // back replace the old ones, which may be stale.
  if (slotB >= 0) b = unparkOop(slotB);
  if (slotA >= 0) a = unparkOop(slotA);
  if (ran && becomeDispatch(a, b)) {
    signalFinalizationIfPending();
    return primSetResultAndPoll(b);
  }
  return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), byteCountOop(needed)), nArgs);
}

static uint32_t primBecome(oop a, oop b) { return becomeTwoWay(a, b, PrimErrBadValue, PrimErrBadArgument, 1); }
// Here both objects are arguments, so either one reports a bad argument; r is not used.
static uint32_t primBecomeTwoArgs(oop r, oop a, oop b) { return becomeTwoWay(a, b, PrimErrBadArgument, PrimErrBadArgument, 2); }

// The two ends of a one-way become, read from their parked slots while the walk runs.
static int32_t forwardSlots[2];

static void replaceFrameSlot(uint32_t address) {
  oop *slot = reinterpret_cast<oop *>((uintptr_t)address);
  // forwardSlots holds indexes into sysOops, not oops, so each comparison uses the current parked
  // values.
  if (*slot == sysOops[forwardSlots[0]]) *slot = sysOops[forwardSlots[1]];
}

static int replaceReferencesIn(oop target, oop header) {
  ObjectHeader *h = headerOf(header);
  if (!hasPointers(h) || h->dataPtr == 0 || header == rtArray) return 0;
  oop to = sysOops[forwardSlots[1]];
  bool changed = false;
  oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) {
    if (slots[i] != target) continue;
    slots[i] = to;
    changed = true;
  }
  // One check per object is enough, however many slots changed, because the same oop was stored in
  // all of them.
  if (changed) storeCheck(header, to);
  return 0;
}

static uint32_t primBecomeForward(oop a, oop b) {
  // Only a is tested: b's header is not exchanged, so b may be an immediate.
  if (becomeRefuses(a)) return fail(PrimErrBadValue, 1);
  if (a == b) return b;
  primSetResult(b);
  if (nmInvalidateReferencing(a)) {
    // Every frame becomes a context; the condemned code goes before the
    // active context runs again, so that no frame runs it.
    oop active = activeContext();
    bool flushed = stackFlushAll();
    if (flushed) nmFlushNewRefs(true);
    resumeContext(active);
    // The active context is resumed before this failure is reported, and no reference has been
    // redirected yet.
    if (!flushed) return fail(PrimErrNoMemory, 1);
  }
  forwardSlots[0] = parkOop(a);
  forwardSlots[1] = forwardSlots[0] >= 0 ? parkOop(b) : -1;
  if (forwardSlots[1] < 0) {
    if (forwardSlots[0] >= 0) unparkOop(forwardSlots[0]);
    return fail(PrimErrNoMemory, 1);
  }
  // Frame slots lie outside the heap objects that the next walk visits, so they need their own
  // pass.
  stackForEachSlot(replaceFrameSlot);
  collectMatchingObjects(a, replaceReferencesIn, nullptr, 0, 0);
  b = unparkOop(forwardSlots[1]);
  unparkOop(forwardSlots[0]);
  return primSetResultAndPoll(b);
}

void registerBecomePrimitives() {
  // The counts leave out the receiver: 72 takes one argument, while 172 takes both objects as
  // arguments.
  tPrimDefine(72, (const void *)primBecome, 1);
  tPrimDefine(108, (const void *)primBecomeForward, 1);
  tPrimDefine(172, (const void *)primBecomeTwoArgs, 2);
}
