// The start-up's registry slots and its default primitive error array.
#include <gtest/gtest.h>
#include "exStart.h"
#include "mmSysOop.h"
#include "testHeap.h"

namespace {

TEST(RegistrySlots, DefaultErrorArrayOnlyWhenTheImageHasNoneOf27) {
  // A slots value of -1 stands for nil in place of an Array. With kept true the given object must
  // still be in the registry afterwards; otherwise a new array must have replaced it.
  struct Case { const char *what; int slots; bool kept; };
  const Case cases[] = {
      {"nil", -1, false},
      {"26 elements", 26, false},
      {"27 elements", 27, true},
      {"40 elements", 40, true},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    oop given = c.slots < 0 ? heap.nil : heap.oldObject(heap.arrayClass, (uint32_t)c.slots);
    sysOopAtPut(given, SysOopPrimitiveErrors);
    // Both indexes are globals that keep the slots of the previous case, so they go back to -1
    // before the slots are allocated for this heap.
    timerSemaphoreIndex = inputSemaphoreIndex = -1;
    allocateExtRegistrySlots();
    EXPECT_GT(timerSemaphoreIndex, 0) << c.what;
    EXPECT_GT(inputSemaphoreIndex, 0) << c.what;
    EXPECT_NE(timerSemaphoreIndex, inputSemaphoreIndex) << c.what;
    oop errors = sysOops[SysOopPrimitiveErrors];
    if (c.kept) {
      EXPECT_EQ(errors, given) << c.what;
      continue;
    }
    ASSERT_NE(errors, given) << c.what;
    ASSERT_EQ(classOf(errors), heap.arrayClass) << c.what;
    ASSERT_EQ(slotCount(headerOf(errors)), 37u) << c.what;
    // Element i holds -(i + 1), so the array runs from -1 to -37.
    for (int i = 0; i < 37; i++) EXPECT_EQ(slotsOf(headerOf(errors))[i], smallIntegerOop(-(i + 1))) << c.what << " " << i;
  }
}

}  // namespace
