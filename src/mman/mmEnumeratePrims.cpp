// Heap enumeration primitives: first and next instance, first and next
// object, referrers, and Arrays of all instances, referrers or objects.
#include "mmEnumerate.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmPerm.h"
#include "mmOld.h"
#include "mmObjectList.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "exPrimUtil.h"
#include "nttime.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmFrame.h"

// Answers searches for objects by class or by reference, one at a time or gathered into an Array.
// A fresh search first gives stack frames their contexts where the result could depend on them,
// then scavenges, with its target parked in the registry because the scavenge can move it. The
// single-object searches then walk with enumerateObjects; the "next" ones resume after a given
// object and do no scavenge. The Array searches hand their parked slot to answerArray, which
// scavenges, reads the target back, runs instancesOf and turns a failed allocation into an error
// carrying the size needed.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static bool isContextClass(oop c) {
  return c == sysOops[SysOopMethodContextClass] || c == sysOops[SysOopBlockContextClass];
}
// Classes whose instances may be frames not yet given a context.
static bool needsMarriage(oop c) { return isContextClass(c) || c == sysOops[SysOopArrayClass]; }

static ObjectTest instanceTestFor(oop klass) { return isContextClass(klass) ? isInstanceOfContextTest : isInstanceOfTest; }

// Used after a scavenge, so success goes through the poll; the "next" primitives return the found
// oop directly.
static uint32_t answerFound(oop found, uint32_t nArgs) {
  if (!found) return fail(PrimErrGeneric, nArgs);
  return primSetResultAndPoll(found);
}

// 77: the first instance of a class, its new instances tenured first.
static uint32_t primFirstInstance(oop klass) {
  primSetResult(klass);
  if (needsMarriage(klass) && !stackMarryAll()) return fail(PrimErrNoMemory, 0);
  // From here until unparkOop the registry slot is the reliable copy of the class: a scavenge can
  // move the object, leaving the local klass stale. Every return after this point must have
  // released the slot.
  int32_t slot = parkOop(klass);
  if (slot < 0) return fail(PrimErrNoMemory, 0);
  mmScavengeTenuringClass(klass);
  klass = sysOops[slot];
  if (isContextClass(klass)) {
    // A context class gets a second scavenge, named by its registry index as a SmallInteger
    // instead of by its oop. That scavenge can move the class again, hence the second read of the
    // slot.
    mmScavengeTenuringClass(smallIntegerOop(klass == sysOops[SysOopMethodContextClass] ? SysOopMethodContextClass
                                                                                         : SysOopBlockContextClass));
    klass = sysOops[slot];
  }
  unparkOop(slot);
  return answerFound(enumerateObjects(0, instanceTestFor(klass), klass), 0);
}

// 78: the next instance of the receiver's class; new instances are not found.
static uint32_t primNextInstance(oop r) {
  // A SmallInteger has no header, so it has no position to continue from.
  if (r & 1) return fail(PrimErrBadReceiver, 0);
  oop klass = classOf(r);
  // The receiver is both the example and the cursor. One that is still in new space has no place
  // in the perm and old order, so the search then begins again at the first header.
  oop found = enumerateObjects(r, instanceTestFor(klass), klass);
  return found ? found : fail(PrimErrGeneric, 0);
}

static uint32_t nextObject(oop o, int error, uint32_t nArgs) {
  if (o & 1) return fail(error, nArgs);
  oop found = enumerateObjects(o, alwaysTest, 0);
  return found ? found : fail(PrimErrGeneric, nArgs);
}

static uint32_t primNextObjectOf(oop r, oop o) { return nextObject(o, PrimErrBadArgument, 1); }
static uint32_t primNextObject(oop r) { return nextObject(r, PrimErrBadReceiver, 0); }

