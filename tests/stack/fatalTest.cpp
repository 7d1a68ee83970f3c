// The fatal reporters: their texts and exit statuses (the low byte of the code).
#include <gtest/gtest.h>
#include "vmFatal.h"
#include "stackFixture.h"

TEST(FatalReports, TextsAndStatus) {
  EXPECT_EXIT(mmAllocationFailure("hybrid frame", "vmFrame.cpp", 40), testing::ExitedWithCode(9),
              "Allocation failure for hybrid frame");
  EXPECT_EXIT(mmAllocationFailure("", "vmFrame.cpp", 40), testing::ExitedWithCode(9),
              "Allocation failure in module vmFrame.cpp, line 40");
  EXPECT_EXIT(mmInternalError("vmFrame.cpp", 12), testing::ExitedWithCode(9), "in file vmFrame.cpp, line 12");
}

// With eden exhausted and no fall-back space, marrying a frame that may not
// fail stops the engine with the frame label.
TEST(FatalReports, MarryingWithoutSpace) {
  fixtureReset(4);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  NMethodHeader *nm = fakeNMethod({0, 0, 12});
  uint32_t fp = b.frame(nm, smallIntegerOop(1), {}, {}, {}, 0);
  b.finish(addrOf(nm) + 100);
  edenSoftLimit = edenAllocPtr;
  EXPECT_EQ(frameMarry(fp, 1), 0u);
  EXPECT_FALSE(frameIsMarried(fp));
  EXPECT_EXIT(frameMarry(fp, 0), testing::ExitedWithCode(9), "Allocation failure for hybrid frame");
  EXPECT_FALSE(stackPageFlush(page));
  EXPECT_EQ(stackNewest(), page);    // a failing flush leaves the page allocated
}
