// Become: two-way exchanges between objects of every space and body
// placement, with the heap verified after each; refusals and the failure
// orders; one-way redirection of references from every space.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmBecome.h"
#include "mmEnumerate.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmRemember.h"
#include "mmNewSpace.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmScavenge.h"
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// What a header shows the image: class, kind, size and contents.
struct Contents {
  oop klass;
  bool pointers;
  uint32_t bytes;
  // A copy of the bytes, so it can still be compared after the heap has changed. Slots that hold
  // references are compared by address.
  std::vector<uint8_t> body;
  // The identity hash is left out because it stays with the header when contents are exchanged.
  bool operator==(const Contents &o) const {
    return klass == o.klass && pointers == o.pointers && bytes == o.bytes && body == o.body;
  }
};

Contents contentsOf(oop o) {
  const ObjectHeader *h = headerOf(o);
  Contents c{h->klass, hasPointers(h), byteSize(h), {}};
  // An empty object may have no body, so its data address is not read.
  if (c.bytes) c.body.assign(bytesOf(h), bytesOf(h) + c.bytes);
  return c;
}

struct Kind {
  const char *name;
  // The number is a seed that varies the contents, so that two objects of one kind can be told
  // apart.
  std::function<oop(TestHeap &, int)> make;
};

void fillBytes(oop o, int seed) {
  ObjectHeader *h = headerOf(o);
  // The sum is cut to 8 bits: seed 2 gives 62, 69, 76 and so on.
  for (uint32_t i = 0; i < byteSize(h); i++) bytesOf(h)[i] = (uint8_t)(seed * 31 + i * 7);
}

// A pointer object whose first slot holds a new object and the rest SmallIntegers.
oop fillPointers(TestHeap &heap, oop o, int seed) {
  uint32_t n = slotCount(headerOf(o));
  // SmallIntegers need no store check and are written straight in; seed 2 puts 2001 in slot 1.
  for (uint32_t i = 1; i < n; i++) slotsOf(headerOf(o))[i] = smallIntegerOop(seed * 1000 + (int32_t)i);
  // Slot 0 goes through storeSlot because o may be old while the object stored is new, and such a
  // reference has to be remembered for the scavenger. Objects without slots are left alone.
  if (n) storeSlot(o, 0, heap.newObject(heap.arrayClass, 0));
  return o;
}

// An old or perm header owning a chunk of large or fixed space.
oop withChunk(TestHeap &heap, oop header, uint32_t bytes, bool fixed) {
  // The chunk is taken in the name of its header, which ties the two together; an answer of 0
  // means there was no room.
  uint32_t chunk = fixed ? fixedSpaceTake(header, fixedChunkWords(bytes)) : largeSpaceTake(header, largeChunkWords(bytes));
  EXPECT_NE(chunk, 0u);
  ObjectHeader *h = headerOf(header);
  *reinterpret_cast<uint32_t *>((uintptr_t)chunk) = bytes;
  // The chunk's first word holds the byte count, so the body starts 4 bytes in.
  h->dataPtr = chunk + 4;
  // The body holds plain bytes, which must not be scanned as references.
  h->flags &= ~FlagHasPtrs;
  setSizeCode(h, fixed ? SizeFixed : SizeLarge);
  // A fixed body is followed by two zero bytes; for 30 bytes these are at offsets 30 and 31.
  if (fixed) bytesOf(h)[bytes] = bytesOf(h)[bytes + 1] = 0;
  // The fill comes last because it relies on the data address and size set above.
  fillBytes(header, 5);
  return header;
}

