// The checking family: any error leaves the running user primitive, after
// the error hook, failing it with the negative SmallInteger code; the C
// code after the failing call never runs.  Oops are tested only while the
// validation flag is on.
#include "exUserPrim.h"
#include "exUserPrimCore.h"
#include "exMessage.h"
#include "mmSysOop.h"

// Turns the shared upc operations into C calls that answer plain values. A typical routine zeroes
// a local, passes its address to the operation along with the current upValidating, and gives
// status and local to value, which answers the local or goes through must to fail. There the
// status picks its negative code by position, so UpBadIndex, 4, becomes -7, and upErrorHook runs
// first because signalCallFailure does not come back. upReturn and its two siblings leave the
// primitive the other way, with an answer, through unwindCallback.
[[noreturn]] static void fail(UpStatus status) {
  static const int codes[] = {0, UpFailRange, UpFailOop, UpFailClass, UpFailIndex, UpFailMemory};
  int code = codes[status];
  if (upErrorHook) upErrorHook(code);
  signalCallFailure(code);
}

static void must(UpStatus status) {
  if (status != UpOk) fail(status);
}

// The value is read after the operation wrote it: taken by reference.
template <typename T> static T value(UpStatus status, const T &v) {
  // must does not come back on an error, so the zero a caller starts its local with is never
  // answered in place of a result.
  must(status);
  return v;
}