// 530: the first object, after every live object has been tenured.
static uint32_t primFirstObject(oop r) {
  primSetResult(r);
  if (!stackMarryAll()) return fail(PrimErrNoMemory, 0);
  mmScavengeTenuringAllKeepingWeak();
  return answerFound(enumerateObjects(0, alwaysTest, 0), 0);
}

// 197: the first object that refers to the receiver.
static uint32_t primFirstReferrer(oop r) {
  primSetResult(r);
  if (!stackMarryAll()) return fail(PrimErrNoMemory, 0);
  int32_t slot = parkOop(r);
  if (slot < 0) return fail(PrimErrNoMemory, 0);
  // The unparked r is still current here because nothing has moved between parking and this call;
  // afterwards only the slot is.
  mmScavengeTenuringIf(r);
  r = unparkOop(slot);
  return answerFound(enumerateObjects(0, objectRefersTo, r), 0);
}

// 198: the next object after the argument that refers to the receiver.
static uint32_t primNextReferrer(oop r, oop after) {
  if (after & 1) return fail(PrimErrBadArgument, 1);
  oop found = enumerateObjects(after, objectRefersTo, r);
  return found ? found : fail(PrimErrGeneric, 1);
}

// Headers the timed searches count: perm's (or the OldRt's) and all old tables'.
static uint64_t enumeratedHeaders(bool permAsOldRt) {
  uint64_t n = 0;
  // A missing OldRt counts as no perm headers.
  if (permAsOldRt) n = oldRt ? objectListCount(oldRt) : 0;
  else n = (permTableHigh - permTableLow) / 12;
  return n + oldSpaceOTEntries();
}

// The array primitives' common tail: the search, timed when asked, and its answer.
static uint32_t answerArray(int32_t slot, ObjectTest test, bool weak, bool referrerSearch, bool timed,
                            bool permAsOldRt, uint32_t nArgs) {
  // A negative slot means there is no target and the caller has already scavenged. Otherwise the
  // scavenge must come before unparkOop, or target would hold the address from before the move.
  if (slot >= 0) mmScavengeKeepingWeak();
  oop target = slot >= 0 ? unparkOop(slot) : 0;
  uint64_t started = timed ? ntMicrosecondClock() : 0;
  uint64_t bytes;
  oop result = instancesOf(target, test, weak, referrerSearch, &bytes);
  if (timed) {
    uint64_t elapsed = ntMicrosecondClock() - started;
    // Headers times 1000 over microseconds gives headers per millisecond: 50,000 headers in 2,500
    // microseconds make 20,000. A search too short for the clock leaves the previous rate, which
    // also avoids dividing by zero.
    if (elapsed) heapEnumerationRate = (uint32_t)(enumeratedHeaders(permAsOldRt) * 1000 / elapsed);
  }
  if (!result) {
    // bytes is read only on this path, where instancesOf has filled it in. A size beyond
    // SmallIntegerMax is passed as its low and high 32-bit halves to make a larger integer.
    oop needed = bytes <= (uint64_t)SmallIntegerMax ? smallIntegerOop((int32_t)bytes) : uint64ToInteger((uint32_t)bytes, (uint32_t)(bytes >> 32));
    return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), needed), nArgs);
  }
  return primSetResultAndPoll(result);
}

static bool booleanArgument(oop b, bool *weak) {
  // Only the two boolean objects are accepted; for anything else *weak stays unset, so callers
  // must fail before using it.
  if (b != trueObject() && b != falseObject()) return false;
  *weak = b == trueObject();
  return true;
}

// 402: all instances of a class.
static uint32_t primAllInstances(oop klass, oop weakFlag) {
  bool weak;
  if (!booleanArgument(weakFlag, &weak)) return fail(PrimErrBadArgument, 1);
  primSetResult(klass);
  if (needsMarriage(klass) && !stackMarryAll()) return fail(PrimErrNoMemory, 1);
  int32_t slot = parkOop(klass);
  if (slot < 0) return fail(PrimErrNoMemory, 1);
  // A search for a class in new space visits only the Rt's entries outside new space, so the
  // header count would not describe the work done and no rate is taken. This is decided before
  // answerArray scavenges, while klass is still a current address. For a class outside perm, the
  // last flag makes the count use the OldRt in place of the whole perm table.
  bool timed = !(isPointerOop(klass) && isNewAddress(klass));
  return answerArray(slot, instanceTestFor(klass), weak, false, timed, !isPermAddress(klass), 1);
}

