// Scavenger primitives: new-space fractions (308, 309) and scavenges on demand (322, 448).
#include "test_scavenge_fixture.h"
#include "primHarness.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "mmPerm.h"
#include <cstring>

using namespace scavengetest;

namespace {

// Calls the numbered primitives through callPrimitiveNumber and checks both the answer and the
// limits they set. The expected numbers for 308 come from an included table keyed by raw float
// bits. Arguments are built in old space, and the limits stay in force from one call to the next,
// so some expectations depend on the call just before. The later tests move a rooted object, fill
// eden beyond what old space can take, and print the counters.
struct FractionRow { uint32_t floatBits, edenWords, tenureWords, largeWords, stored; };
const FractionRow fractionRows[] = {
#include "scavenge_fractions.inc"
};

struct ScavengePrims : ScavengeFixture {
  // Belongs to the heap made in SetUp. A test that calls rebuild gets a new heap and must make
  // this class again before it builds floats.
  oop floatClass = 0;
  void SetUp() override {
    ScavengeFixture::SetUp();
    registerScavengerPrimitives();
    floatClass = heap->makeClass(heap->objectClass, FormatIndexable);
    sysOopAtPut(floatClass, SysOopFloatClass);
  }
  // Takes raw bits rather than a float so that a table row or a NaN reaches the primitive with its
  // exact pattern.
  oop newFloatBits(uint32_t bits) {
    oop f = allocOldObject(floatClass, 4, (uint32_t)FlagIsImmutable, 0, true);
    memcpy(bytesOf(headerOf(f)), &bits, 4);
    return f;
  }
  oop newFloat(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return newFloatBits(bits);
  }
  oop array(std::initializer_list<oop> elements) {
    oop a = heap->oldObject(heap->arrayClass, (uint32_t)elements.size());
    uint32_t i = 0;
    for (oop e : elements) put(a, i++, e);
    return a;
  }
};

TEST_F(ScavengePrims, SetFractionsFromTheTable) {
  for (const FractionRow &r : fractionRows) {
    SCOPED_TRACE(r.floatBits);
    oop f = newFloatBits(r.floatBits);
    // One float fills all three elements, so the eden, tenure and large limits must follow the
    // same row. The eden limit is a byte address, hence 4 times the row's word count.
    PrimOutcome out = callPrimitiveNumber(308, heap->trueObj, {array({f, f, f})});
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.result, heap->trueObj);
    EXPECT_EQ(edenSoftLimit, edenStart + 4 * r.edenWords);
    EXPECT_EQ(tenureThreshold, r.tenureWords);
    EXPECT_EQ(largeSoftLimit, r.largeWords);
    EXPECT_EQ(edenFraction, r.stored);
    EXPECT_EQ(tenureFraction, r.stored);
    EXPECT_EQ(largeFraction, r.stored);
  }
  // Below 0: the defaults, stored as 0.
  oop minus = newFloat(-1.0f);
  ASSERT_FALSE(callPrimitiveNumber(308, heap->nil, {array({minus, minus, minus})}).failed);
  EXPECT_EQ(edenSoftLimit, edenEnd - 4 * 1024);
  EXPECT_EQ(tenureThreshold, 10240u);
  EXPECT_EQ(largeSoftLimit, 5000u);
  EXPECT_EQ(edenFraction, 0u);
  // nil leaves a value alone; a fourth element is ignored.
  oop half = newFloat(0.5f);
  // Eden and large keep the defaults set by the call above, while 0.5 moves tenureThreshold from
  // 10240 to 2048. The fourth element is a SmallInteger, which would be refused among the first
  // three.
  ASSERT_FALSE(callPrimitiveNumber(308, heap->nil, {array({heap->nil, half, heap->nil, smallIntegerOop(1)})}).failed);
  EXPECT_EQ(edenSoftLimit, edenEnd - 4 * 1024);
  EXPECT_EQ(tenureThreshold, 2048u);
  EXPECT_EQ(largeSoftLimit, 5000u);
}

