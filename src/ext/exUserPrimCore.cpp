// The operations behind both user-primitive families.  Indices are 1-based;
// indexed elements come after the named variables.  Every check is made
// before anything is written, except where a store must allocate
// (Floats), so a refused call leaves the object as it was.
#include "exUserPrimCore.h"
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmNewSpace.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "vmStack.h"
#include "mmIndexed.h"

// Does the work of both families on object memory: an operation typically tests its oop and class,
// then the index or range, and last touches the body, answering an UpStatus. slotAt finds pointer
// slots for slotGet and slotPut, byteSlot finds single bytes, arrayElement puts an Array test
// before slotAt, and upcBulk moves runs of elements, using copyOut and storeIn for Arrays. Out
// arguments are written only on success, so a caller's initial value survives a failure. Nothing
// here calls the error hook or sets upLastErrorCode.
bool upValidating = true;
int upLastErrorCode;
UpErrorHook upErrorHook;

// Indexed by UpWellKnown, so both lists must keep the same order: UpKnownFloat is 5 and finds
// SysOopFloatClass at position 5. An entry must also fit in 8 bits.
static const uint8_t wellKnownSlots[UpKnownCount] = {
  SysOopNil, SysOopTrue, SysOopFalse, SysOopSmallIntegerClass, SysOopCharacterClass, SysOopFloatClass,
  SysOopPointClass, SysOopArrayClass, SysOopSemaphoreClass, SysOopByteStringClass,
  SysOopLargePositiveIntegerClass, SysOopLargeNegativeIntegerClass, SysOopByteArrayClass,
  SysOopTwoByteStringClass, SysOopTwoByteSymbolClass, SysOopDoubleClass,
};

oop upcWellKnown(UpWellKnown which) { return sysOops[wellKnownSlots[which]]; }

// Takes the lowest of the three starts, so the answer does not depend on how eden and the two
// survivor spaces lie in memory.
static uint32_t newSpaceStart() {
  uint32_t low = edenStart;
  if (pastSpace.start < low) low = pastSpace.start;
  if (futureSpace.start < low) low = futureSpace.start;
  return low;
}

bool upcValidOop(oop o) {
  // Immediates go first, since their bits are a value and not an address. The test below looks at
  // the address alone and reads no object memory.
  if (isImmediate(o)) return true;
  return (o & 3) == 0 && o >= newSpaceStart() && !stackZoneHolds(o);
}

static bool invalid(oop o, bool validate) { return validate && !upcValidOop(o); }
static oop known(int slot) { return sysOops[slot]; }
static bool isPointers(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)); }
static uint32_t namedOf(oop o) { return formatNamedSlots(classFormatOf(classOf(o))); }
// Indexed elements of a pointer object.
static uint32_t indexedOf(oop o) {
  uint32_t slots = slotCount(headerOf(o)), named = namedOf(o);
  // Without the guard the unsigned subtraction would wrap: 2 slots with 3 named would give
  // 4294967295 elements instead of 0.
  return slots > named ? slots - named : 0;
}
static bool isArray(oop o) { return isPointers(o) && classMatches(o, known(SysOopArrayClass)); }
// A Float or Double body of at least the given size, of the class or (kind) a subclass.
static bool isNumberBody(oop o, int slot, uint32_t size, bool kind) {
  // The size test protects the callers, which copy 4 or 8 bytes out of the body right afterwards.
  if (!isByteObject(o) || byteSize(headerOf(o)) < size) return false;
  return kind ? isKindOf(o, known(slot)) : classOf(o) == known(slot);
}
static UpStatus indexIn(int index, uint32_t size) {
  // Testing for less than 1 first keeps a negative index from becoming a huge unsigned one. With
  // size 3, index 0 answers UpRange, 3 answers UpOk and 4 answers UpBadIndex.
  if (index < 1) return UpRange;
  return (uint32_t)index > size ? UpBadIndex : UpOk;
}

UpStatus upcBooleanValue(oop o, bool validate, int *value) {
  if (invalid(o, validate)) return UpBadOop;
  if (o != trueObject() && o != falseObject()) return UpBadClass;
  *value = o == trueObject();
  return UpOk;
}