// 403 and 408: all referrers of the receiver.
static uint32_t allReferrers(oop r, oop weakFlag, ObjectTest test) {
  bool weak;
  if (!booleanArgument(weakFlag, &weak)) return fail(PrimErrBadArgument, 1);
  primSetResult(r);
  // Unlike the instance searches this does not depend on a class: a context of whatever frame may
  // be among the referrers.
  if (!stackMarryAll()) return fail(PrimErrNoMemory, 1);
  int32_t slot = parkOop(r);
  if (slot < 0) return fail(PrimErrNoMemory, 1);
  return answerArray(slot, test, weak, true, false, false, 1);
}

static uint32_t primAllReferrers(oop r, oop weakFlag) { return allReferrers(r, weakFlag, objectRefersTo); }
static uint32_t primAllStrongReferrers(oop r, oop weakFlag) { return allReferrers(r, weakFlag, objectRefersToStrongly); }

// 404: all objects.
static uint32_t primAllObjects(oop r, oop weakFlag) {
  bool weak;
  if (!booleanArgument(weakFlag, &weak)) return fail(PrimErrBadArgument, 1);
  primSetResult(r);
  if (!stackMarryAll()) return fail(PrimErrNoMemory, 1);
  // There is no target to park, so the scavenge happens here and slot -1 tells answerArray to skip
  // its own.
  mmScavengeKeepingWeak();
  return answerArray(-1, alwaysTest, weak, false, false, false, 1);
}

// 440: all instances of any of the classes in an Array.
static uint32_t primAllInstancesOfAny(oop r, oop classes, oop weakFlag) {
  bool weak;
  if (!isPointerOop(classes) || headerOf(classes)->klass != sysOops[SysOopArrayClass]) return fail(PrimErrBadArgument, 2);
  if (!booleanArgument(weakFlag, &weak)) return fail(PrimErrBadArgument, 2);
  primSetResult(r);
  const ObjectHeader *h = headerOf(classes);
  bool marry = false;
  // One context class or Array among the elements is enough to require contexts for the frames; an
  // empty Array requires none.
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) marry = marry || needsMarriage(slotsOf(h)[i]);
  if (marry && !stackMarryAll()) return fail(PrimErrNoMemory, 2);
  int32_t slot = parkOop(classes);
  if (slot < 0) return fail(PrimErrNoMemory, 2);
  return answerArray(slot, isInstanceOfAnyTest, weak, false, true, false, 2);
}

void registerEnumerationPrimitives() {
  // The last number is the argument count without the receiver, the same number the primitive
  // hands to fail as nArgs: 440 takes two and fails with 2.
  tPrimDefine(77, (const void *)primFirstInstance, 0);
  tPrimDefine(78, (const void *)primNextInstance, 0);
  tPrimDefine(163, (const void *)primNextObjectOf, 1);
  tPrimDefine(197, (const void *)primFirstReferrer, 0);
  tPrimDefine(198, (const void *)primNextReferrer, 1);
  tPrimDefine(402, (const void *)primAllInstances, 1);
  tPrimDefine(403, (const void *)primAllReferrers, 1);
  tPrimDefine(404, (const void *)primAllObjects, 1);
  tPrimDefine(408, (const void *)primAllStrongReferrers, 1);
  tPrimDefine(440, (const void *)primAllInstancesOfAny, 2);
  tPrimDefine(530, (const void *)primFirstObject, 0);
  tPrimDefine(531, (const void *)primNextObject, 0);
}
