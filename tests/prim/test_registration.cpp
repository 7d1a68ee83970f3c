// The arithmetic modules register every primitive number they own with its
// argument count, and nothing in the gaps between them.
#include <gtest/gtest.h>
#include "primTestHeap.h"
#include "tPrim.h"

namespace {

TEST(ArithmeticRegistration, NumbersAndArgumentCounts) {
  PrimTestHeap h;
  struct { uint32_t first, last, nArgs; } ranges[] = {
    {1, 18, 1},    {21, 39, 1},   {40, 40, 0},   {41, 50, 1},   {51, 53, 0},   {54, 54, 1},
    {55, 58, 1},   {560, 560, 1}, {561, 570, 1}, {571, 573, 0}, {574, 574, 1}, {575, 584, 0},
    {585, 585, 1}, {587, 589, 0}, {590, 593, 0}, {600, 605, 0}, {606, 606, 1}, {609, 609, 0},
  };
  for (const auto &r : ranges)
    for (uint32_t n = r.first; n <= r.last; n++) {
      PrimitiveTableEntry *e = tPrimEntry(n);
      EXPECT_EQ(e->kind, PrimKindCall) << n;
      EXPECT_NE(e->handler, 0u) << n;
      EXPECT_EQ(e->nArgs, r.nArgs) << n;
    }
  for (uint32_t n : {0u, 19u, 20u, 59u, 586u, 594u, 595u, 596u, 597u, 598u, 599u, 607u, 608u, 610u}) {
    EXPECT_EQ(tPrimEntry(n)->kind, PrimKindExternal) << n;
    EXPECT_EQ(tPrimEntry(n)->handler, 0u) << n;
  }
}

}  // namespace