extern "C" {

void upReturn(oop o) {
  // Tested even while upValidating is off, and 0 is refused too, since this oop becomes the
  // primitive's answer.
  if (o == 0 || !upcValidOop(o)) fail(UpBadOop);
  unwindCallback(o);
}
void upReturnNil() { unwindCallback(nilObject()); }
void upReturnTrue() { unwindCallback(trueObject()); }

oop upNil() { return nilObject(); }

int upBooleanValue(oop o) {
  int v = 0;
  // Switching validation off drops only the oop test: an object other than true or false still
  // fails with UpFailClass.
  return value(upcBooleanValue(o, upValidating, &v), v);
}
int32_t upSmallIntegerValue(oop o) {
  int32_t v = 0;
  return value(upcSmallIntegerValue(o, upValidating, &v), v);
}
int upCharacterValue(oop o) {
  int v = 0;
  return value(upcCharacterValue(o, upValidating, &v), v);
}
float upFloatValue(oop o) {
  float v = 0;
  return value(upcFloatValue(o, upValidating, &v), v);
}
double upDoubleValue(oop o) {
  double v = 0;
  return value(upcDoubleValue(o, upValidating, &v), v);
}

// Any nonzero int counts as true, so 2 and -1 both answer the true object.
oop upBoolean(int v) { return booleanObject(v != 0); }
oop upSmallInteger(int32_t v) {
  oop o = 0;
  // A value that fitsSmallInteger refuses leaves with UpFailRange; the operation does not cut it
  // to fit.
  return value(upcSmallInteger(v, &o), o);
}
// The code is the char's byte, 0 to 255, whatever the signedness of char.
oop upCharacter(char v) { return characterOop((uint8_t)v); }
oop upNewFloat(float v) {
  oop o = 0;
  return value(upcNewFloat(v, &o), o);
}
oop upNewDouble(double v) {
  oop o = 0;
  return value(upcNewDouble(v, &o), o);
}
oop upClassOf(oop o) {
  oop c = 0;
  return value(upcClassOf(o, upValidating, &c), c);
}

// Answers 1 or does not return, so callers need not test the answer. An invalid oop fails with
// UpFailClass, not UpFailOop, because the class tests answer false for it.
static int checked(int passed) {
  if (!passed) fail(UpBadClass);
  return 1;
}
int upCheckBytes(oop o) { return checked(upIsBytes(o)); }
int upCheckCharacter(oop o) { return checked(upIsCharacter(o)); }
int upCheckSmallInteger(oop o) { return checked(upIsSmallInteger(o)); }
int upCheckString(oop o) { return checked(upIsString(o)); }
int upCheckByteArray(oop o) { return checked(upIsByteArray(o)); }
int upCheckIntegerArray(oop o) { return checked(upIsIntegerArray(o)); }
int upCheckFloatArray(oop o) { return checked(upIsFloatArray(o)); }
int upCheckBoolean(oop o) { return checked(upIsBoolean(o)); }
int upCheckFloat(oop o) { return checked(upIsFloat(o)); }

int upNamedSlotCount(oop o) {
  int n = 0;
  return value(upcNamedSlotCount(o, upValidating, &n), n);
}
int upBasicSize(oop o) {
  int n = 0;
  return value(upcBasicSize(o, upValidating, &n), n);
}
oop upInstVarAt(oop o, int i) {
  oop v = 0;
  return value(upcInstVarAt(o, upValidating, i, &v), v);
}
// The operation takes v by value, so a successful call answers the same oop it was given.
oop upInstVarAtPut(oop o, int i, oop v) { return value(upcInstVarAtPut(o, upValidating, i, v), v); }
oop upIndexedAt(oop o, int i) {
  oop v = 0;
  return value(upcIndexedAt(o, upValidating, i, &v), v);
}
oop upIndexedAtPut(oop o, int i, oop v) { return value(upcIndexedAtPut(o, upValidating, i, v), v); }
int upByteAt(oop o, int i) {
  int b = 0;
  return value(upcByteAt(o, upValidating, i, &b), b);
}
int upByteAtPut(oop o, int i, int b) { return value(upcByteAtPut(o, upValidating, i, b), b); }
int32_t upIntegerAt(oop a, int i) {
  int32_t v = 0;
  return value(upcIntegerAt(a, upValidating, i, &v), v);
}
int32_t upIntegerAtPut(oop a, int i, int32_t v) { return value(upcIntegerAtPut(a, upValidating, i, v), v); }
float upFloatAt(oop a, int i) {
  float v = 0;
  return value(upcFloatAt(a, upValidating, i, &v), v);
}
float upFloatAtPut(oop a, int i, float v) { return value(upcFloatAtPut(a, upValidating, i, v), v); }
double upDoubleAt(oop a, int i) {
  double v = 0;
  return value(upcDoubleAt(a, upValidating, i, &v), v);
}

// One path serves both directions, so the buffer loses its const here; with store set, upcBulk
// only reads it. Answers the number of elements moved, which may be less than maximum.
static int bulk(UpBulkKind kind, bool store, oop o, const void *buffer, int maximum, int start) {
  int n = 0;
  return value(upcBulk(kind, store, o, upValidating, const_cast<void *>(buffer), maximum, start, &n), n);
}
// Only the elements are written: no terminating zero follows them, and a caller that wants a C
// string must add it after the answered count.
int upCopyStringBytes(oop o, char *b, int max, int start) { return bulk(UpBulkStringBytes, false, o, b, max, start); }
int upStoreStringBytes(oop o, const char *b, int max, int start) {
  return bulk(UpBulkStringBytes, true, o, b, max, start);
}
int upCopyBytes(oop o, void *b, int max, int start) { return bulk(UpBulkBytes, false, o, b, max, start); }
int upStoreBytes(oop o, const void *b, int max, int start) { return bulk(UpBulkBytes, true, o, b, max, start); }
int upCopyIntegers(oop o, int32_t *b, int max, int start) { return bulk(UpBulkIntegers, false, o, b, max, start); }
int upStoreIntegers(oop o, const int32_t *b, int max, int start) {
  return bulk(UpBulkIntegers, true, o, b, max, start);
}
int upCopyFloats(oop o, float *b, int max, int start) { return bulk(UpBulkFloats, false, o, b, max, start); }
int upStoreFloats(oop o, const float *b, int max, int start) { return bulk(UpBulkFloats, true, o, b, max, start); }

oop upNewString(int fill, int n) {
  oop o = 0;
  return value(upcNewBytes(sysOops[SysOopByteStringClass], fill, n, &o), o);
}
oop upNewByteArray(int fill, int n) {
  oop o = 0;
  return value(upcNewBytes(sysOops[SysOopByteArrayClass], fill, n, &o), o);
}
oop upNewArray(oop fill, int n) {
  oop o = 0;
  return value(upcNewArray(fill, upValidating, n, &o), o);
}
oop upInstantiate(oop klass) {
  oop o = 0;
  return value(upcInstantiate(klass, upValidating, &o), o);
}
oop upInstantiateSized(oop klass, int n) {
  oop o = 0;
  // The false asks for an ordinary object, not the fixed body that upcInstantiateSized can also
  // make.
  return value(upcInstantiateSized(klass, upValidating, n, false, &o), o);
}
int upClassKind(oop o) {
  int k = 0;
  return value(upcClassKind(o, upValidating, &k), k);
}

oop upRegistryAt(int i) {
  oop v = 0;
  return value(upcRegistryAt(i, &v), v);
}
oop upRegistryAtPut(int i, oop v) { return value(upcRegistryAtPut(i, v, upValidating), v); }
int upRegistryNewIndex() {
  int i = 0;
  return value(upcRegistryNewIndex(&i), i);
}
}
