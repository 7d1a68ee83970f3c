// The primitive harness hands a handler every one of up to 15 arguments in
// order, and reads back the failure of a handler that takes that many.
#include <gtest/gtest.h>
#include "primHarness.h"
#include "primTestHeap.h"
#include "mmSysOop.h"
#include "vmPrimitive.h"

namespace {

// Answers the receiver on success, so the result also shows that the receiver arrived in its own
// place and was not mixed up with an argument.
uint32_t fifteen(oop receiver, oop a1, oop a2, oop a3, oop a4, oop a5, oop a6, oop a7, oop a8, oop a9, oop a10,
                 oop a11, oop a12, oop a13, oop a14, oop a15) {
  oop args[15] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  // Argument i must be the SmallInteger i + 1. The first one out of place ends the call with error
  // 3, and the count 15 in the fail code matches the number of arguments taken.
  for (int i = 0; i < 15; i++)
    if (args[i] != smallIntegerOop(i + 1)) return primFailCode(primitiveError(3), 15);
  return receiver;
}

TEST(PrimHarness, FifteenArguments) {
  PrimTestHeap h;
  std::initializer_list<oop> inOrder = {smallIntegerOop(1), smallIntegerOop(2), smallIntegerOop(3),
                                        smallIntegerOop(4), smallIntegerOop(5), smallIntegerOop(6),
                                        smallIntegerOop(7), smallIntegerOop(8), smallIntegerOop(9),
                                        smallIntegerOop(10), smallIntegerOop(11), smallIntegerOop(12),
                                        smallIntegerOop(13), smallIntegerOop(14), smallIntegerOop(15)};
  // The handler is called by its address, so it needs no entry in the primitive table. The
  // receiver 99 differs from all the arguments.
  PrimOutcome r = callPrimitive((const void *)fifteen, smallIntegerOop(99), inOrder);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.result, smallIntegerOop(99));
  // Only the last value differs, 16 in place of 15, so the failure below can come only from the
  // fifteenth argument.
  std::initializer_list<oop> lastWrong = {smallIntegerOop(1), smallIntegerOop(2), smallIntegerOop(3),
                                          smallIntegerOop(4), smallIntegerOop(5), smallIntegerOop(6),
                                          smallIntegerOop(7), smallIntegerOop(8), smallIntegerOop(9),
                                          smallIntegerOop(10), smallIntegerOop(11), smallIntegerOop(12),
                                          smallIntegerOop(13), smallIntegerOop(14), smallIntegerOop(16)};
  r = callPrimitive((const void *)fifteen, smallIntegerOop(99), lastWrong);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(h.heap.primErrorIndex(r.error), 3);
}

}  // namespace