UpStatus upcSmallIntegerValue(oop o, bool validate, int32_t *value) {
  if (invalid(o, validate)) return UpBadOop;
  if (!isSmallInteger(o)) return UpBadClass;
  *value = smallIntegerValue(o);
  return UpOk;
}

// A code beyond 8 bits does not fit the answer and is refused, not cut.
UpStatus upcCharacterValue(oop o, bool validate, int *value) {
  if (invalid(o, validate)) return UpBadOop;
  if (!isCharacter(o)) return UpBadClass;
  if (characterValue(o) > 0xFF) return UpRange;
  *value = (int)characterValue(o);
  return UpOk;
}

UpStatus upcFloatValue(oop o, bool validate, float *value) {
  if (invalid(o, validate)) return UpBadOop;
  if (!isNumberBody(o, SysOopFloatClass, 4, true)) return UpBadClass;
  memcpy(value, bytesOf(headerOf(o)), 4);
  return UpOk;
}

UpStatus upcDoubleValue(oop o, bool validate, double *value) {
  if (invalid(o, validate)) return UpBadOop;
  if (!isNumberBody(o, SysOopDoubleClass, 8, true)) return UpBadClass;
  // memcpy needs no alignment, and an oop is only known to be a multiple of 4.
  memcpy(value, bytesOf(headerOf(o)), 8);
  return UpOk;
}

// The 64-bit argument lets a caller pass an unsigned 32-bit value unchanged: 3000000000 arrives as
// itself, not as a negative number, and is tested before the cast.
UpStatus upcSmallInteger(int64_t value, oop *out) {
  if (!fitsSmallInteger(value)) return UpRange;
  *out = smallIntegerOop((int32_t)value);
  return UpOk;
}

static UpStatus newNumber(int slot, const void *bits, uint32_t size, oop *out) {
  // FillNone is enough because the memcpy below writes the whole value before the oop is handed
  // out.
  oop o = allocateObject(known(slot), 0, size, FlagIsImmutable, FillNone);
  if (!o) return UpNoMemory;
  memcpy(bytesOf(headerOf(o)), bits, size);
  *out = o;
  return UpOk;
}

UpStatus upcNewFloat(float value, oop *out) { return newNumber(SysOopFloatClass, &value, 4, out); }
UpStatus upcNewDouble(double value, oop *out) { return newNumber(SysOopDoubleClass, &value, 8, out); }

UpStatus upcClassOf(oop o, bool validate, oop *out) {
  // Zero is refused even with validate off, because classOf would otherwise be asked about no
  // object at all.
  if (invalid(o, validate) || o == 0) return UpBadOop;
  *out = classOf(o);
  return UpOk;
}

UpStatus upcNamedSlotCount(oop o, bool validate, int *count) {
  if (invalid(o, validate) || o == 0) return UpBadOop;
  *count = (int)namedOf(o);
  return UpOk;
}

UpStatus upcBasicSize(oop o, bool validate, int *size) {
  if (invalid(o, validate)) return UpBadOop;
  // An immediate has no body to measure. For a pointer object the answer leaves out the named
  // variables: 5 slots with 2 named give 3.
  if (!isPointerOop(o)) return UpBadClass;
  *size = (int)(isByteObject(o) ? byteSize(headerOf(o)) : indexedOf(o));
  return UpOk;
}

// The slot of named variable (named) or indexed element (!named) index.
static UpStatus slotAt(oop o, bool validate, bool named, int index, oop **slot) {
  if (invalid(o, validate)) return UpBadOop;
  if (!isPointers(o)) return UpBadClass;
  uint32_t n = namedOf(o), slots = slotCount(headerOf(o));
  // The limit for a named index is the smaller of the class's count and the real slot count, so
  // the address stays inside the body. An indexed element skips the n named slots: with n = 2,
  // element 3 is at offset 2 + 2 = 4.
  UpStatus s = indexIn(index, named ? (n < slots ? n : slots) : indexedOf(o));
  if (s != UpOk) return s;
  *slot = slotsOf(headerOf(o)) + (named ? 0 : n) + (index - 1);
  return UpOk;
}