// Thirteen kinds, covering new, old and perm headers with bodies that are inline, empty, large or
// fixed. The tests below pair each kind with each, itself included, which makes 169 ordered pairs.
std::vector<Kind> kinds() {
  return {
    {"new pointers", [](TestHeap &t, int s) { return fillPointers(t, t.newObject(t.pointClass, 2), s); }},
    {"new bytes", [](TestHeap &t, int s) { oop o = t.newBytes(t.byteArrayClass, 7); fillBytes(o, s); return o; }},
    {"new extended pointers", [](TestHeap &t, int s) { return fillPointers(t, t.newObject(t.arrayClass, 600), s); }},
    {"new empty", [](TestHeap &t, int s) { return t.newObject(t.arrayClass, 0); }},
    {"new large", [](TestHeap &t, int s) { oop o = allocLargeObject(t.byteArrayClass, 1500, AllocBytes, 0); fillBytes(o, s); return o; }},
    {"new fixed", [](TestHeap &t, int s) { oop o = allocFixedObject(t.byteStringClass, 40, AllocBytes, 0); fillBytes(o, s); return o; }},
    {"old pointers", [](TestHeap &t, int s) { return fillPointers(t, t.oldObject(t.arrayClass, 3), s); }},
    {"old bytes 3000", [](TestHeap &t, int s) { oop o = t.oldBytes(t.byteArrayClass, 3000); fillBytes(o, s); return o; }},
    {"old empty", [](TestHeap &t, int s) { return t.oldObject(t.pointClass, 0); }},
    {"old large", [](TestHeap &t, int s) { return withChunk(t, t.oldBytes(t.byteArrayClass, 0), 1200, false); }},
    {"old fixed", [](TestHeap &t, int s) { return withChunk(t, t.oldBytes(t.byteArrayClass, 0), 30, true); }},
    {"perm pointers", [](TestHeap &t, int s) {
       oop o = t.permObject(t.arrayClass, 2);
       // Slot 0 keeps what permObject left there, so this kind adds no reference from perm to new
       // space.
       slotsOf(headerOf(o))[1] = smallIntegerOop(s);
       return o;
     }},
    {"perm bytes", [](TestHeap &t, int s) { oop o = allocPermObject(t.byteArrayClass, 0, 9, AllocBytes, 0); fillBytes(o, s); return o; }},
  };
}

// Where a header's body may lie.
bool bodyPlacedForHeader(oop o) {
  const ObjectHeader *h = headerOf(o);
  uint32_t code = sizeCode(h);
  // Large and fixed bodies are judged first, by size code alone, since a header in new or old
  // space may own one.
  if (code == SizeLarge) return largeSpaceIncludes(h->dataPtr);
  if (code == SizeFixed) return fixedSpaceIncludes(h->dataPtr);
  if (h->dataPtr == 0 || code == 0) return true;
  if (isNewAddress(o)) return isNewAddress(h->dataPtr);
  // The old address test alone is not enough: a body in a large or fixed chunk must carry the
  // matching size code and so have been handled above.
  if (isOldAddress(o)) return isOldAddress(h->dataPtr) && !largeSpaceIncludes(h->dataPtr) && !fixedSpaceIncludes(h->dataPtr);
  // What remains is a perm header, whose body may be anywhere but new space, where a scavenge
  // could move or discard it.
  return !isNewAddress(h->dataPtr);
}

TEST(Become, TwoWayAcrossEverySpace) {
  std::vector<Kind> all = kinds();
  for (const Kind &x : all) {
    for (const Kind &y : all) {
      // A heap for each pair keeps the space used up by one exchange from affecting the next.
      TestHeap heap;
      registerBecomePrimitives();
      std::string what = std::string(x.name) + " <-> " + y.name;
      oop a = x.make(heap, 1), b = y.make(heap, 2);
      ASSERT_TRUE(verifyHeap()) << what << ": fixture";
      // The hashes are assigned before the exchange so that the checks below can show that they
      // stay with the headers while class and body change places.
      uint32_t hashA = assignIdentityHash(headerOf(a)), hashB = assignIdentityHash(headerOf(b));
      Contents ca = contentsOf(a), cb = contentsOf(b);
      PrimOutcome out = callPrimitiveNumber(72, a, {b});
      ASSERT_FALSE(out.failed) << what;
      EXPECT_EQ(out.result, b) << what;
      EXPECT_TRUE(contentsOf(a) == cb) << what << ": a has b's contents";
      EXPECT_TRUE(contentsOf(b) == ca) << what << ": b has a's contents";
      EXPECT_EQ(headerOf(a)->flags & FlagHashMask, hashA) << what;
      EXPECT_EQ(headerOf(b)->flags & FlagHashMask, hashB) << what;
      EXPECT_TRUE(bodyPlacedForHeader(a) && bodyPlacedForHeader(b)) << what;
      ASSERT_TRUE(verifyHeap()) << what << ": after the exchange";
      for (int i = 0; i < 5; i++) heap.newObject(heap.arrayClass, 3);   // new space still walks
      ASSERT_TRUE(verifyHeap()) << what << ": after allocating";
      // Primitive 172 takes both objects as arguments and ignores nil as a partner, so this second
      // exchange must restore the first state.
      out = callPrimitiveNumber(172, heap.nil, {a, b});
      ASSERT_FALSE(out.failed) << what;
      EXPECT_TRUE(contentsOf(a) == ca) << what << ": exchanged back";
      EXPECT_TRUE(contentsOf(b) == cb) << what << ": exchanged back";
      ASSERT_TRUE(verifyHeap()) << what << ": after exchanging back";
      // Freeing both shows that after two exchanges each header still owns its body alone; a
      // shared or lost body would upset the verification that follows.
      freeObject(a);
      freeObject(b);
      ASSERT_TRUE(verifyHeap()) << what << ": after freeing both";
    }
  }
}

