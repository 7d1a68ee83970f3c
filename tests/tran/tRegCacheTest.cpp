// The register cache of temporaries: in a send-free loop each temporary is
// read from its frame home at most once per iteration, and code that uses
// the cache computes what the bytecodes say (the random programs of
// tExecTest.cpp run with it too).
#include <gtest/gtest.h>
#include <map>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmMap.h"
#include "vmStack.h"

extern "C" uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);

namespace {

alignas(16) uint8_t runStack[16 * 1024];

TEST(RegisterCache, ALoopReadsEachTemporaryOnceAnIteration) {
  tranHeap.reset();
  TranHeap &h = tranHeap;
  stackLimit = 0;
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    int32_t expected;   // for n = 100
  } rows[] = {
    // s := 0. i := 1. [i <= n] whileTrue: [s := s + i. i := i + 1]. ^s
    {"sumTo:", {73, 77, 74, 78, 103, 18, 16, 164, 232, 9, 17, 18, 160, 77, 18, 200, 78, 227, 241, 17, 101}, 5050},
    // s := 0. i := 0. [i < n] whileTrue: [s := s + i. i := i + 1]. ^s
    {"whileTo:", {73, 77, 73, 78, 103, 18, 16, 162, 232, 9, 17, 18, 160, 77, 18, 200, 78, 227, 241, 17, 101}, 4950},
  };
  for (const Row &r : rows) {
    oop m = h.method(r.bytecodes, 1, 2, {}, h.objectClass);
    uint32_t nm = tTranslate(m, 0, nullptr);
    ASSERT_GE(nm, 5u) << r.what;
    std::map<int32_t, int> reads;
    ASSERT_TRUE(loopFrameReads(reinterpret_cast<NMethodHeader *>((uintptr_t)nm), reads)) << r.what << ": no loop found";
    for (auto &e : reads) EXPECT_LE(e.second, 1) << r.what << ": [ebp" << e.first << "] read " << e.second << " times";
    oop receiver = h.allocate(h.objectClass, 0, true);
    EXPECT_EQ(tranCall(nm + entryNoCheck, receiver, smallIntegerOop(100), 0, (uint32_t)(uintptr_t)(runStack + sizeof runStack)),
              smallIntegerOop(r.expected))
        << r.what;
  }
}

// a < b ifTrue: [t := iv0] ifFalse: [t := iv1]. ^iv2 + t -- both paths
// into the join hold self's body pointer in edx: iv2 is read through it, so
// the body pointer is loaded once in each branch (mov edx,[ebp-12]) and not
// again after the join.
TEST(RegisterCache, SelfsBodyPointerStaysAcrossAJoinBothPathsBring) {
  tranHeap.reset();
  TranHeap &h = tranHeap;
  stackLimit = 0;
  oop m = h.method({16, 17, 162, 194, 0, 78, 108, 1, 78, 2, 18, 160, 101}, 2, 1, {}, h.objectClass);
  uint32_t nm = tTranslate(m, 0, nullptr);
  ASSERT_GE(nm, 5u);
  std::vector<uint8_t> code = codeOf(reinterpret_cast<NMethodHeader *>((uintptr_t)nm));
  int selfLoads = 0;
  for (size_t i = 0; i + 2 < code.size(); i++)
    if (code[i] == 0x8B && code[i + 1] == 0x55 && code[i + 2] == 0xF4) selfLoads++;
  EXPECT_EQ(2, selfLoads) << hexString(code);
  oop receiver = h.allocate(h.objectClass, 12, true);
  oop *iv = slotsOf(headerOf(receiver));
  iv[0] = smallIntegerOop(10);
  iv[1] = smallIntegerOop(20);
  iv[2] = smallIntegerOop(300);
  struct Row {
    int32_t a, b, answer;
  } rows[] = {{1, 2, 310}, {2, 1, 320}, {-3, -3, 320}};
  for (const Row &r : rows)
    EXPECT_EQ(smallIntegerOop(r.answer), tranCall(nm + entryNoCheck, receiver, smallIntegerOop(r.a), smallIntegerOop(r.b),
                                                 (uint32_t)(uintptr_t)(runStack + sizeof runStack)))
        << r.a << " " << r.b;
}

}  // namespace
