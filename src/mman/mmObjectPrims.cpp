// Object primitives: identity, class, identity hash, immutability and class change.
#include "mmObject.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "mmIncGC.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmInterrupt.h"
#include "vmFrame.h"

// Implements the primitives that compare objects and read or change what a header holds: class
// word, identity hash, immutability and kind bits. A primitive answers an oop or the code built by
// fail, and registerObjectPrimitives enters it under its number. Receiver and argument forms share
// a worker such as hashOf or setImmutability and differ in the argument count passed on for
// failures. The two class-changing primitives check shapes first and then meet in
// finishClassChange, whose own tests must pass before changeClass writes anything.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Bit 0 marks an immediate value, which has no header to hold a hash, so it must fail before
// headerOf is reached.
static uint32_t hashOf(oop o, uint32_t nArgs) {
  if (o & 1) return fail(PrimErrBadReceiver, nArgs);
  return smallIntegerOop((int32_t)assignIdentityHash(headerOf(o)));
}

static bool isImmutableOop(oop o) { return (o & 1) || isImmutableHeader(headerOf(o)); }

// Sets o's immutability to value (true or false); answers the previous state.
static uint32_t setImmutability(oop o, oop value, uint32_t nArgs) {
  // Taken before any flag changes, because it is the answer in both directions. An immediate
  // already counts as immutable: setting it true changes nothing and answers true, setting it
  // false fails.
  oop previous = booleanObject(isImmutableOop(o));
  if (value == trueObject()) {
    if (o & 1) return previous;
    if (isMarriedContextClassWord(headerOf(o)->klass)) {
      primSetResult(o);
      // The flag of a married context is set only once stabilizeThisContext has succeeded; on
      // failure the bit has not been touched here.
      if (!stabilizeThisContext(o, 1)) return fail(PrimErrNoMemory, nArgs);
      headerOf(o)->flags |= FlagIsImmutable;
      return primSetResultAndPoll(previous);
    }
    headerOf(o)->flags |= FlagIsImmutable;
    return previous;
  }
  if (value == falseObject()) {
    if (o & 1) return fail(PrimErrBadReceiver, nArgs);
    headerOf(o)->flags &= ~FlagIsImmutable;
    return previous;
  }
  return fail(PrimErrBadArgument, nArgs);
}

static bool isEphemeronOop(oop o) { return isEphemeronHeader(headerOf(o)); }

// Stores the class word and the kind bits of a class change, with the barriers.
static void changeClass(oop o, oop klass, uint32_t specialBits) {
  ObjectHeader *h = headerOf(o);
  h->klass = klass;
  storeCheck(o, klass);
  // An object without pointers gets just the new class word; specialBits has no effect on it.
  if (!hasPointers(h)) return;
  // The old kinds must be read before the flags are overwritten, because incGCRescanObject is told
  // what the object was. FlagIsGCSpecial alone means weak; together with FlagEphemeronNotWeak it
  // does not.
  int wasWeak = (h->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == FlagIsGCSpecial;
  int wasEphemeron = isEphemeronHeader(h);
  h->flags = (h->flags & ~(FlagIsGCSpecial | FlagEphemeronNotWeak)) | specialBits;
  incGCRescanObject(o, wasWeak, wasEphemeron);
}

// Common tail of a class change: immutability, then the OldRt entry of a perm object.
static uint32_t finishClassChange(oop o, oop klass, uint32_t specialBits, oop answer, uint32_t nArgs) {
  // Both tests precede changeClass, so a refused change leaves the class word and kind bits as
  // they were.
  if (isImmutableHeader(headerOf(o))) return fail(PrimErrImmutable, nArgs);
  if (isPermAddress(o) && !rememberInOldRt(o)) return fail(PrimErrGeneric, nArgs);
  changeClass(o, klass, specialBits);
  return answer;
}

// 535: the receiver takes the class of the argument.
static uint32_t primChangeClassTo(oop r, oop a) {
  if ((r & 1) || isMarriedContextClassWord(headerOf(r)->klass)) return fail(PrimErrBadReceiver, 1);
  if ((a & 1) || isMarriedContextClassWord(headerOf(a)->klass)) return fail(PrimErrBadArgument, 1);
  const ObjectHeader *rh = headerOf(r), *ah = headerOf(a);
  if (hasPointers(rh)) {
    if (!hasPointers(ah)) return fail(PrimErrBadArgument, 1);
    uint32_t format = classFormatOf(ah->klass);
    // An indexable class only needs its named slots covered: with 2 named slots, a receiver of 1
    // slot is refused and one of 2 or 5 passes. A fixed class needs exactly as many slots as the
    // argument has.
    if (formatIsIndexable(format)) {
      if (isEphemeronOop(r) || slotCount(rh) < formatNamedSlots(format)) return fail(PrimErrBadArgument, 1);
    } else if (slotCount(rh) != slotCount(ah)) {
      return fail(PrimErrBadArgument, 1);
    }
  } else if (hasPointers(ah)) {
    return fail(PrimErrBadArgument, 1);
  }
  // The kind bits come from the argument's header, not from its class format as in
  // primAdoptInstance.
  uint32_t special = ah->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak);
  return finishClassChange(r, ah->klass, special, r, 1);
}

// A pointer object whose format slot holds a SmallInteger: safe to read as a class.
static bool hasClassShape(oop c) {
  if (!isPointerOop(c)) return false;
  const ObjectHeader *h = headerOf(c);
  // The slot count is compared first, so the format slot is read only when the body reaches that
  // far.
  return hasPointers(h) && slotCount(h) > ClassFormatSlot && isSmallInteger(slotsOf(h)[ClassFormatSlot]);
}

