// The global collector: roots, marking, weak objects and ephemerons, perm
// space, overflow of the mark stack and of the weak lists.
#include "test_globalgc_fixture.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmObjectList.h"
#include <cstring>

using namespace globalgctest;

namespace {

using GlobalGC = GlobalGCFixture;

TEST_F(GlobalGC, FreesUnreachableOldObjectsAndKeepsReachableOnes) {
  oop dead = oldTagged(1);
  oop live = oldTagged(2);
  put(live, 1, oldTagged(3));
  int32_t r = root(live);
  uint32_t entries = oldSpaceOTEntries();
  PrimOutcome out = gc138();
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.result, heap->nil);
  EXPECT_EQ(oldSpaceOTEntries(), entries - 1);
  EXPECT_EQ(idOf(at(r)), 2);
  EXPECT_EQ(idOf(slot(at(r), 1)), 3);
  EXPECT_EQ(gcCount, 1u);
  EXPECT_EQ(oldFreeWords, 0u);
  (void)dead;
}

}  // namespace
