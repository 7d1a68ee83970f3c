// The well-known-oop registry: start-up growth, registration, release and shrink.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmOld.h"

namespace {

// Replaces the registry by a copy of n slots (the first min(n, 64) copied, the rest nil).
void useRegistryOfSize(TestHeap &heap, uint32_t n) {
  oop reg = heap.oldObject(heap.arrayClass, n);
  // sysOops still refers to the old registry during the copy. Only the refresh after the
  // assignment makes it refer to the new body, so the order matters.
  for (uint32_t i = 0; i < n && i < SysOopFixedCount; i++) slotsOf(headerOf(reg))[i] = sysOops[i];
  sysOopRegistry = reg;
  sysOopRefresh();
}

TEST(Registry, StartUpGrowsASmallRegistry) {
  TestHeap heap;
  useRegistryOfSize(heap, 40);
  oop nil = heap.nil;
  sysOopInitialize(40);
  // 65 is the 64 fixed slots plus at least one free slot for a registration.
  EXPECT_GE(sysOopSize(), 65u);
  EXPECT_EQ(sysOopCount, 64u);
  for (uint32_t i = 40; i < sysOopSize(); i++) EXPECT_EQ(sysOops[i], nil) << i;
  EXPECT_EQ(sysOops[SysOopArrayClass], heap.arrayClass);
  EXPECT_EQ(immediateClassTable[OopTagSmallInteger], heap.smallIntegerClass);
  EXPECT_TRUE(verifyHeap());
}

TEST(Registry, StartUpClearsSlotsBeyondTheKnownCount) {
  TestHeap heap;
  useRegistryOfSize(heap, 70);
  sysOops[50] = heap.trueObj;
  sysOops[68] = heap.trueObj;
  sysOopInitialize(64);
  EXPECT_EQ(sysOops[50], heap.trueObj) << "below the known count";
  EXPECT_EQ(sysOops[68], heap.nil) << "dynamic slots do not survive a restart";
  sysOops[50] = heap.trueObj;
  // With a known count of 48, even fixed slot 50 is beyond what the image is taken to know and is
  // cleared.
  sysOopInitialize(48);
  EXPECT_EQ(sysOops[50], heap.nil);
}

TEST(Registry, RegisterAndRelease) {
  TestHeap heap;
  useRegistryOfSize(heap, 100);
  sysOopInitialize(64);
  oop a = heap.oldObject(heap.arrayClass, 1), b = heap.oldObject(heap.arrayClass, 1), c = heap.newObject(heap.arrayClass, 1);
  EXPECT_EQ(sysOopRegister(a), 64);
  EXPECT_EQ(sysOopRegister(b), 65);
  EXPECT_EQ(sysOopRegister(c), 66);
  EXPECT_TRUE(headerOf(sysOopRegistry)->flags & FlagInRt) << "a new object stored with the store check";
  EXPECT_EQ(sysOopRelease(65), b);
  // Releasing a slot in the middle only sets it to nil. Releasing the top slot lowers the count by
  // one, from 67 to 66, although slot 65 is empty as well.
  EXPECT_EQ(sysOopCount, 67u);
  EXPECT_EQ(sysOops[65], heap.nil);
  EXPECT_EQ(sysOopRelease(66), c);
  EXPECT_EQ(sysOopCount, 66u);
  EXPECT_EQ(sysOopRegister(b), 66) << "released slots below the top are not reused";
  struct { uint32_t index; const char *what; } refused[] = {{63, "a fixed slot"}, {67, "at the count"}, {500, "far beyond"}};
  for (auto &r : refused) {
    // The count is 67 here, so valid indexes are 64 to 66. A refused release returns 0 and leaves
    // the count alone.
    uint32_t count = sysOopCount;
    EXPECT_EQ(sysOopRelease(r.index), 0u) << r.what;
    EXPECT_EQ(sysOopCount, count);
  }
  EXPECT_EQ(sysOopLastIndex(), 66);
  EXPECT_TRUE(verifyHeap());
}

TEST(Registry, GrowsWhenFull) {
  TestHeap heap;
  sysOopInitialize(64);
  ASSERT_EQ(sysOopSize(), 64u);
  oop a = heap.oldObject(heap.arrayClass, 1);
  // All 64 slots are taken, so the registry grows to 64 + 25 = 89 before the oop is stored at 64.
  EXPECT_EQ(sysOopRegister(a), 64);
  EXPECT_EQ(sysOopSize(), 89u) << "grown by 25";
  EXPECT_EQ(sysOops[64], a);
  for (uint32_t i = 65; i < 89; i++) EXPECT_EQ(sysOops[i], heap.nil);
  EXPECT_EQ(sysOops[SysOopArrayClass], heap.arrayClass) << "contents moved with the body";
  EXPECT_TRUE(verifyHeap());
}

TEST(Registry, Shrink) {
  struct { uint32_t size, used, after; } cases[] = {
    {200, 64, 89},    // frees 200 - 64 - 25 = 111
    {100, 64, 89},    // 36 unused is more than a quarter: keep 25 spare
    {84, 64, 84},     // 20 unused is not more than a quarter
    {90, 66, 90},     // more than a quarter, but not more than 25 spare
    {120, 64, 89},
  };
  for (auto &c : cases) {
    TestHeap heap;
    useRegistryOfSize(heap, c.size);
    sysOopInitialize(64);
    // Sets the count directly in place of making real registrations; the slots in between stay
    // nil.
    sysOopCount = c.used;
    sysOopShrink();
    // Shrinking needs more than a quarter of the slots unused and more than 25 of them. 120 slots
    // with 64 used have 56 unused, above both 30 and 25, so 64 + 25 = 89 remain; 90 with 66 used
    // have only 24 and stay.
    EXPECT_EQ(sysOopSize(), c.after) << c.size;
    EXPECT_EQ(sysOops[SysOopTrue], heap.trueObj);
    EXPECT_TRUE(verifyHeap());
  }
}

}  // namespace