TEST_F(ScavengePrims, SetFractionsRefusesBadArguments) {
  oop half = newFloat(0.5f), over = newFloat(1.5f), nan = newFloatBits(0x7FC00000);
  oop other = heap->oldBytes(heap->byteArrayClass, 4);
  struct Case { const char *name; oop arg; } cases[] = {
    {"not an Array", smallIntegerOop(1)},
    {"two elements", array({half, half})},
    {"above 1.0", array({half, over, half})},
    {"NaN", array({nan, half, half})},
    {"SmallInteger element", array({half, half, smallIntegerOop(0)})},
    {"four bytes of another class", array({other, half, half})},
  };
  // Taken before the loop, since a refusal must leave them as they were. In the SmallInteger case
  // two good halves come first; storing them as they are read would change tenureThreshold to 2048
  // before the third is refused.
  uint32_t limit = edenSoftLimit, tenure = tenureThreshold, large = largeSoftLimit;
  for (const Case &c : cases) {
    PrimOutcome out = callPrimitiveNumber(308, heap->nil, {c.arg});
    ASSERT_TRUE(out.failed) << c.name;
    EXPECT_EQ(heap->primErrorIndex(out.error), 3) << c.name;
    // A refused call changes nothing, not even the elements before the bad one.
    EXPECT_EQ(edenSoftLimit, limit) << c.name;
    EXPECT_EQ(tenureThreshold, tenure) << c.name;
    EXPECT_EQ(largeSoftLimit, large) << c.name;
  }
}

TEST_F(ScavengePrims, DefaultFractions) {
  const uint32_t expected[3] = SCAVENGE_DEFAULT_FRACTION_BITS;
  PrimOutcome out = callPrimitiveNumber(309, heap->nil);
  ASSERT_FALSE(out.failed);
  ASSERT_EQ(classOf(out.result), heap->arrayClass);
  ASSERT_EQ(slotCount(headerOf(out.result)), 3u);
  for (int i = 0; i < 3; i++) {
    oop f = slot(out.result, i);
    ASSERT_EQ(classOf(f), floatClass);
    EXPECT_TRUE(isImmutableHeader(headerOf(f)));
    uint32_t bits;
    memcpy(&bits, bytesOf(headerOf(f)), 4);
    EXPECT_EQ(bits, expected[i]) << i;
  }
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ScavengePrims, ScavengesOnDemand) {
  frame = {newTagged(1)};
  // 448 must run before 322: the small survivor stays in new space here, and tenuring it first
  // would leave nothing to show that.
  PrimOutcome out = callPrimitiveNumber(448, heap->nil);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.result, heap->trueObj);
  EXPECT_TRUE(isNewAddress(frame[0]));
  out = callPrimitiveNumber(322, heap->nil);
  EXPECT_EQ(out.result, heap->trueObj);
  EXPECT_TRUE(isOldAddress(frame[0]));
  EXPECT_EQ(idOf(frame[0]), 1);
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ScavengePrims, TenuringAllAnswersFalseWithoutOldRoom) {
  TestHeapSizes sizes;
  sizes.oldWords = 8192;
  rebuild(sizes);
  registerScavengerPrimitives();
  uint32_t room = oldSpaceRoomWords() + oldSpaceFreeWords();
  // Fills eden until its used words exceed what old space could take by more than 100. The frame
  // is empty, so nothing here survives, yet 322 still answers false, while 448 succeeds and
  // empties eden.
  while ((edenAllocPtr - edenStart) / 4 <= room + 100) {
    ASSERT_LT(edenAllocPtr, edenSoftLimit);
    newTagged(1, 500);   // garbage: the interrupt scavenge needs no room
  }
  EXPECT_EQ(callPrimitiveNumber(322, heap->nil).result, heap->falseObj);
  EXPECT_EQ(callPrimitiveNumber(448, heap->nil).result, heap->trueObj);
  EXPECT_EQ(edenAllocPtr, edenStart);
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ScavengePrims, StatisticsLine) {
  // 2^32 + 2, so a count cut to 32 bits would print as 2.
  scavengeCount = 0x100000002ull;
  lowSpaceLimit = 4096;
  oldSpaceReserve = 77;
  char buffer[200] = {};
  FILE *f = fmemopen(buffer, sizeof buffer - 1, "w");
  scavengePrintStatistics(f);
  fclose(f);
  EXPECT_STREQ(buffer, "Scavenges: 4294967298, low space limit: 4096, reserve slots: 77\n");
  lowSpaceLimit = 0;
  oldSpaceReserve = 0;
}

}  // namespace
