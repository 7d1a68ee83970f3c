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

// Reads of [ebp + disp] (mov r,[ebp+disp8] and push [ebp+disp8]) by
// displacement, in the code of the loop: from the head the back jump goes
// to, to that jump.
std::map<int32_t, int> loopReads(uint32_t nm) {
  uint32_t from = nm + entryNoCheck, to = nmCodeEnd(reinterpret_cast<NMethodHeader *>((uintptr_t)nm));
  std::vector<uint32_t> starts;
  uint32_t at = from;
  for (uint32_t length : ownLengths(from, to)) {
    starts.push_back(at);
    at += length;
  }
  uint32_t head = 0, back = 0;
  for (uint32_t s : starts) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s);
    if (p[0] != 0xE9) continue;
    int32_t rel;
    memcpy(&rel, p + 1, 4);
    uint32_t target = s + 5 + (uint32_t)rel;
    if (target < s && target >= from && !back) {
      head = target;
      back = s;
    }
  }
  std::map<int32_t, int> reads;
  if (!back) return reads;
  for (uint32_t s : starts) {
    if (s < head || s >= back) continue;
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s);
    bool load = p[0] == 0x8B && (p[1] & 0xC7) == 0x45;
    bool push = p[0] == 0xFF && p[1] == 0x75;
    if (load || push) reads[(int8_t)p[2]]++;
  }
  return reads;
}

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
    std::map<int32_t, int> reads = loopReads(nm);
    ASSERT_FALSE(reads.empty()) << r.what << ": no loop found";
    for (auto &e : reads) EXPECT_LE(e.second, 1) << r.what << ": [ebp" << e.first << "] read " << e.second << " times";
    oop receiver = h.allocate(h.objectClass, 0, true);
    EXPECT_EQ(tranCall(nm + entryNoCheck, receiver, smallIntegerOop(100), 0, (uint32_t)(uintptr_t)(runStack + sizeof runStack)),
              smallIntegerOop(r.expected))
        << r.what;
  }
}

}  // namespace