// Random exchanges over a pool of objects of every kind against a model of
// their contents; the heap is verified after every step, failures included.
TEST(Become, RandomExchangesKeepTheHeapSound) {
  TestHeapSizes sizes;
  sizes.edenWords = 8192;
  TestHeap heap(sizes);
  std::vector<Kind> all = kinds();
  // A constant seed makes each run take the same sequence of steps.
  std::mt19937 random(12345);
  std::vector<oop> pool;
  std::vector<Contents> model;
  for (int i = 0; i < 40; i++) {
    pool.push_back(all[random() % all.size()].make(heap, i));
    model.push_back(contentsOf(pool.back()));
  }
  ASSERT_TRUE(verifyHeap());
  int exchanged = 0, refused = 0;
  for (int step = 0; step < 400; step++) {
    size_t i = random() % pool.size(), j = random() % pool.size();
    // The two indexes may be equal, in which case swapping the model entry with itself changes
    // nothing. A refusal leaves the model as it was, so the comparison below also proves that a
    // failed exchange altered nothing.
    if (becomeObjects(pool[i], pool[j])) {
      std::swap(model[i], model[j]);
      exchanged++;
    } else {
      refused++;
    }
    // Occasional small allocations put new objects between the bodies that exchanges leave behind
    // in eden.
    if (step % 7 == 0) heap.newObject(heap.arrayClass, random() % 5);
    // The pool keeps plain addresses, so the loop depends on nothing being moved between steps.
    // The whole pool is compared, not just the pair, to catch a write into a bystander.
    for (size_t k = 0; k < pool.size(); k++) ASSERT_TRUE(contentsOf(pool[k]) == model[k]) << "step " << step << " object " << k;
    ASSERT_TRUE(verifyHeap()) << "step " << step;
  }
  EXPECT_GT(exchanged, 0);
  // Without a refusal the failure path would have gone untested, so the pool, eden size and step
  // count must stay large or small enough to exhaust new space.
  EXPECT_GT(refused, 0) << "new space ran out on the way";
}

TEST(Become, BodiesLandInTheReceivingSpace) {
  TestHeap heap;
  oop young = heap.newObject(heap.arrayClass, 1);
  oop oldBytes = heap.oldBytes(heap.byteArrayClass, 2000);
  ASSERT_EQ(becomeObjects(young, oldBytes), 1);
  EXPECT_EQ(sizeCode(headerOf(young)), (uint32_t)SizeLarge) << "2000 bytes for a new header go to large space";
  // The single slot of the young object has to be copied out of new space, as its new owner is
  // old.
  EXPECT_TRUE(isOldAddress(headerOf(oldBytes)->dataPtr));
  EXPECT_TRUE(verifyHeap());
  oop young2 = heap.newObject(heap.arrayClass, 1);
  // 500 slots are the same 2000 bytes as before, so only the kind of contents can send the body to
  // eden this time.
  oop oldPtrs = heap.oldObject(heap.arrayClass, 500);
  ASSERT_EQ(becomeObjects(young2, oldPtrs), 1);
  EXPECT_TRUE(headerOf(young2)->dataPtr >= edenStart && headerOf(young2)->dataPtr < edenEnd) << "pointers go to eden";
  EXPECT_EQ(byteSize(headerOf(young2)), 2000u);
  EXPECT_TRUE(verifyHeap());
}

