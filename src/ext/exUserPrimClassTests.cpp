// The class tests of the user-primitive interface, shared by both
// families: they never fail and always test their oops first, so an
// invalid oop answers false whatever the validation flag.
#include "exUserPrim.h"
#include "exPrimUtil.h"
#include "exUserPrimCore.h"
#include "mmScheduler.h"
#include "mmSysOop.h"

// Answers yes-or-no questions about oops in layers: valid looks at the oop alone, isPointers and
// isBytes then read its header, and exported tests such as upIsString add a class check against
// the registry. The order inside these && chains matters, as the header of an invalid oop must not
// be read.
static bool valid(oop o) { return o != 0 && upcValidOop(o); }
static bool isPointers(oop o) { return valid(o) && isPointerOop(o) && hasPointers(headerOf(o)); }
static bool isBytes(oop o) { return valid(o) && isPointerOop(o) && !hasPointers(headerOf(o)); }
static bool isExactly(oop o, int slot, uint32_t size) {
  // The class must match exactly, so a subclass of Float answers false; the least size makes sure
  // that a value of 4 or 8 bytes lies inside the body.
  return isBytes(o) && classOf(o) == sysOops[slot] && byteSize(headerOf(o)) >= size;
}
static bool isFloatObject(oop o) { return isExactly(o, SysOopFloatClass, 4); }

// An Array (class match) whose indexed elements all pass the test.
static bool isArrayOf(oop o, bool (*element)(oop)) {
  if (!isPointers(o) || !classMatches(o, sysOops[SysOopArrayClass])) return false;
  const oop *slots = slotsOf(headerOf(o));
  uint32_t named = formatNamedSlots(classFormatOf(classOf(o)));
  // Starts after the named variables that an Array subclass may add; an array without indexed
  // elements passes.
  for (uint32_t i = named, n = slotCount(headerOf(o)); i < n; i++)
    if (!element(slots[i])) return false;
  return true;
}
static bool isSmallIntegerElement(oop o) { return isSmallInteger(o); }

extern "C" {

int upIsValidOop(oop o) { return valid(o); }
int upIsImmediate(oop o) { return isImmediate(o); }
int upIsSmallInteger(oop o) { return isSmallInteger(o); }
int upIsCharacter(oop o) { return isCharacter(o); }
int upIsBoolean(oop o) { return o == trueObject() || o == falseObject(); }
int upIsFloat(oop o) { return isFloatObject(o); }
int upIsDouble(oop o) { return isExactly(o, SysOopDoubleClass, 8); }
int upIsBytes(oop o) { return isBytes(o); }
int upIsString(oop o) { return isBytes(o) && classMatches(o, sysOops[SysOopByteStringClass]); }
int upIsByteArray(oop o) { return isBytes(o) && classMatches(o, sysOops[SysOopByteArrayClass]); }
int upIsIntegerArray(oop o) { return isArrayOf(o, isSmallIntegerElement); }
int upIsFloatArray(oop o) { return isArrayOf(o, isFloatObject); }
int upIsKindOf(oop o, oop klass) { return valid(o) && isPointers(klass) && isKindOf(o, klass); }

int upSignalSemaphore(oop o) {
  // hasPointerSlots confirms that the object has the SemaSlots before signalSemaphore gets it; an
  // object failing any of these tests is not signalled.
  if (!isPointers(o) || !isKindOf(o, sysOops[SysOopSemaphoreClass]) || !hasPointerSlots(o, SemaSlots)) return 0;
  signalSemaphore(o);
  return 1;
}
}