static UpStatus slotPut(oop o, bool validate, bool named, int index, oop value) {
  oop *slot;
  UpStatus s = slotAt(o, validate, named, index, &slot);
  if (s != UpOk) return s;
  // The new value is tested after the index but before the write, so a bad index is reported first
  // and a bad value leaves the slot alone.
  if (invalid(value, validate) || value == 0) return UpBadOop;
  *slot = value;
  // Needed after a store that may hold a heap object, so that memory management learns of the
  // reference from o to value.
  storeCheck(o, value);
  return UpOk;
}

static UpStatus slotGet(oop o, bool validate, bool named, int index, oop *value) {
  oop *slot;
  UpStatus s = slotAt(o, validate, named, index, &slot);
  if (s == UpOk) *value = *slot;
  return s;
}

// The true or false passed on chooses between named variables and indexed elements; both are
// counted from 1.
UpStatus upcInstVarAt(oop o, bool validate, int index, oop *value) { return slotGet(o, validate, true, index, value); }
UpStatus upcInstVarAtPut(oop o, bool validate, int index, oop value) { return slotPut(o, validate, true, index, value); }
UpStatus upcIndexedAt(oop o, bool validate, int index, oop *value) { return slotGet(o, validate, false, index, value); }
UpStatus upcIndexedAtPut(oop o, bool validate, int index, oop value) {
  return slotPut(o, validate, false, index, value);
}

static UpStatus byteSlot(oop o, bool validate, int index, uint8_t **at) {
  if (invalid(o, validate)) return UpBadOop;
  if (!isByteObject(o)) return UpBadClass;
  UpStatus s = indexIn(index, byteSize(headerOf(o)));
  if (s == UpOk) *at = bytesOf(headerOf(o)) + (index - 1);
  return s;
}

UpStatus upcByteAt(oop o, bool validate, int index, int *byte) {
  uint8_t *at;
  UpStatus s = byteSlot(o, validate, index, &at);
  if (s == UpOk) *byte = *at;
  return s;
}

UpStatus upcByteAtPut(oop o, bool validate, int index, int byte) {
  uint8_t *at;
  UpStatus s = byteSlot(o, validate, index, &at);
  if (s != UpOk) return s;
  // Refused rather than cut: the cast below would turn 256 into 0 and -1 into 255.
  if (byte < 0 || byte > 0xFF) return UpRange;
  *at = (uint8_t)byte;
  return UpOk;
}

// Element index of an Array (class match).
static UpStatus arrayElement(oop array, bool validate, int index, oop **slot) {
  if (invalid(array, validate)) return UpBadOop;
  if (!isArray(array)) return UpBadClass;
  // The oop has just been tested, so slotAt is told not to validate again; the second false
  // selects indexed elements.
  return slotAt(array, false, false, index, slot);
}

UpStatus upcIntegerAt(oop array, bool validate, int index, int32_t *value) {
  oop *slot;
  UpStatus s = arrayElement(array, validate, index, &slot);
  if (s != UpOk) return s;
  if (!isSmallInteger(*slot)) return UpBadClass;
  *value = smallIntegerValue(*slot);
  return UpOk;
}

UpStatus upcIntegerAtPut(oop array, bool validate, int index, int32_t value) {
  oop *slot;
  UpStatus s = arrayElement(array, validate, index, &slot);
  if (s != UpOk) return s;
  // The store below needs no storeCheck, because a SmallInteger is an immediate and refers to no
  // object.
  if (!fitsSmallInteger(value)) return UpRange;
  *slot = smallIntegerOop(value);
  return UpOk;
}

UpStatus upcFloatAt(oop array, bool validate, int index, float *value) {
  oop *slot;
  UpStatus s = arrayElement(array, validate, index, &slot);
  if (s != UpOk) return s;
  // The false demands the exact Float class, unlike copyOut, which also takes elements of a
  // subclass.
  if (!isNumberBody(*slot, SysOopFloatClass, 4, false)) return UpBadClass;
  memcpy(value, bytesOf(headerOf(*slot)), 4);
  return UpOk;
}

