// The status family: an error is kept for upLastError and the routine
// answers 0; values come through out arguments while the routine answers
// the object.  Oops are always tested.
#include "exUserPrim.h"
#include "exUserPrimCore.h"
#include "mmSysOop.h"

// The answer is read after the operation wrote it: taken by reference.
static oop answer(UpStatus status, const oop &o) {
  if (status == UpOk) return o;
  upLastErrorCode = status;
  return 0;
}

extern "C" {

// Reading the code does not clear it. A successful call leaves it alone too, so it tells something
// only right after a routine has reported failure.
int upLastError() { return upLastErrorCode; }

// These getters answer the well-known object straight from the core. They do not pass through
// answer, so they store no error here.
oop upTryNil() { return upcWellKnown(UpKnownNil); }
oop upTryTrue() { return upcWellKnown(UpKnownTrue); }
oop upTryFalse() { return upcWellKnown(UpKnownFalse); }
oop upTryClassSmallInteger() { return upcWellKnown(UpKnownSmallInteger); }
oop upTryClassCharacter() { return upcWellKnown(UpKnownCharacter); }
oop upTryClassFloat() { return upcWellKnown(UpKnownFloat); }
oop upTryClassPoint() { return upcWellKnown(UpKnownPoint); }
oop upTryClassArray() { return upcWellKnown(UpKnownArray); }
oop upTryClassSemaphore() { return upcWellKnown(UpKnownSemaphore); }
oop upTryClassByteString() { return upcWellKnown(UpKnownByteString); }
oop upTryClassLargePositiveInteger() { return upcWellKnown(UpKnownLargePositive); }
oop upTryClassLargeNegativeInteger() { return upcWellKnown(UpKnownLargeNegative); }
oop upTryClassByteArray() { return upcWellKnown(UpKnownByteArray); }
oop upTryClassTwoByteString() { return upcWellKnown(UpKnownTwoByteString); }
oop upTryClassTwoByteSymbol() { return upcWellKnown(UpKnownTwoByteSymbol); }
oop upTryClassDouble() { return upcWellKnown(UpKnownDouble); }

// The value goes to v and the answer only tells success. For the false object, v gets 0 while the
// routine still answers the non-zero oop, so a zero value cannot be taken for a failure. The other
// value readers work the same way.
oop upTryBooleanValue(oop o, int *v) { return answer(upcBooleanValue(o, true, v), o); }
oop upTrySmallIntegerValue(oop o, int32_t *v) { return answer(upcSmallIntegerValue(o, true, v), o); }
oop upTryCharacterValue(oop o, int *v) { return answer(upcCharacterValue(o, true, v), o); }
oop upTryFloatValue(oop o, float *v) { return answer(upcFloatValue(o, true, v), o); }
oop upTryDoubleValue(oop o, double *v) { return answer(upcDoubleValue(o, true, v), o); }

// Any non-zero v counts as true, so 5 and -1 both give the true object. There is no status to
// test.
oop upTryBoolean(int v) { return booleanObject(v != 0); }
oop upTrySmallInteger(int32_t v) {
  // C++ leaves the order of argument evaluation open, so o may be bound before the core call fills
  // it. The reference makes both orders give the new oop, where a copy could still be 0.
  oop o = 0;
  return answer(upcSmallInteger(v, &o), o);
}
oop upTrySmallIntegerUnsigned(uint32_t v) {
  oop o = 0;
  return answer(upcSmallInteger(v, &o), o);
}
// Where char is signed, byte 0xE9 would arrive as -23. The cast through uint8_t makes it 233, so
// characters above 127 keep their code.
oop upTryCharacter(char v) { return characterOop((uint8_t)v); }
oop upTryNewFloat(float v) {
  oop o = 0;
  return answer(upcNewFloat(v, &o), o);
}
oop upTryNewDouble(double v) {
  oop o = 0;
  return answer(upcNewDouble(v, &o), o);
}
// Success answers the class written into c, not the object that was asked about.
oop upTryClassOf(oop o) {
  oop c = 0;
  return answer(upcClassOf(o, true, &c), c);
}
void *upBodyAddress(oop o) {
  // A failure here gives only nullptr and leaves upLastErrorCode alone. The pointer test comes
  // first, so an immediate such as a SmallInteger gets no further.
  if (!isPointerOop(o) || !upcValidOop(o)) return nullptr;
  // The address lies inside the object and is not a copy, so it holds only as long as the object
  // stays where it is.
  return bytesOf(headerOf(o));
}

oop upTryNamedSlotCount(oop o, int *n) { return answer(upcNamedSlotCount(o, true, n), o); }
oop upTryBasicSize(oop o, int *n) { return answer(upcBasicSize(o, true, n), o); }
oop upTryInstVarAt(oop o, int i) {
  oop v = 0;
  return answer(upcInstVarAt(o, true, i, &v), v);
}
// The slot writers answer the stored value v, unlike the byte, integer and float writers below,
// which answer the object written to.
oop upTryInstVarAtPut(oop o, int i, oop v) { return answer(upcInstVarAtPut(o, true, i, v), v); }
oop upTryIndexedAt(oop o, int i) {
  oop v = 0;
  return answer(upcIndexedAt(o, true, i, &v), v);
}
oop upTryIndexedAtPut(oop o, int i, oop v) { return answer(upcIndexedAtPut(o, true, i, v), v); }
oop upTryByteAt(oop o, int i, int *b) { return answer(upcByteAt(o, true, i, b), o); }
oop upTryByteAtPut(oop o, int i, int b) { return answer(upcByteAtPut(o, true, i, b), o); }
oop upTryIntegerAt(oop a, int i, int32_t *v) { return answer(upcIntegerAt(a, true, i, v), a); }
oop upTryIntegerAtPut(oop a, int i, int32_t v) { return answer(upcIntegerAtPut(a, true, i, v), a); }
oop upTryFloatAt(oop a, int i, float *v) { return answer(upcFloatAt(a, true, i, v), a); }
oop upTryFloatAtPut(oop a, int i, float v) { return answer(upcFloatAtPut(a, true, i, v), a); }
oop upTryDoubleAt(oop a, int i, double *v) { return answer(upcDoubleAt(a, true, i, v), a); }

// One core call serves both directions, with store telling which. It takes a writable pointer, so
// the const of the store routines' buffers is cast away here. The count comes back through n, and
// success answers o.
static oop bulk(UpBulkKind kind, bool store, oop o, const void *b, int max, int start, int *n) {
  return answer(upcBulk(kind, store, o, true, const_cast<void *>(b), max, start, n), o);
}
oop upTryCopyStringBytes(oop o, char *b, int max, int start, int *n) {
  return bulk(UpBulkStringBytes, false, o, b, max, start, n);
}
oop upTryStoreStringBytes(oop o, const char *b, int max, int start, int *n) {
  return bulk(UpBulkStringBytes, true, o, b, max, start, n);
}
// Bytes and string bytes are separate kinds for the core, so the two pairs of routines are not
// interchangeable even though both move 8-bit data.
oop upTryCopyBytes(oop o, void *b, int max, int start, int *n) { return bulk(UpBulkBytes, false, o, b, max, start, n); }
oop upTryStoreBytes(oop o, const void *b, int max, int start, int *n) {
  return bulk(UpBulkBytes, true, o, b, max, start, n);
}
oop upTryCopyIntegers(oop o, int32_t *b, int max, int start, int *n) {
  return bulk(UpBulkIntegers, false, o, b, max, start, n);
}
oop upTryStoreIntegers(oop o, const int32_t *b, int max, int start, int *n) {
  return bulk(UpBulkIntegers, true, o, b, max, start, n);
}
oop upTryCopyFloats(oop o, float *b, int max, int start, int *n) {
  return bulk(UpBulkFloats, false, o, b, max, start, n);
}
oop upTryStoreFloats(oop o, const float *b, int max, int start, int *n) {
  return bulk(UpBulkFloats, true, o, b, max, start, n);
}

// The class is read from sysOops at each call, so a changed registry entry takes effect at once.
oop upTryNewString(int fill, int n) {
  oop o = 0;
  return answer(upcNewBytes(sysOops[SysOopByteStringClass], fill, n, &o), o);
}
oop upTryNewByteArray(int fill, int n) {
  oop o = 0;
  return answer(upcNewBytes(sysOops[SysOopByteArrayClass], fill, n, &o), o);
}
// The fill is an oop here, so it is tested like other oops. The byte routines above take a plain
// int and pass no such flag.
oop upTryNewArray(oop fill, int n) {
  oop o = 0;
  return answer(upcNewArray(fill, true, n, &o), o);
}
oop upTryInstantiate(oop klass) {
  oop o = 0;
  return answer(upcInstantiate(klass, true, &o), o);
}
oop upTryInstantiateSized(oop klass, int n) {
  oop o = 0;
  return answer(upcInstantiateSized(klass, true, n, false, &o), o);
}
// Differs from upTryInstantiateSized only in the flag before the out argument: true here, false
// there.
oop upInstantiateFixed(oop klass, int n) {
  oop o = 0;
  return answer(upcInstantiateSized(klass, true, n, true, &o), o);
}
oop upTryClassKind(oop o, int *k) { return answer(upcClassKind(o, true, k), o); }

oop upTryRegistryAt(int i) {
  oop v = 0;
  return answer(upcRegistryAt(i, &v), v);
}
// Answers the value stored, as the slot writers do.
oop upTryRegistryAtPut(int i, oop v) { return answer(upcRegistryAtPut(i, v, true), v); }
int upTryRegistryNewIndex() {
  int i = 0;
  // The answer is an index and not an oop, so failure is -1 instead of 0. The comma expression
  // records UpNoMemory whatever status the core gave.
  return upcRegistryNewIndex(&i) == UpOk ? i : (upLastErrorCode = UpNoMemory, -1);
}
}
