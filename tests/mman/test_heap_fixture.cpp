// The test heap itself: a freshly built heap verifies and its class table
// answers the class kinds the engine relies on.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"

TEST(TestHeapFixture, FreshHeapVerifies) {
  TestHeap heap;
  EXPECT_TRUE(verifyHeap());
  EXPECT_EQ(nilObject(), heap.nil);
  EXPECT_EQ(classOf(smallIntegerOop(5)), heap.smallIntegerClass);
  EXPECT_EQ(classOf(characterOop('a')), heap.characterClass);
}

TEST(TestHeapFixture, ClassKinds) {
  TestHeap heap;
  struct { const char *what; oop o; int kind; } cases[] = {
    {"Object", heap.objectClass, 1},
    {"Array", heap.arrayClass, 2},
    {"ByteString", heap.byteStringClass, 2},
    {"Point", heap.pointClass, 1},
    {"an Array", heap.oldObject(heap.arrayClass, 3), 0},
    {"nil", heap.nil, 0},
    {"a SmallInteger", smallIntegerOop(7), 0},
    {"a metaclass", headerOf(heap.arrayClass)->klass, 0},
  };
  for (auto &c : cases) EXPECT_EQ(classKind(c.o), c.kind) << c.what;
}
