// Element access: basicAt:, basicAt:put:, basicSize, instVarAt:(put:), bytes
// and two-byte elements as Characters or SmallIntegers, Character codes.
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "vmContext.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmGlueRoutines.h"

// Reads and writes the elements and named fields of heap objects, answering either an oop or the
// failure word that indexedFail builds from an error index and the argument count. Pointer objects
// are addressed as slots, named ones first and indexed ones after; byte objects as raw bytes, or
// as Characters and integers through a rule table. Thin wrappers fix the operand, argument count
// or element kind and pass on to shared routines, which are then bound to primitive numbers.
// Stores check receiver, index, value and immutability before writing, so a failed check leaves
// the object untouched.
uint32_t indexedFail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// The clamp keeps indexedSlotCount from wrapping below zero, since that subtracts this count from
// the slot count. With a class format naming 3 slots and an object holding 2, the answer is 2 and
// no indexed slots remain.
uint32_t namedSlotCount(oop o) {
  const ObjectHeader *h = headerOf(o);
  if (!hasPointers(h)) return 0;
  uint32_t named = formatNamedSlots(classFormatOf(classOf(o)));
  uint32_t slots = slotCount(h);
  return named < slots ? named : slots;
}

// Looks at the raw class word, because a married context is recognised by that word itself;
// classOf would hide the difference.
static bool isMarried(oop o) { return isMarriedContextClassWord(headerOf(o)->klass); }

// basicAt: of o (60, 160).
static uint32_t basicAt(oop o, oop index, uint32_t nArgs) {
  // A set low bit means the oop is not an object address, so this must come before headerOf.
  if (o & 1) return indexedFail(PrimErrBadReceiver, nArgs);
  if (!isSmallInteger(index)) return indexedFail(PrimErrBadArgument, nArgs);
  int32_t i = smallIntegerValue(index);
  const ObjectHeader *h = headerOf(o);
  if (!hasPointers(h)) {
    if (!indexInRange(i, byteSize(h))) return indexedFail(PrimErrIndex, nArgs);
    return smallIntegerOop(bytesOf(h)[i - 1]);
  }
  if (!indexInRange(i, indexedSlotCount(o))) return indexedFail(PrimErrIndex, nArgs);
  // Indexed slots follow the named ones: with 2 named slots, index 1 reads slot 2 + 1 - 1 = 2.
  return slotsOf(h)[namedSlotCount(o) + (uint32_t)i - 1];
}

// basicAt:put: of o (61, 161).
static uint32_t basicAtPut(oop o, oop index, oop value, uint32_t nArgs) {
  if (o & 1) return indexedFail(PrimErrBadReceiver, nArgs);
  if (!isSmallInteger(index)) return indexedFail(PrimErrBadArgument, nArgs);
  int32_t i = smallIntegerValue(index);
  ObjectHeader *h = headerOf(o);
  if (!hasPointers(h)) {
    if (!indexInRange(i, byteSize(h))) return indexedFail(PrimErrIndex, nArgs);
    // The unsigned cast folds both bounds into one comparison: -1 becomes 4294967295 and fails
    // like 256 does.
    if (!isSmallInteger(value) || (uint32_t)smallIntegerValue(value) > 255) return indexedFail(PrimErrBadArgument, nArgs);
    if (isImmutableHeader(h)) return indexedFail(PrimErrImmutable, nArgs);
    bytesOf(h)[i - 1] = (uint8_t)smallIntegerValue(value);
    return value;
  }
  if (!indexInRange(i, indexedSlotCount(o))) return indexedFail(PrimErrIndex, nArgs);
  if (isImmutableHeader(h)) return indexedFail(PrimErrImmutable, nArgs);
  // The value is an oop here, so the write goes through storeSlot and not straight into memory as
  // for bytes.
  storeSlot(o, namedSlotCount(o) + (uint32_t)i - 1, value);
  return value;
}

// basicSize of o (62, 162).
static uint32_t basicSize(oop o, uint32_t nArgs) {
  if (o & 1) return indexedFail(PrimErrBadReceiver, nArgs);
  const ObjectHeader *h = headerOf(o);
  if (!hasPointers(h)) return smallIntegerOop((int32_t)byteSize(h));
  // Separates a class without indexed slots, which fails, from an indexable object that happens to
  // have none, which answers 0. Byte objects have answered already, whatever their class format.
  if (!formatIsIndexable(classFormatOf(classOf(o)))) return indexedFail(PrimErrBadReceiver, nArgs);
  return smallIntegerOop((int32_t)indexedSlotCount(o));
}

// instVarAt: of o (73, 173): a married context through context access.
static uint32_t instVarAt(oop o, oop index, uint32_t nArgs) {
  if (o & 1) return indexedFail(PrimErrBadReceiver, nArgs);
  if (!isSmallInteger(index)) return indexedFail(PrimErrBadArgument, nArgs);
  int32_t i = smallIntegerValue(index);
  // A byte object has a named count of 0, so each index fails here and the slot access below is
  // reached for pointer objects only.
  if (!indexInRange(i, namedSlotCount(o))) return indexedFail(PrimErrIndex, nArgs);
  // ctxFetch is handed four times the zero-based index, 8 for field 3, while ctxStore in
  // instVarAtPut is handed the plain index, 2. Keep the two apart when changing either.
  if (isMarried(o)) return ctxFetch(o, 4 * (uint32_t)(i - 1));
  return slotsOf(headerOf(o))[i - 1];
}