TEST(Become, RefusalsChangeNothing) {
  TestHeap heap;
  registerBecomePrimitives();
  oop a = heap.newObject(heap.pointClass, 2), b = heap.oldObject(heap.arrayClass, 1);
  oop frozen = heap.oldObject(heap.arrayClass, 1);
  headerOf(frozen)->flags |= FlagIsImmutable;
  oop ctx = heap.oldObject(heap.methodContextClass, 6);
  // Gives the context the SmallInteger class word of a married one.
  headerOf(ctx)->klass = smallIntegerOop(SysOopMethodContextClass);
  Contents ca = contentsOf(a), cf = contentsOf(frozen);
  // The error tells which operand was refused: for 72 a bad receiver gives PrimErrBadValue and a
  // bad argument PrimErrBadArgument, while 172 gives PrimErrBadArgument for both since both are
  // arguments. An immutable object gives PrimErrImmutable on either side.
  struct { const char *what; uint32_t prim; oop r; std::initializer_list<oop> args; int error; } cases[] = {
    {"72 immediate receiver", 72, smallIntegerOop(1), {a}, PrimErrBadValue},
    {"72 immediate argument", 72, a, {characterOop(1)}, PrimErrBadArgument},
    {"72 married receiver", 72, ctx, {a}, PrimErrBadValue},
    {"72 married argument", 72, a, {ctx}, PrimErrBadArgument},
    {"72 immutable argument", 72, a, {frozen}, PrimErrImmutable},
    {"72 immutable receiver", 72, frozen, {a}, PrimErrImmutable},
    {"72 registry", 72, sysOopRegistry, {b}, PrimErrBadValue},
    {"72 Rt storage", 72, a, {rtArray}, PrimErrBadArgument},
    {"172 immediate", 172, heap.nil, {a, smallIntegerOop(3)}, PrimErrBadArgument},
    {"172 immediate first", 172, heap.nil, {smallIntegerOop(3), a}, PrimErrBadArgument},
    {"108 immediate", 108, smallIntegerOop(3), {a}, PrimErrBadValue},
    {"108 married", 108, ctx, {a}, PrimErrBadValue},
    {"108 Rt storage", 108, rtArray, {a}, PrimErrBadValue},
  };
  for (auto &c : cases) {
    PrimOutcome out = callPrimitiveNumber(c.prim, c.r, c.args);
    EXPECT_TRUE(out.failed) << c.what;
    EXPECT_EQ(heap.primErrorIndex(out.error), c.error) << c.what;
  }
  EXPECT_TRUE(contentsOf(a) == ca);
  EXPECT_TRUE(contentsOf(frozen) == cf);
  // Called directly, the exchange reports a refusal as 0 without an error object.
  EXPECT_EQ(becomeObjects(a, smallIntegerOop(1)), 0);
  EXPECT_EQ(callPrimitiveNumber(72, a, {a}).result, a) << "become with itself";
  EXPECT_TRUE(contentsOf(a) == ca);
  EXPECT_TRUE(verifyHeap());
}

TEST(Become, OutOfMemoryRetriesAfterTenuringThePair) {
  TestHeapSizes sizes;
  sizes.edenWords = 256;
  // With no reserve, nothing beyond the 256 words of eden can take the 400-word body.
  sizes.edenReserveWords = 0;
  sizes.survivorWords = 32;
  TestHeap heap(sizes);
  registerBecomePrimitives();
  oop a = heap.newObject(heap.arrayClass, 2);
  oop b = heap.oldObject(heap.arrayClass, 400);   // its copy cannot fit new space
  // A value at a known slot makes a copy that lost the contents show up in the comparison.
  slotsOf(headerOf(b))[7] = smallIntegerOop(7);
  // Registering makes a root of the object, and the scavenge updates the entry when it moves the
  // object.
  int32_t slot = sysOopRegister(a);
  Contents ca = contentsOf(a), cb = contentsOf(b);
  PrimOutcome out = callPrimitiveNumber(72, a, {b});
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.result, b);
  // The local address is stale after tenuring, so it is read again from the registry. The old
  // object does not move and can be used as it is.
  a = sysOops[slot];
  EXPECT_TRUE(isOldAddress(a)) << "tenured before the second try";
  EXPECT_TRUE(contentsOf(a) == cb);
  EXPECT_TRUE(contentsOf(b) == ca);
  EXPECT_TRUE(verifyHeap());
}