// 536: the receiver, a class, becomes the argument's class.
static uint32_t primAdoptInstance(oop c, oop o) {
  if (!hasClassShape(c)) return fail(PrimErrBadReceiver, 1);
  if (o & 1) return fail(PrimErrBadArgument, 1);
  const ObjectHeader *oh = headerOf(o);
  uint32_t format = classFormatOf(c), named = formatNamedSlots(format);
  if (hasPointers(oh)) {
    if (!formatHasPointers(format) || isMarriedContextClassWord(oh->klass)) return fail(PrimErrBadArgument, 1);
    // There is no sample instance here, so the class format alone sets the size: at least the
    // named slots when indexable, exactly that many when fixed.
    if (formatIsIndexable(format)) {
      if (slotCount(oh) < named || isEphemeronOop(o)) return fail(PrimErrBadArgument, 1);
    } else if (slotCount(oh) != named) {
      return fail(PrimErrBadArgument, 1);
    }
  } else if (!formatIsIndexableBytes(format)) {
    return fail(PrimErrBadArgument, 1);
  }
  uint32_t special = 0;
  // A weak class yields FlagIsGCSpecial alone, an ephemeron class both bits, which is the encoding
  // changeClass tests.
  if (format & (FormatWeak | FormatEphemeron)) special |= FlagIsGCSpecial;
  if (formatIsEphemeron(format)) special |= FlagEphemeronNotWeak;
  // The object o is changed, but the answer is the receiver c.
  return finishClassChange(o, c, special, c, 1);
}

static uint32_t primHash(oop r) { return hashOf(r, 0); }
static uint32_t primNotIdentical(oop r, oop a) { return booleanObject(r != a); }
static uint32_t primIdentical(oop r, oop a) { return booleanObject(r == a); }
static uint32_t primClass(oop r) { return classOf(r); }
static uint32_t primHashOf(oop r, oop a) { return hashOf(a, 1); }
static uint32_t primIsImmutableArg(oop r, oop a) { return booleanObject(isImmutableOop(a)); }
static uint32_t primSetImmutableArg(oop r, oop a, oop b) { return setImmutability(a, b, 2); }
static uint32_t primNotIdenticalArgs(oop r, oop a, oop b) { return booleanObject(a != b); }
static uint32_t primIdenticalArgs(oop r, oop a, oop b) { return booleanObject(a == b); }
static uint32_t primClassOfArg(oop r, oop a) { return classOf(a); }

// Zero hash bits mean no hash has been assigned yet. The test assigns none, unlike primHash.
static uint32_t primHasHash(oop r) { return booleanObject((r & 1) || (headerOf(r)->flags & FlagHashMask) != 0); }

static uint32_t primAssignedHash(oop r) {
  if (isSmallInteger(r)) return r;
  if (isCharacter(r)) return smallIntegerOop((int32_t)characterValue(r));
  uint32_t hash = headerOf(r)->flags & FlagHashMask;
  if (!hash) return fail(PrimErrBadReceiver, 0);
  return smallIntegerOop((int32_t)hash);
}

static uint32_t primSetHash(oop r, oop a) {
  if (r & 1) return fail(PrimErrBadReceiver, 1);
  if (!isSmallInteger(a)) return fail(PrimErrBadArgument, 1);
  ObjectHeader *h = headerOf(r);
  // Only the hash bits are replaced, so the other flags survive, and higher bits of the argument
  // are dropped.
  h->flags = (h->flags & ~FlagHashMask) | ((uint32_t)smallIntegerValue(a) & FlagHashMask);
  return smallIntegerOop((int32_t)assignIdentityHash(h));
}

static uint32_t primIsImmutable(oop r) { return booleanObject(isImmutableOop(r)); }
static uint32_t primSetImmutable(oop r, oop a) { return setImmutability(r, a, 1); }
// Hash bits are used unshifted, so the mask is also the largest possible hash.
static uint32_t primMaxHash(oop r) { return smallIntegerOop(FlagHashMask); }

void registerObjectPrimitives() {
  // The last argument is the number of arguments besides the receiver; it has to agree with the
  // function's parameters and with the nArgs it passes to fail.
  tPrimDefine(75, (const void *)primHash, 0);
  tPrimDefine(1075, (const void *)primHash, 0);
  tPrimDefine(109, (const void *)primNotIdentical, 1);
  tPrimDefine(110, (const void *)primIdentical, 1);
  tPrimDefine(111, (const void *)primClass, 0);
  tPrimDefine(175, (const void *)primHashOf, 1);
  tPrimDefine(176, (const void *)primIsImmutableArg, 1);
  tPrimDefine(177, (const void *)primSetImmutableArg, 2);
  tPrimDefine(209, (const void *)primNotIdenticalArgs, 2);
  tPrimDefine(210, (const void *)primIdenticalArgs, 2);
  tPrimDefine(211, (const void *)primClassOfArg, 1);
  tPrimDefine(535, (const void *)primChangeClassTo, 1);
  tPrimDefine(536, (const void *)primAdoptInstance, 1);
  tPrimDefine(1060, (const void *)primHasHash, 0);
  tPrimDefine(1061, (const void *)primAssignedHash, 0);
  tPrimDefine(1062, (const void *)primSetHash, 1);
  tPrimDefine(1063, (const void *)primIsImmutable, 0);
  tPrimDefine(1064, (const void *)primSetImmutable, 1);
  tPrimDefine(1065, (const void *)primMaxHash, 0);
}