// instVarAt:put: of o (74, 174).
static uint32_t instVarAtPut(oop o, oop index, oop value, uint32_t nArgs) {
  if (o & 1) return indexedFail(PrimErrBadReceiver, nArgs);
  if (!isSmallInteger(index)) return indexedFail(PrimErrBadArgument, nArgs);
  int32_t i = smallIntegerValue(index);
  if (!indexInRange(i, namedSlotCount(o))) return indexedFail(PrimErrIndex, nArgs);
  if (isImmutableHeader(headerOf(o))) return indexedFail(PrimErrImmutable, nArgs);
  // The answer of ctxStore becomes the primitive's answer, whereas the ordinary path below answers
  // the stored value.
  if (isMarried(o)) return ctxStore(o, value, (uint32_t)i - 1);
  storeSlot(o, (uint32_t)i - 1, value);
  return value;
}

// How a byte or two-byte element reads and which values it stores.
enum ElementKind { ElementByteChar, ElementAsciiChar, ElementByteInt, ElementWideChar, ElementWideInt };
// One rule drives both elementAt and elementAtPut, so a read and write pair cannot drift apart in
// width or element type.
struct ElementRule {
  uint32_t width;      // 1 or 2 bytes
  bool asCharacter;
  uint32_t limit;      // values stored must lie below it
  bool readLimited;    // reading a code at or above the limit fails with 0
};
// Indexed by ElementKind, so the rows must stay in the order of the enum. Each limit fits its
// width, which is what lets the stores narrow without losing bits.
static const ElementRule elementRules[] = {
  {1, true, 256, false},     // 63, 64
  {1, true, 128, true},      // 342, 343
  {1, false, 256, false},    // 420, 421
  {2, true, 65536, false},   // 412, 413
  {2, false, 65536, false},  // 423, 424
};

// An odd last byte belongs to no two-byte element: 5 bytes give 2 elements, and index 3 is out of
// range.
static uint32_t elementCount(oop o, const ElementRule &rule) {
  uint32_t bytes = byteSize(headerOf(o));
  return rule.width == 1 ? bytes : bytes / 2;
}

static uint32_t elementAt(oop r, oop index, ElementKind kind) {
  const ElementRule &rule = elementRules[kind];
  if (!isByteObject(r)) return indexedFail(PrimErrBadReceiver, 1);
  if (!isSmallInteger(index)) return indexedFail(PrimErrBadArgument, 1);
  int32_t i = smallIntegerValue(index);
  if (!indexInRange(i, elementCount(r, rule))) return indexedFail(PrimErrIndex, 1);
  uint32_t v = rule.width == 1 ? bytesOf(headerOf(r))[i - 1] : twoByteAt(r, (uint32_t)i - 1);
  // Of the rules, only the ASCII one limits reads: a stored byte 200 fails under primitive 342 but
  // reads as a Character under 63.
  if (rule.readLimited && v >= rule.limit) return indexedFail(PrimErrGeneric, 1);
  return rule.asCharacter ? characterOop(v) : smallIntegerOop((int32_t)v);
}

// Characters and SmallIntegers are first reduced to a plain code in v, so one limit check and one
// write serve both. An object of the wrong type fails before it is decoded.
static uint32_t elementAtPut(oop r, oop index, oop value, ElementKind kind) {
  const ElementRule &rule = elementRules[kind];
  if (!isByteObject(r)) return indexedFail(PrimErrBadReceiver, 2);
  if (!isSmallInteger(index)) return indexedFail(PrimErrBadArgument, 2);
  int32_t i = smallIntegerValue(index);
  if (!indexInRange(i, elementCount(r, rule))) return indexedFail(PrimErrIndex, 2);
  uint32_t v;
  if (rule.asCharacter) {
    if (!isCharacter(value)) return indexedFail(PrimErrBadArgument, 2);
    v = characterValue(value);
  } else {
    if (!isSmallInteger(value) || smallIntegerValue(value) < 0) return indexedFail(PrimErrBadArgument, 2);
    v = (uint32_t)smallIntegerValue(value);
  }
  // Character 200 passes for primitive 64, whose limit is 256, but fails for 343, whose limit is
  // 128.
  if (v >= rule.limit) return indexedFail(PrimErrBadArgument, 2);
  // Tested last, so an unsuitable value is reported as a bad argument even when the receiver is
  // immutable.
  if (isImmutableHeader(headerOf(r))) return indexedFail(PrimErrImmutable, 2);
  if (rule.width == 1) bytesOf(headerOf(r))[i - 1] = (uint8_t)v;
  else twoByteAtPut(r, (uint32_t)i - 1, v);
  return value;
}