TEST(Become, OutOfMemoryFailsWithTheBytesNeededWhenNoScavengeCanRun) {
  TestHeapSizes sizes;
  // The ballast leaves at most 300 of the 80000 words free, fewer than the 400 that the copy
  // needs.
  sizes.edenWords = 80000;
  sizes.edenReserveWords = 0;
  sizes.survivorWords = 64;
  TestHeap heap(sizes);
  registerBecomePrimitives();
  oop ballast = heap.newObject(heap.arrayClass, 79700);   // more than old space could take
  // The registry keeps the ballast alive, so a scavenge would have to find room for it, and
  // neither the 64-word survivor spaces nor old space has that much.
  int32_t keep = sysOopRegister(ballast);
  oop a = heap.newObject(heap.arrayClass, 2);
  oop b = heap.oldObject(heap.arrayClass, 400);
  slotsOf(headerOf(b))[7] = smallIntegerOop(7);
  Contents ca = contentsOf(a), cb = contentsOf(b);
  // Taken after the ballast is registered, so the count shows whether the primitive leaves entries
  // of its own behind.
  uint32_t count = sysOopCount;
  PrimOutcome out = callPrimitiveNumber(72, a, {b});
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(heap.primErrorIndex(out.error), PrimErrNoMemory);
  // Two slots take 8 bytes and 400 slots take 1600, so the error carries 1608.
  EXPECT_EQ(slotsOf(headerOf(out.error))[0], smallIntegerOop(8 + 1600)) << "both byte sizes";
  EXPECT_TRUE(contentsOf(a) == ca);
  EXPECT_TRUE(contentsOf(b) == cb);
  EXPECT_EQ(sysOopCount, count) << "the parked slots are given back";
  // The ballast is still at its old address, which shows that no scavenge moved it.
  EXPECT_EQ(sysOops[keep], ballast);
  EXPECT_TRUE(verifyHeap());
}

// Exchanges whose bodies left new headers pointing elsewhere survive a scavenge.
TEST(Become, ExchangedObjectsSurviveScavenges) {
  std::vector<Kind> all = kinds();
  for (const Kind &x : all) {
    for (const Kind &y : all) {
      TestHeap heap;
      std::string what = std::string(x.name) + " <-> " + y.name;
      oop a = x.make(heap, 1), b = y.make(heap, 2);
      // The registry entries keep the pair alive and follow it, so later rounds read the objects
      // through them rather than through a and b.
      int32_t sa = sysOopRegister(a), sb = sysOopRegister(b);
      Contents ca = contentsOf(a), cb = contentsOf(b);
      ASSERT_EQ(becomeObjects(a, b), 1) << what;
      // Repeated scavenges also test objects from the places where an earlier round put them.
      for (int round = 0; round < 3; round++) {
        ASSERT_EQ(mmScavengeKeepingWeak(), 1) << what;
        ASSERT_TRUE(verifyHeap()) << what << ": after scavenge " << round;
        Contents na = contentsOf(sysOops[sa]), nb = contentsOf(sysOops[sb]);
        // Slot 0 of pointer fixtures holds a new object that may move.
        if (na.pointers && !na.body.empty()) memcpy(na.body.data(), cb.body.data(), 4);
        // The one 4-byte slot is overwritten with the expected value so that the rest can be
        // compared; the check for an empty body keeps the copy within bounds.
        if (nb.pointers && !nb.body.empty()) memcpy(nb.body.data(), ca.body.data(), 4);
        EXPECT_TRUE(na == cb) << what << ": round " << round;
        EXPECT_TRUE(nb == ca) << what << ": round " << round;
      }
    }
  }
}