UpStatus upcFloatAtPut(oop array, bool validate, int index, float value) {
  oop *slot, f;
  UpStatus s = arrayElement(array, validate, index, &slot);
  // The Float is made only once the index is known to be good, so a refused index allocates
  // nothing.
  if (s == UpOk) s = upcNewFloat(value, &f);
  if (s != UpOk) return s;
  // The allocation moves nothing: the slot is still where it was.
  *slot = f;
  storeCheck(array, f);
  return UpOk;
}

UpStatus upcDoubleAt(oop array, bool validate, int index, double *value) {
  oop *slot;
  UpStatus s = arrayElement(array, validate, index, &slot);
  if (s != UpOk) return s;
  if (!isNumberBody(*slot, SysOopDoubleClass, 8, false)) return UpBadClass;
  memcpy(value, bytesOf(headerOf(*slot)), 8);
  return UpOk;
}

// The object's elements of the kind: their count, and the first one's address.
static UpStatus bulkElements(UpBulkKind kind, oop o, uint32_t *size, uint8_t **first) {
  // Both kinds need an Array here; whether its elements are SmallIntegers or Floats is left to
  // copyOut. The address is answered as bytes for all kinds, and upcBulk casts it back to oops.
  if (kind == UpBulkIntegers || kind == UpBulkFloats) {
    if (!isArray(o)) return UpBadClass;
    *size = indexedOf(o);
    *first = reinterpret_cast<uint8_t *>(slotsOf(headerOf(o)) + namedOf(o));
    return UpOk;
  }
  // UpBulkBytes takes any byte object, while UpBulkStringBytes also asks for a ByteString class
  // match.
  if (!isByteObject(o) || (kind == UpBulkStringBytes && !classMatches(o, known(SysOopByteStringClass))))
    return UpBadClass;
  *size = byteSize(headerOf(o));
  *first = bytesOf(headerOf(o));
  return UpOk;
}

static UpStatus copyOut(UpBulkKind kind, const oop *from, void *buffer, uint32_t n) {
  // A first pass tests every element, so one wrong element fails the call before the C buffer is
  // touched.
  for (uint32_t i = 0; i < n; i++)
    if (kind == UpBulkIntegers ? !isSmallInteger(from[i]) : !isNumberBody(from[i], SysOopFloatClass, 4, true))
      return UpBadClass;
  for (uint32_t i = 0; i < n; i++) {
    if (kind == UpBulkIntegers) static_cast<int32_t *>(buffer)[i] = smallIntegerValue(from[i]);
    else memcpy(static_cast<float *>(buffer) + i, bytesOf(headerOf(from[i])), 4);
  }
  return UpOk;
}

static UpStatus storeIn(UpBulkKind kind, oop o, oop *to, const void *buffer, uint32_t n) {
  if (kind == UpBulkIntegers) {
    const int32_t *values = static_cast<const int32_t *>(buffer);
    // All values are tested before the first store, so a value out of range leaves the Array
    // unchanged.
    for (uint32_t i = 0; i < n; i++)
      if (!fitsSmallInteger(values[i])) return UpRange;
    for (uint32_t i = 0; i < n; i++) to[i] = smallIntegerOop(values[i]);
    return UpOk;
  }
  // Each Float is allocated and stored in turn. If the allocation for i = 4 fails, elements 0 to 3
  // of the run already hold their new Floats.
  for (uint32_t i = 0; i < n; i++) {
    oop f;
    if (upcNewFloat(static_cast<const float *>(buffer)[i], &f) != UpOk) return UpNoMemory;
    to[i] = f;
    storeCheck(o, f);
  }
  return UpOk;
}

