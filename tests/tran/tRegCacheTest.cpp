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

}  // namespace