// Whether any slot of any object in the heap still holds o.
bool referenced(oop o) {
  uint64_t bytes;
  // Class 0 with a test that accepts everything gathers the objects of the whole heap into one
  // array.
  oop all = instancesOf(0, alwaysTest, false, false, &bytes);
  const ObjectHeader *h = headerOf(all);
  for (uint32_t i = 0; i < slotCount(h); i++) {
    oop x = slotsOf(h)[i];
    // The gathered array is passed over because it lists o itself and would count as a reference.
    if (objectRefersTo(o, x) && x != all) return true;
  }
  return false;
}

TEST(Become, OneWayRedirectsEveryReference) {
  struct { const char *what; bool targetNew, replacementNew; } cases[] = {
    {"old onto old", false, false}, {"old onto new", false, true}, {"new onto old", true, false}, {"new onto new", true, true},
  };
  for (auto &c : cases) {
    TestHeap heap;
    registerBecomePrimitives();
    oop a = c.targetNew ? heap.newObject(heap.arrayClass, 1) : heap.oldObject(heap.arrayClass, 1);
    oop b = c.replacementNew ? heap.newObject(heap.pointClass, 2) : heap.oldObject(heap.pointClass, 2);
    oop inPerm = heap.permObject(heap.arrayClass, 2);
    // Storing through storeSlot has the reference from perm remembered when the target is new.
    storeSlot(inPerm, 1, a);
    oop inOld = heap.oldObject(heap.arrayClass, 3);
    storeSlot(inOld, 0, a);
    // Two references in one object, with slot 1 between them, catch a pass that stops after its
    // first replacement.
    storeSlot(inOld, 2, a);
    oop inNew = heap.newObject(heap.arrayClass, 1);
    storeSlot(inNew, 0, a);
    storeSlot(a, 0, a);   // itself
    // The registry is a further place that holds the target and has to be redirected.
    int32_t slot = sysOopRegister(a);
    ASSERT_TRUE(verifyHeap()) << c.what;
    PrimOutcome out = callPrimitiveNumber(108, a, {b});
    ASSERT_FALSE(out.failed) << c.what;
    EXPECT_EQ(out.result, b) << c.what;
    EXPECT_EQ(slotsOf(headerOf(inPerm))[1], b) << c.what;
    EXPECT_EQ(slotsOf(headerOf(inOld))[0], b) << c.what;
    EXPECT_EQ(slotsOf(headerOf(inOld))[2], b) << c.what;
    EXPECT_EQ(slotsOf(headerOf(inNew))[0], b) << c.what;
    // The target's own slots are redirected too, although its header and class stay in place.
    EXPECT_EQ(slotsOf(headerOf(a))[0], b) << c.what;
    EXPECT_EQ(sysOops[slot], b) << c.what;
    EXPECT_EQ(headerOf(a)->klass, heap.arrayClass) << c.what << ": class words stay";
    EXPECT_FALSE(referenced(a)) << c.what;
    // The case of old onto new matters most here: inOld and inPerm held only old references to the
    // target before, and afterwards they point into new space, so they must be newly remembered.
    EXPECT_TRUE(verifyHeap()) << c.what << ": the store check remembered every changed object";
  }
}

TEST(Become, OneWayOntoItselfAndClassWordsKept) {
  TestHeap heap;
  registerBecomePrimitives();
  oop k = heap.makeClass(heap.objectClass, FormatPointers);
  oop inst = heap.oldObject(k, 0);
  oop holder = heap.oldObject(heap.arrayClass, 1);
  // The class is now reached in two ways, through this slot and through the class word of inst,
  // and only the slot may change.
  storeSlot(holder, 0, k);
  // Redirecting an object onto itself succeeds and answers it.
  EXPECT_EQ(callPrimitiveNumber(108, holder, {holder}).result, holder);
  oop k2 = heap.makeClass(heap.objectClass, FormatPointers);
  ASSERT_FALSE(callPrimitiveNumber(108, k, {k2}).failed);
  // Compared with the old class k, since inst must not become an instance of k2.
  EXPECT_EQ(headerOf(inst)->klass, k) << "instances keep their class word";
  EXPECT_EQ(slotsOf(headerOf(holder))[0], k2);
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
