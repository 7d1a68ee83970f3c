// Quit and debug-break primitives: exit statuses, bad arguments, and the
// plausibility test of primitive 118.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include "exQuit.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"
#include "tqchild.h"

namespace {

// The heap member is constructed before the constructor body runs, although it is declared below
// it, so the primitive table is filled with a heap already in place. The table has to be set up
// before the quit primitives are registered in it.
struct QuitHeap {
  QuitHeap() {
    tPrimTableInit();
    registerQuitPrimitives();
  }
  TestHeap heap;
};

TEST(Quit, ExitStatusOfTheImagesCode) {
  struct {
    // The expected status is the low byte of the code, except that a code other than 0 whose low
    // byte is 0 gives 9, so it cannot pass for success. For example 257 is 0x101 and gives 1, -1
    // gives 255, and 256 and -256 both give 9.
    int32_t code;
    int status;
  } cases[] = {{0, 0}, {3, 3}, {255, 255}, {256, 9}, {-1, 255}, {-256, 9}, {257, 1}, {SmallIntegerMax, 255}};
  QuitHeap h;
  for (auto &c : cases) {
    // The primitive ends its process, so it runs in a child and the test reads the exit status
    // from outside.
    TqChildResult r = tqRunChild([&] { callPrimitiveNumber(117, h.heap.nil, {smallIntegerOop(c.code)}); });
    EXPECT_EQ(c.status, r.status) << c.code;
  }
  TqChildResult r = tqRunChild([&] { callPrimitiveNumber(113, h.heap.nil); });
  EXPECT_EQ(0, r.status);
}

TEST(Quit, NonIntegerStatusFailsAndTheEngineGoesOn) {
  QuitHeap h;
  // Despite its name this is an 8-byte ByteArray; what counts here is that it is not a
  // SmallInteger.
  oop floatLike = h.heap.newBytes(h.heap.byteArrayClass, 8);
  for (oop arg : {floatLike, h.heap.nil, characterOop('a'), h.heap.trueObj}) {
    PrimOutcome out = callPrimitiveNumber(117, h.heap.nil, {arg});
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument);
  }
}

TEST(Quit, BreaksAnswerTheReceiver) {
  QuitHeap h;
  oop receiver = h.heap.oldObject(h.heap.objectClass, 1);
  EXPECT_EQ(callPrimitiveNumber(114, receiver).result, receiver);
  EXPECT_EQ(callPrimitiveNumber(118, receiver, {receiver}).result, receiver);
  // The argument is an arbitrary word, not an object made by this heap. The primitive has to
  // answer the receiver for it all the same.
  EXPECT_EQ(callPrimitiveNumber(118, receiver, {0x12345678}).result, receiver);
}

TEST(Quit, PlausibleOops) {
  QuitHeap h;
  oop eden = h.heap.newObject(h.heap.objectClass, 2);
  oop past = allocPastObject(h.heap.objectClass, 0, 8, AllocPointers, h.heap.nil);
  oop old = h.heap.oldObject(h.heap.arrayClass, 3);
  oop perm = h.heap.permObject(h.heap.arrayClass, 1);
  // The page is mapped and readable, so the false expected for it cannot come from unreadable
  // memory: it lies outside the object spaces.
  void *elsewhere = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(elsewhere, MAP_FAILED);
  // The table is built after the allocations because it copies edenAllocPtr and pastSpace.top. A
  // later allocation could place an object at one of these boundary addresses.
  struct {
    const char *what;
    oop o;
    bool plausible;
  } cases[] = {
    {"SmallInteger", smallIntegerOop(-5), true},
    {"Character", characterOop(65), true},
    {"eden object", eden, true},
    {"eden at the allocation pointer", edenAllocPtr, false},
    {"past-space object", past, true},
    {"past space at its top", pastSpace.top, false},
    {"old object", old, true},
    {"perm object", perm, true},
    {"nil", h.heap.nil, true},
    {"inside an old body", headerOf(old)->dataPtr, false},
    {"unmapped elsewhere", (oop)(uintptr_t)elsewhere, false},
  };
  ASSERT_NE(past, 0u);
  for (auto &c : cases) EXPECT_EQ(isPlausibleOop(c.o), c.plausible) << c.what;
  munmap(elsewhere, 4096);
}

}  // namespace