UpStatus upcBulk(UpBulkKind kind, bool store, oop o, bool validate, void *buffer, int maximum, int start, int *count) {
  if (invalid(o, validate)) return UpBadOop;
  uint32_t size;
  uint8_t *first;
  UpStatus s = bulkElements(kind, o, &size, &first);
  if (s != UpOk) return s;
  if (maximum < 0) return UpRange;
  // An empty object has no valid start, so any start is accepted and the count is 0. A negative
  // maximum has already been refused.
  if (size == 0) {
    *count = 0;
    return UpOk;
  }
  // A start past the end answers UpRange here, not the UpBadIndex of the single-element
  // operations.
  if (start < 1 || (uint32_t)start > size) return UpRange;
  // The elements from start to the end, cut to maximum: size 10 and start 8 leave 3, and a maximum
  // of 2 makes that 2.
  uint32_t n = size - (uint32_t)start + 1;
  if ((uint32_t)maximum < n) n = (uint32_t)maximum;
  if (kind == UpBulkStringBytes || kind == UpBulkBytes) {
    uint8_t *at = first + (start - 1);
    if (store) memcpy(at, buffer, n);
    else memcpy(buffer, at, n);
  } else {
    // The cast comes before the addition, so start counts whole oops: start 3 moves 8 bytes on,
    // not 2.
    oop *at = reinterpret_cast<oop *>(first) + (start - 1);
    s = store ? storeIn(kind, o, at, buffer, n) : copyOut(kind, at, buffer, n);
    if (s != UpOk) return s;
  }
  *count = (int)n;
  return UpOk;
}

UpStatus upcNewBytes(oop klass, int fill, int size, oop *out) {
  // memset would keep only the low 8 bits of fill, so a larger value is refused before anything is
  // allocated.
  if (fill < 0 || fill > 0xFF || size < 0) return UpRange;
  oop o = instantiateClassSize(klass, size);
  if (!o) return UpNoMemory;
  memset(bytesOf(headerOf(o)), fill, (size_t)size);
  *out = o;
  return UpOk;
}

UpStatus upcNewArray(oop fill, bool validate, int size, oop *out) {
  if (invalid(fill, validate) || fill == 0) return UpBadOop;
  if (size < 0) return UpRange;
  oop o = instantiateClassSize(known(SysOopArrayClass), size);
  if (!o) return UpNoMemory;
  // The elements start at slot 0, as the object is a plain Array and not an instance of a
  // subclass.
  for (int i = 0; i < size; i++) storeSlot(o, (uint32_t)i, fill);
  *out = o;
  return UpOk;
}

UpStatus upcInstantiate(oop klass, bool validate, oop *out) {
  if (invalid(klass, validate)) return UpBadOop;
  // Kind 1 is instantiated without a size; upcInstantiateSized takes kind 2. A class passed to the
  // wrong one answers UpBadClass.
  if (classKind(klass) != 1) return UpBadClass;
  oop o = instantiateClass(klass);
  if (!o) return UpNoMemory;
  *out = o;
  return UpOk;
}

// A fixed body is only made for byte classes: C keeps their address.
UpStatus upcInstantiateSized(oop klass, bool validate, int size, bool fixed, oop *out) {
  if (invalid(klass, validate)) return UpBadOop;
  if (classKind(klass) != 2 || (fixed && formatHasPointers(classFormatOf(klass)))) return UpBadClass;
  if (size < 0) return UpRange;
  oop o = fixed ? instantiateFixedByteObject(klass, size) : instantiateClassSize(klass, size);
  if (!o) return UpNoMemory;
  *out = o;
  return UpOk;
}

UpStatus upcClassKind(oop o, bool validate, int *kind) {
  if (invalid(o, validate)) return UpBadOop;
  *kind = classKind(o);
  return UpOk;
}

UpStatus upcRegistryAt(int index, oop *value) {
  // Unlike object indices, registry indices start at 0, and the last index is included.
  if (index < 0 || index > sysOopLastIndex()) return UpRange;
  *value = sysOops[index];
  return UpOk;
}

UpStatus upcRegistryAtPut(int index, oop value, bool validate) {
  if (index < 0 || index > sysOopLastIndex()) return UpRange;
  if (invalid(value, validate) || value == 0) return UpBadOop;
  // sysOopAtPut takes the value first and the index second.
  sysOopAtPut(value, (uint32_t)index);
  return UpOk;
}

UpStatus upcRegistryNewIndex(int *index) {
  int32_t i = sysOopAllocateIndex();
  // An index of 0 or less means that none was allocated, which is reported as UpNoMemory.
  if (i <= 0) return UpNoMemory;
  *index = i;
  return UpOk;
}
