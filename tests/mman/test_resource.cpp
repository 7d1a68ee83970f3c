// Memory-resource primitives: the size factors of the next start (305,
// 306) and the low-space signal (116 and the interrupt-7 service).
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <cstring>
#include "mmImage.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmResources.h"
#include "mmSysOop.h"
#include "primHarness.h"
#include "testHeap.h"
#include "vmInterrupt.h"

namespace {

// Pairs the bit pattern of a single-precision argument with the integer that the image header
// should hold afterwards.
struct FactorRow {
  uint32_t floatBits, stored;
};
const FactorRow factorRows[] = {
#include "size_factors.inc"
};

// Pointers to the header fields, in the order in which primitive 305 takes its elements and 306
// answers them. Tests can then set and compare the fields by index.
uint32_t *factors[7] = {&imageHeader.edenFactor,      &imageHeader.survivorFactor, &imageHeader.largeFactor,
                        &imageHeader.stackFactor,     &imageHeader.codeCacheFactor, &imageHeader.headroomFactor,
                        &imageHeader.fixedFactor};

// Primitives 305, 306 and 116 look at classes and at global state, so the fixture gives each test
// a new heap, registers the two classes they need and resets the globals.
struct Resources : ::testing::Test {
  TestHeap heap;
  oop floatClass = 0, semaphoreClass = 0;
  void SetUp() override {
    registerResourcePrimitives();
    // No FormatPointers here, so instances hold bytes: a Float is a four-byte object.
    floatClass = heap.makeClass(heap.objectClass, FormatIndexable);
    sysOopAtPut(floatClass, SysOopFloatClass);
    // Three pointer slots. The last one, index 2, holds the count of excess signals that the tests
    // read.
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    sysOopAtPut(semaphoreClass, SysOopSemaphoreClass);
    // Seven different starting values, 10000 to 70000, so a factor that is written by mistake or
    // put into the wrong field shows up.
    for (int i = 0; i < 7; i++) *factors[i] = 10000 * (i + 1);
    // A negative index means that no semaphore is registered. The variable is global and would
    // otherwise carry over from an earlier test.
    lowSpaceSemaphoreIndex = -1;
    vmInterruptClear(InterruptLowSpace);
  }
  // Takes raw bits instead of a float, so any pattern reaches the object exactly as given.
  oop floatBits(uint32_t bits) {
    oop f = heap.oldBytes(floatClass, 4);
    memcpy(bytesOf(headerOf(f)), &bits, 4);
    return f;
  }
  oop floatOf(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return floatBits(bits);
  }
  // The elements exist before the Array is allocated, and storeSlot then performs the store check
  // for each of them.
  oop array(std::initializer_list<oop> elements) {
    oop a = heap.oldObject(heap.arrayClass, (uint32_t)elements.size());
    uint32_t i = 0;
    for (oop e : elements) storeSlot(a, i++, e);
    return a;
  }
  void expectFactors(const uint32_t (&want)[7], const char *what) {
    for (int i = 0; i < 7; i++) EXPECT_EQ(want[i], *factors[i]) << what << ", factor " << i;
  }
};

TEST_F(Resources, SetSizeFactorsStoresTruncatedValues) {
  for (const FactorRow &row : factorRows) {
    for (int i = 0; i < 7; i++) *factors[i] = 10000 * (i + 1);
    oop n = heap.nil;
    // Only the second element is a Float. The nils leave their factors alone, so the survivor
    // factor must change and the eden factor must keep its starting value.
    PrimOutcome r = callPrimitiveNumber(305, heap.nil, {array({n, floatBits(row.floatBits), n, n, n, n, n})});
    ASSERT_FALSE(r.failed) << std::hex << row.floatBits;
    EXPECT_EQ(row.stored, imageHeader.survivorFactor) << std::hex << row.floatBits;
    EXPECT_EQ(10000u, imageHeader.edenFactor);
  }
}

// A factor is stored as ten-thousandths: 1.5 becomes 15000 and 0.25 becomes 2500. Six elements set
// all but the fixed factor, a seventh sets that too, and nil keeps the present value.
TEST_F(Resources, SetSizeFactorsArrays) {
  oop n = heap.nil;
  const struct {
    const char *what;
    // A function instead of a finished object, so each argument is built just before its own call.
    std::function<oop()> argument;
    int error;              // -1: answers the receiver
    // All seven fields afterwards. A rejected argument expects the starting values throughout,
    // even where an earlier element was valid: 2.0 followed by a SmallInteger must not leave 20000
    // in the first field.
    uint32_t want[7];
  } cases[] = {
    {"seven nils", [&] { return array({n, n, n, n, n, n, n}); }, -1, {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"eden 1.5", [&] { return array({floatOf(1.5f), n, n, n, n, n, n}); }, -1,
     {15000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"six keep fixed", [&] { return array({floatOf(0.25f), n, n, n, n, floatOf(0.0f)}); }, -1,
     {2500, 20000, 30000, 40000, 50000, 0, 70000}},
    {"seventh is fixed", [&] { return array({n, n, n, n, n, n, floatOf(3.0f)}); }, -1,
     {10000, 20000, 30000, 40000, 50000, 60000, 30000}},
    {"eighth ignored", [&] { return array({n, n, n, n, n, n, n, heap.trueObj}); }, -1,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"negative zero", [&] { return array({floatOf(-0.0f), n, n, n, n, n}); }, -1,
     {0, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"five elements", [&] { return array({n, n, n, n, n}); }, PrimErrBadArgument,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"not an Array", [&] { return heap.oldObject(heap.pointClass, 7); }, PrimErrBadArgument,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"SmallInteger", [&] { return smallIntegerOop(7); }, PrimErrBadArgument,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"SmallInteger element, nothing set", [&] { return array({floatOf(2.0f), smallIntegerOop(1), n, n, n, n}); },
     PrimErrBadArgument, {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"negative", [&] { return array({n, n, floatOf(-0.5f), n, n, n}); }, PrimErrBadArgument,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"NaN", [&] { return array({n, n, n, floatOf(NAN), n, n}); }, PrimErrBadArgument,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
    {"a byte object of 8", [&] { return array({n, heap.oldBytes(floatClass, 8), n, n, n, n}); }, PrimErrBadArgument,
     {10000, 20000, 30000, 40000, 50000, 60000, 70000}},
  };
  for (auto &c : cases) {
    for (int i = 0; i < 7; i++) *factors[i] = 10000 * (i + 1);
    // The receiver is true and not nil, so that "answers the receiver" cannot be confused with a
    // nil result.
    PrimOutcome r = callPrimitiveNumber(305, heap.trueObj, {c.argument()});
    if (c.error < 0) {
      EXPECT_FALSE(r.failed) << c.what;
      EXPECT_EQ(heap.trueObj, r.result) << c.what;
    } else {
      EXPECT_TRUE(r.failed) << c.what;
      EXPECT_EQ(c.error, heap.primErrorIndex(r.error)) << c.what;
    }
    // Compared after failures as well, which is how a partly applied argument would be noticed.
    expectFactors(c.want, c.what);
  }
}

TEST_F(Resources, SizeFactorsAnswerImmutableFloats) {
  // Covers zero, the smallest step of 0.0001 and the largest 32-bit value; the last would come out
  // negative if the field were read as signed.
  const uint32_t stored[7] = {10000, 15000, 6999, 0, 1, 2500, 4294967295u};
  const float want[7] = {1.0f, 1.5f, 0.6999f, 0.0f, 0.0001f, 0.25f, 429496.7295f};
  for (int i = 0; i < 7; i++) *factors[i] = stored[i];
  PrimOutcome r = callPrimitiveNumber(306, heap.nil);
  ASSERT_FALSE(r.failed);
  ASSERT_EQ(heap.arrayClass, classOf(r.result));
  ASSERT_EQ(7u, slotCount(headerOf(r.result)));
  for (int i = 0; i < 7; i++) {
    oop f = slotsOf(headerOf(r.result))[i];
    ASSERT_EQ(floatClass, classOf(f)) << i;
    EXPECT_TRUE(isImmutableHeader(headerOf(f))) << i;
    float v;
    memcpy(&v, bytesOf(headerOf(f)), 4);
    // Compared exactly, without a tolerance: the answer must be the very single-precision number
    // that the literal denotes.
    EXPECT_EQ(want[i], v) << i;
  }
}

TEST_F(Resources, LowSpaceRegistration) {
  oop subclass = heap.makeClass(semaphoreClass, FormatPointers | 3);
  oop big4 = heap.oldBytes(heap.largePositiveClass, 4), big5 = heap.oldBytes(heap.largePositiveClass, 5);
  // The literal contains zero bytes, which memcpy with an explicit length copies like any others.
  // The low byte comes first.
  memcpy(bytesOf(headerOf(big4)), "\x00\x00\x00\xF0", 4);   // 0xF0000000
  const struct {
    const char *what;
    oop semaphore, n, threshold;
    int error;            // -1: answers the receiver
    // A successful call stores the threshold, or 0 when nil is registered; a rejected one leaves
    // the 7 set before each row.
    uint32_t limit;       // lowSpaceLimit afterwards
  } cases[] = {
    {"semaphore", heap.oldObject(semaphoreClass, 3), smallIntegerOop(0), smallIntegerOop(4000), -1, 4000},
    {"kind of semaphore", heap.oldObject(subclass, 3), smallIntegerOop(9), smallIntegerOop(8), -1, 8},
    {"large threshold", heap.oldObject(semaphoreClass, 3), smallIntegerOop(0), big4, -1, 0xF0000000u},
    {"nil clears", heap.nil, smallIntegerOop(0), smallIntegerOop(4000), -1, 0},
    {"other object", heap.oldObject(heap.pointClass, 2), smallIntegerOop(0), smallIntegerOop(4), PrimErrBadArgument, 7},
    {"immediate", smallIntegerOop(3), smallIntegerOop(0), smallIntegerOop(4), PrimErrBadArgument, 7},
    {"n negative", heap.oldObject(semaphoreClass, 3), smallIntegerOop(-1), smallIntegerOop(4), PrimErrBadArgument, 7},
    {"n nil", heap.oldObject(semaphoreClass, 3), heap.nil, smallIntegerOop(4), PrimErrBadArgument, 7},
    {"threshold negative", heap.oldObject(semaphoreClass, 3), smallIntegerOop(0), smallIntegerOop(-4),
     PrimErrBadArgument, 7},
    {"threshold of 5 bytes", heap.oldObject(semaphoreClass, 3), smallIntegerOop(0), big5, PrimErrBadArgument, 7},
  };
  for (auto &c : cases) {
    lowSpaceLimit = 7;
    // Whatever is registered now, or 0 if nothing has been yet. A rejected call has to leave it in
    // place.
    oop before = lowSpaceSemaphoreIndex < 0 ? 0 : sysOops[lowSpaceSemaphoreIndex];
    PrimOutcome r = callPrimitiveNumber(116, heap.trueObj, {c.semaphore, c.n, c.threshold});
    EXPECT_EQ(c.limit, lowSpaceLimit) << c.what;
    if (c.error < 0) {
      ASSERT_FALSE(r.failed) << c.what;
      EXPECT_EQ(heap.trueObj, r.result) << c.what;
      // The semaphore takes a slot beyond the fixed entries of the registry, so none of the
      // well-known objects is overwritten.
      ASSERT_GE(lowSpaceSemaphoreIndex, (int32_t)SysOopFixedCount) << c.what;
      // This holds for the nil row too: nil itself goes into the slot, and the limit of 0 switches
      // the check off.
      EXPECT_EQ(c.semaphore, sysOops[lowSpaceSemaphoreIndex]) << c.what;
    } else {
      EXPECT_TRUE(r.failed) << c.what;
      EXPECT_EQ(c.error, heap.primErrorIndex(r.error)) << c.what;
      // The rejected rows come after "nil clears", so the registration they must preserve is that
      // nil.
      if (before) {
        EXPECT_EQ(before, sysOops[lowSpaceSemaphoreIndex]) << c.what;
      }
    }
  }
}

// The signal is given once per registration: afterwards old space running
// short posts no interrupt 7 until primitive 116 sets a threshold anew.
TEST_F(Resources, LowSpaceSignalOncePerRegistration) {
  oop semaphore = heap.oldObject(semaphoreClass, 3);
  // The count of excess signals starts at zero, so each signal given with no process waiting can
  // be read from this slot.
  storeSlot(semaphore, 2, smallIntegerOop(0));
  const int32_t huge = SmallIntegerMax;   // more bytes than old space holds
  ASSERT_FALSE(callPrimitiveNumber(116, heap.nil, {semaphore, smallIntegerOop(0), smallIntegerOop(huge)}).failed);
  lowSpaceCheck();
  EXPECT_TRUE(vmInterruptsPending() & (1u << InterruptLowSpace));
  // Clears the posted bit by hand before calling the service, so that the later check shows only
  // what is posted anew.
  vmInterruptClear(InterruptLowSpace);
  signalLowSpaceSemaphore();
  EXPECT_EQ(smallIntegerOop(1), slotsOf(headerOf(semaphore))[2]);
  // Giving the signal also sets the limit to 0, and that is what keeps the next lowSpaceCheck
  // quiet.
  EXPECT_EQ(0u, lowSpaceLimit);
  lowSpaceCheck();
  EXPECT_FALSE(vmInterruptsPending() & (1u << InterruptLowSpace));
  ASSERT_FALSE(callPrimitiveNumber(116, heap.nil, {semaphore, smallIntegerOop(0), smallIntegerOop(huge)}).failed);
  lowSpaceCheck();
  EXPECT_TRUE(vmInterruptsPending() & (1u << InterruptLowSpace));
  vmInterruptClear(InterruptLowSpace);
  // With nil registered, the service signals nothing.
  ASSERT_FALSE(callPrimitiveNumber(116, heap.nil, {heap.nil, smallIntegerOop(0), smallIntegerOop(huge)}).failed);
  lowSpaceCheck();
  EXPECT_FALSE(vmInterruptsPending() & (1u << InterruptLowSpace));
  // Called with nil in the registered slot: the count of the earlier semaphore must stay at 1.
  signalLowSpaceSemaphore();
  EXPECT_EQ(smallIntegerOop(1), slotsOf(headerOf(semaphore))[2]);
}

}  // namespace

namespace {

// The factors set change nothing now; the next snapshot's header carries them.
TEST_F(Resources, FactorsGoIntoTheNextHeader) {
  oop n = heap.nil;
  ASSERT_FALSE(callPrimitiveNumber(305, n, {array({floatOf(1.5f), n, n, n, n, n, floatOf(0.5f)})}).failed);
  uint8_t b[ImageHeaderBytes];
  mmBuildImageHeader(0, b);
  // Puts together a little-endian word from four bytes. The top byte is made unsigned before the
  // shift, since moving a value of 128 or more into the sign bit of an int would overflow.
  auto word = [&](uint32_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; };
  // The 15000 and 5000 come from the call above, 1.5 and 0.5 in ten-thousandths. The other five
  // are the fixture's starting values, which the nil elements left alone.
  const uint32_t want[7][2] = {{HdrEdenFactor, 15000},     {HdrSurvivorFactor, 20000}, {HdrLargeFactor, 30000},
                               {HdrStackFactor, 40000},    {HdrCodeCacheFactor, 50000}, {HdrHeadroomFactor, 60000},
                               {HdrFixedFactor, 5000}};
  for (auto &w : want) EXPECT_EQ(w[1], word(w[0])) << "offset " << w[0];
}

}  // namespace
