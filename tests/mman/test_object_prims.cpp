// Object primitives: answers and the order in which their checks fail.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmPerm.h"
#include "mmNewSpace.h"

namespace {

// Every test gets its own fixture and heap, and SetUp registers the primitives before the body
// calls them by number. The helpers use EXPECT, so a table runs through its remaining cases after
// a mismatch.
struct ObjectPrims : ::testing::Test {
  TestHeap heap;
  void SetUp() override { registerObjectPrimitives(); }
  // Fails with element index of the error array.
  void expectFail(uint32_t prim, oop r, std::initializer_list<oop> args, int index, const char *what) {
    PrimOutcome out = callPrimitiveNumber(prim, r, args);
    EXPECT_TRUE(out.failed) << what;
    // The error is looked up only after a real failure. primErrorIndex turns it into a position in
    // the heap's error array, which is compared with a PrimErr constant.
    if (out.failed) {
      EXPECT_EQ(heap.primErrorIndex(out.error), index) << what;
    }
  }
  void expectAnswer(uint32_t prim, oop r, std::initializer_list<oop> args, oop answer, const char *what) {
    PrimOutcome out = callPrimitiveNumber(prim, r, args);
    EXPECT_FALSE(out.failed) << what;
    // Compares oops, so the answer must be the very same object and not merely an equal one.
    EXPECT_EQ(out.result, answer) << what;
  }
  // Married means here that the class field holds a SmallInteger index instead of a class. The
  // object is changed in place and the same oop comes back, so the call can wrap an allocation.
  oop married(oop o) {
    headerOf(o)->klass = smallIntegerOop(SysOopMethodContextClass);
    return o;
  }
};

TEST_F(ObjectPrims, IdentityAndClass) {
  oop a = heap.newObject(heap.arrayClass, 1), b = heap.newObject(heap.arrayClass, 1);
  oop t = heap.trueObj, f = heap.falseObj;
  // 109 and 209 answer true for different objects, 110 and 210 for identical ones. The forms from
  // 209 to 211 take their objects as arguments, with nil as receiver. 1065 answers 16383, the
  // largest 14-bit value. The argument lists stay valid because aggregate initialization keeps
  // their arrays alive as long as the table.
  struct { uint32_t prim; oop r; std::initializer_list<oop> args; oop answer; } cases[] = {
    {109, a, {b}, t}, {109, a, {a}, f}, {110, a, {a}, t}, {110, a, {b}, f},
    {209, heap.nil, {a, b}, t}, {209, heap.nil, {a, a}, f},
    {210, heap.nil, {a, a}, t}, {210, heap.nil, {smallIntegerOop(1), smallIntegerOop(2)}, f},
    {111, a, {}, heap.arrayClass}, {111, smallIntegerOop(4), {}, heap.smallIntegerClass},
    {211, heap.nil, {characterOop(9)}, heap.characterClass},
    {1065, a, {}, smallIntegerOop(16383)},
  };
  for (auto &c : cases) expectAnswer(c.prim, c.r, c.args, c.answer, "identity");
}

TEST_F(ObjectPrims, IdentityHashes) {
  oop o = heap.newObject(heap.arrayClass, 1);
  // Fixes the sequence, so the order of the calls matters. 75 draws 10126; the later queries of
  // the same object draw nothing, which leaves 3867, the second value, for 175.
  identityHashSeed = 1;
  expectFail(1061, o, {}, PrimErrBadReceiver, "1061 before any hash");
  expectAnswer(1060, o, {}, heap.falseObj, "1060 before any hash");
  expectAnswer(75, o, {}, smallIntegerOop(10126), "75 assigns the first hash of seed 1");
  expectAnswer(1061, o, {}, smallIntegerOop(10126), "1061 answers the same hash");
  expectAnswer(1060, o, {}, heap.trueObj, "1060 after the hash");
  expectAnswer(1075, o, {}, smallIntegerOop(10126), "1075 is 75");
  expectAnswer(1060, smallIntegerOop(3), {}, heap.trueObj, "immediates have hashes");
  expectAnswer(1061, smallIntegerOop(-7), {}, smallIntegerOop(-7), "a SmallInteger is its own hash");
  expectAnswer(1061, characterOop(200), {}, smallIntegerOop(200), "a Character's hash is its code");
  // 75 stores the hash in a header, which an immediate does not have, while 1061 can answer from
  // the immediate's value.
  expectFail(75, smallIntegerOop(3), {}, PrimErrBadReceiver, "75 on an immediate");
  expectFail(175, heap.nil, {characterOop(1)}, PrimErrBadReceiver, "175 on an immediate argument");
  oop p = heap.oldObject(heap.arrayClass, 1);
  expectAnswer(175, heap.nil, {p}, smallIntegerOop(3867), "175 draws the next hash for its argument");

  oop q = heap.newObject(heap.arrayClass, 1);
  expectFail(1062, smallIntegerOop(1), {smallIntegerOop(5)}, PrimErrBadReceiver, "1062 immediate receiver");
  expectFail(1062, q, {heap.nil}, PrimErrBadArgument, "1062 non-SmallInteger");
  // 16384 + 77 is 16461, whose low 14 bits are 77.
  expectAnswer(1062, q, {smallIntegerOop(16384 + 77)}, smallIntegerOop(77), "1062 masks to 14 bits");
  // 16384 masks to 0, which stands for no hash, so the primitive draws one instead. Resetting the
  // seed makes that draw 10126 again.
  identityHashSeed = 1;
  expectAnswer(1062, q, {smallIntegerOop(16384)}, smallIntegerOop(10126), "1062 with 16384 draws afresh");
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectPrims, Immutability) {
  oop o = heap.newObject(heap.arrayClass, 1);
  oop t = heap.trueObj, f = heap.falseObj;
  expectAnswer(1063, o, {}, f, "mutable at birth");
  expectAnswer(1063, smallIntegerOop(1), {}, t, "immediates are immutable");
  expectAnswer(176, heap.nil, {characterOop(3)}, t, "176 immediate");
  expectFail(1064, o, {heap.nil}, PrimErrBadArgument, "1064 non-Boolean");
  // The answer is the old state, so a caller can restore it later; the new state shows only in the
  // next query.
  expectAnswer(1064, o, {t}, f, "1064 answers the previous state");
  expectAnswer(1063, o, {}, t, "now immutable");
  expectAnswer(176, heap.nil, {o}, t, "176 sees it");
  expectAnswer(1064, o, {f}, t, "cleared again");
  // Asking for the state an immediate already has succeeds; only the request to make it mutable is
  // refused.
  expectAnswer(1064, smallIntegerOop(2), {t}, t, "setting an immediate changes nothing");
  expectFail(1064, smallIntegerOop(2), {f}, PrimErrBadReceiver, "clearing an immediate");
  expectFail(177, heap.nil, {smallIntegerOop(2), f}, PrimErrBadReceiver, "177 clearing an immediate");
  expectFail(177, heap.nil, {o, smallIntegerOop(0)}, PrimErrBadArgument, "177 non-Boolean");
  expectAnswer(177, heap.nil, {o, t}, f, "177 sets the first argument");
  EXPECT_TRUE(isImmutableHeader(headerOf(o)));
  oop ctx = married(heap.newObject(heap.methodContextClass, 6));
  expectFail(1064, ctx, {t}, PrimErrNoMemory, "a married context that cannot be stabilized");
  // The failure has to come before the flag is touched, so a caller that sees the error finds the
  // context unchanged.
  EXPECT_FALSE(isImmutableHeader(headerOf(ctx)));
}

TEST_F(ObjectPrims, ClassChangeFailureOrder) {
  oop arr3 = heap.newObject(heap.arrayClass, 3);
  oop pt = heap.newObject(heap.pointClass, 2);
  oop pt2 = heap.newObject(heap.pointClass, 2);
  oop bytes = heap.newBytes(heap.byteArrayClass, 8);
  oop str = heap.newBytes(heap.byteStringClass, 5);
  oop one = heap.newObject(heap.arrayClass, 1);
  oop eph = allocNewObject(heap.ephemeronClass, 2, 8, AllocEphemeron, heap.nil);
  oop weak = allocNewObject(heap.weakArrayClass, 0, 8, AllocWeak, heap.nil);
  oop ctx = married(heap.newObject(heap.methodContextClass, 6));
  oop ctx2 = married(heap.newObject(heap.methodContextClass, 6));
  oop frozen = heap.newObject(heap.pointClass, 2);
  headerOf(frozen)->flags |= FlagIsImmutable;
  // The rows fix the order of the checks: receiver kind, argument kind, shape, immutability. A
  // married receiver with an immediate argument reports the receiver, and the frozen Point with a
  // byte argument reports the argument. arr3 fails because its 3 slots do not match the 2 of
  // Point.
  struct { oop r, a; int fail; const char *what; } cases[] = {
    {smallIntegerOop(1), pt, PrimErrBadReceiver, "immediate receiver"},
    {ctx, pt, PrimErrBadReceiver, "married receiver before a bad argument"},
    {ctx, smallIntegerOop(1), PrimErrBadReceiver, "receiver checked first"},
    {pt, smallIntegerOop(1), PrimErrBadArgument, "immediate argument"},
    {pt, ctx2, PrimErrBadArgument, "married argument"},
    {pt, bytes, PrimErrBadArgument, "pointer receiver, byte argument"},
    {bytes, pt, PrimErrBadArgument, "byte receiver, pointer argument"},
    {arr3, pt, PrimErrBadArgument, "fixed class of another size"},
    {eph, arr3, PrimErrBadArgument, "ephemeron into an indexable class"},
    {frozen, pt2, PrimErrImmutable, "immutable after the shape checks"},
    {frozen, bytes, PrimErrBadArgument, "shape checked before immutability"},
  };
  // Refused calls must leave their objects alone, since bytes, pt and arr3 are used again below.
  for (auto &c : cases) expectFail(535, c.r, {c.a}, c.fail, c.what);

  // 535 answers the receiver, which takes the class of the argument. Their sizes, 8 and 5 bytes,
  // need not agree.
  expectAnswer(535, bytes, {str}, bytes, "byte to byte");
  EXPECT_EQ(headerOf(bytes)->klass, heap.byteStringClass);
  // Only the class of the argument counts: one has a single slot, but an Array can have any
  // number, so the 2 slots of pt fit.
  expectAnswer(535, pt, {one}, pt, "two slots into an Array");
  EXPECT_EQ(headerOf(pt)->klass, heap.arrayClass);
  expectAnswer(535, arr3, {weak}, arr3, "an Array becomes weak");
  // Changing the class must rewrite the format bits as well; with the class alone, the collector
  // would still treat the slots as strong.
  EXPECT_EQ(headerOf(arr3)->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak), FlagIsGCSpecial);
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectPrims, AdoptInstance) {
  oop pt = heap.newObject(heap.arrayClass, 2);
  oop three = heap.newObject(heap.arrayClass, 3);
  oop bytes = heap.newBytes(heap.byteArrayClass, 4);
  oop ctx = married(heap.newObject(heap.methodContextClass, 6));
  oop eph = allocNewObject(heap.ephemeronClass, 2, 8, AllocEphemeron, heap.nil);
  oop frozen = heap.newObject(heap.arrayClass, 2);
  headerOf(frozen)->flags |= FlagIsImmutable;
  // Here the receiver is the class and the argument the object to change, so a wrong shape counts
  // as a bad argument. PrimErrBadReceiver remains for a receiver that is not a class. three fails
  // with 3 slots against the 2 that Point names.
  struct { oop c, o; int fail; const char *what; } cases[] = {
    {heap.pointClass, smallIntegerOop(1), PrimErrBadArgument, "immediate argument"},
    {heap.byteArrayClass, pt, PrimErrBadArgument, "pointers into a byte class"},
    {heap.pointClass, ctx, PrimErrBadArgument, "married argument"},
    {heap.pointClass, three, PrimErrBadArgument, "slot count differs from the named slots"},
    {heap.arrayClass, eph, PrimErrBadArgument, "ephemeron into an indexable class"},
    {heap.pointClass, bytes, PrimErrBadArgument, "bytes into a pointer class"},
    {heap.pointClass, frozen, PrimErrImmutable, "immutable"},
    {smallIntegerOop(3), pt, PrimErrBadReceiver, "receiver that is no class"},
  };
  for (auto &c : cases) expectFail(536, c.c, {c.o}, c.fail, c.what);
  // The calls build on each other: pt starts as an Array of 2 slots, becomes a Point and then an
  // ephemeron, which also has 2 slots. The answer is the class, not the changed object.
  expectAnswer(536, heap.pointClass, {pt}, heap.pointClass, "two slots become a Point");
  EXPECT_EQ(headerOf(pt)->klass, heap.pointClass);
  expectAnswer(536, heap.ephemeronClass, {pt}, heap.ephemeronClass, "a Point becomes an ephemeron");
  EXPECT_TRUE(isEphemeronHeader(headerOf(pt)));
  expectAnswer(536, heap.byteStringClass, {bytes}, heap.byteStringClass, "bytes to a string");
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectPrims, ClassChangeOfAPermObjectEntersTheOldRt) {
  oop p = heap.permObject(heap.pointClass, 2);
  oop q = heap.newObject(heap.arrayClass, 2);
  // Cleared by hand so that finding the flag set later can only be the work of the primitive. The
  // new class is a reference stored in a perm object's header, which is why the object has to be
  // entered.
  headerOf(p)->flags &= ~FlagIsInOldRt;
  expectAnswer(535, p, {q}, p, "perm receiver");
  EXPECT_TRUE(headerOf(p)->flags & FlagIsInOldRt);
  // Flag and list have to agree, so both are checked.
  EXPECT_TRUE(oldRtIncludes(p));
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