// The count passed on must equal the one given at registration, as it goes into the failure word.
static uint32_t primBasicAt(oop r, oop i) { return basicAt(r, i, 1); }
static uint32_t primBasicAtPut(oop r, oop i, oop v) { return basicAtPut(r, i, v, 2); }
static uint32_t primBasicSize(oop r) { return basicSize(r, 0); }
static uint32_t primInstVarAt(oop r, oop i) { return instVarAt(r, i, 1); }
static uint32_t primInstVarAtPut(oop r, oop i, oop v) { return instVarAtPut(r, i, v, 2); }
// In the forms ending in Of the object is the first argument and the receiver is ignored, so the
// argument count is one higher than in the direct forms.
static uint32_t primBasicAtOf(oop r, oop o, oop i) { return basicAt(o, i, 2); }
static uint32_t primBasicAtPutOf(oop r, oop o, oop i, oop v) { return basicAtPut(o, i, v, 3); }
static uint32_t primBasicSizeOf(oop r, oop o) { return basicSize(o, 1); }
static uint32_t primInstVarAtOf(oop r, oop o, oop i) { return instVarAt(o, i, 2); }
static uint32_t primInstVarAtPutOf(oop r, oop o, oop i, oop v) { return instVarAtPut(o, i, v, 3); }

static uint32_t primByteCharAt(oop r, oop i) { return elementAt(r, i, ElementByteChar); }
static uint32_t primByteCharAtPut(oop r, oop i, oop v) { return elementAtPut(r, i, v, ElementByteChar); }
static uint32_t primAsciiAt(oop r, oop i) { return elementAt(r, i, ElementAsciiChar); }
static uint32_t primAsciiAtPut(oop r, oop i, oop v) { return elementAtPut(r, i, v, ElementAsciiChar); }
static uint32_t primByteAt(oop r, oop i) { return elementAt(r, i, ElementByteInt); }
static uint32_t primByteAtPut(oop r, oop i, oop v) { return elementAtPut(r, i, v, ElementByteInt); }
static uint32_t primWideCharAt(oop r, oop i) { return elementAt(r, i, ElementWideChar); }
static uint32_t primWideCharAtPut(oop r, oop i, oop v) { return elementAtPut(r, i, v, ElementWideChar); }
static uint32_t primWordAt(oop r, oop i) { return elementAt(r, i, ElementWideInt); }
static uint32_t primWordAtPut(oop r, oop i, oop v) { return elementAtPut(r, i, v, ElementWideInt); }

static uint32_t primCharacterCode(oop r) {
  if (!isCharacter(r)) return indexedFail(PrimErrBadReceiver, 0);
  return smallIntegerOop((int32_t)characterValue(r));
}

// The sign is tested before the cast, which would turn -1 into the code 4294967295.
static uint32_t primCharacterValue(oop r, oop n) {
  if (!isSmallInteger(n) || smallIntegerValue(n) < 0) return indexedFail(PrimErrBadArgument, 1);
  return characterOop((uint32_t)smallIntegerValue(n));
}

static uint32_t primFalse(oop r) { return falseObject(); }

// The last number is the argument count without the receiver. The cast to a plain pointer drops
// the signature, so the compiler cannot notice a count that disagrees with the function's
// parameters.
void registerIndexedElementPrimitives() {
  tPrimDefine(60, (const void *)primBasicAt, 1);
  tPrimDefine(61, (const void *)primBasicAtPut, 2);
  tPrimDefine(62, (const void *)primBasicSize, 0);
  tPrimDefine(63, (const void *)primByteCharAt, 1);
  tPrimDefine(64, (const void *)primByteCharAtPut, 2);
  tPrimDefine(73, (const void *)primInstVarAt, 1);
  tPrimDefine(74, (const void *)primInstVarAtPut, 2);
  tPrimDefine(160, (const void *)primBasicAtOf, 2);
  tPrimDefine(161, (const void *)primBasicAtPutOf, 3);
  tPrimDefine(162, (const void *)primBasicSizeOf, 1);
  tPrimDefine(173, (const void *)primInstVarAtOf, 2);
  tPrimDefine(174, (const void *)primInstVarAtPutOf, 3);
  tPrimDefine(342, (const void *)primAsciiAt, 1);
  tPrimDefine(343, (const void *)primAsciiAtPut, 2);
  tPrimDefine(410, (const void *)primCharacterCode, 0);
  tPrimDefine(411, (const void *)primCharacterValue, 1);
  tPrimDefine(412, (const void *)primWideCharAt, 1);
  tPrimDefine(413, (const void *)primWideCharAtPut, 2);
  tPrimDefine(420, (const void *)primByteAt, 1);
  tPrimDefine(421, (const void *)primByteAtPut, 2);
  tPrimDefine(423, (const void *)primWordAt, 1);
  tPrimDefine(424, (const void *)primWordAtPut, 2);
  tPrimDefine(534, (const void *)primFalse, 0);
}

// Each family defines just its own numbers, so a new family needs its call added here.
void mmSubscriptRegisterPrimitives() {
  registerIndexedElementPrimitives();
  registerIndexedStreamPrimitives();
  registerIndexedCopyPrimitives();
  registerIndexedSearchPrimitives();
  registerIndexedFieldPrimitives();
}
