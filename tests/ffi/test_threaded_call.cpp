// A threaded call's two halves: the worker's call into the block on another
// thread, then the conversion of the raw result on this one.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include "exCallOut.h"
#include "exThapi.h"
#include "ffiFixture.h"
#include "prFloat.h"

namespace {

struct ThreadedCall : ::testing::Test {
  FfiHeap h;
  ThreadedCallBlock *block = nullptr;
  tinfo record = {};
  CallOutStatus status = {};
  ~ThreadedCall() override { free(block); }

  // Fills a block with the argument words and runs the call on a new thread.
  void run(const char *function, uint8_t code, uint32_t resultSize, std::vector<uint32_t> words, bool hidden = false) {
    free(block);
    // A structure comes back in the result room at the end of the area, as ntCallOut lays it.
    uint32_t room = hidden ? (resultSize + 3) & ~3u : 0;
    uint32_t bytes = 4 * (uint32_t)words.size() + (hidden ? 4 : 0) + room;
    block = (ThreadedCallBlock *)calloc(1, sizeof(ThreadedCallBlock) + 128);
    block->capacity = sizeof(ThreadedCallBlock) + 128;
    block->function = callee(function);
    block->resultCode = code;
    block->resultSize = resultSize;
    block->argumentBytes = bytes;
    if (hidden) words.insert(words.begin(), (uint32_t)(uintptr_t)(block->arguments + bytes - room));
    memcpy(block->arguments, words.data(), 4 * words.size());
    record.block = block;
    std::thread worker([this] { ntThreadedCall(&record); });
    worker.join();
    status = {};
  }
};

TEST_F(ThreadedCall, RawResultsConvertByTheirCode) {
  float seven = 7.0f;
  double three = 3.0;
  uint32_t sevenBits, threeWords[2];
  memcpy(&sevenBits, &seven, 4);
  memcpy(threeWords, &three, 8);
  struct Case {
    const char *function;
    uint8_t code;
    std::vector<uint32_t> words;
    const char *expected;
  };
  const Case cases[] = {
      {"id32", 4, {(uint32_t)-5}, "-5"},
      {"id32", 0, {0x180}, "-128"},
      {"id32", 3, {0x12345}, "9029"},
      {"id32", 5, {0xFFFFFFFF}, "4294967295"},
      {"id32", 6, {0x80000000}, "-2147483648"},
      {"id64", 24, {0xFFFFFFFF, 0xFFFFFFFF}, "-1"},
      {"id64", 25, {0, 1}, "4294967296"},
      {"id32", 26, {0x100}, "false"},
      {"id64", 30, {0, 1}, "true"},
      {"id32", 18, {1}, "nil"},
      {"id32", 31, {9}, "9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.code));
    run(c.function, c.code, 0, c.words);
    oop answer = ntConvertResult(&record, &status, h.heap.nil);
    ASSERT_NE(answer, 0u) << status.code;
    EXPECT_EQ(h.describe(answer), c.expected);
  }
  run("halfOf", 8, 0, {sevenBits});
  oop f = h.newFloat(0);
  ASSERT_EQ(ntConvertResult(&record, &status, f), f);
  float half;
  memcpy(&half, bytesOf(headerOf(f)), 4);
  EXPECT_EQ(half, 3.5f);
  run("thirdOf", 9, 0, {threeWords[0], threeWords[1]});
  oop d = h.newDouble(0);
  ASSERT_EQ(ntConvertResult(&record, &status, d), d);
  EXPECT_EQ(fetchDouble(d), 1.0);
  run("addressOf", 12, 0, {0xDEADBEEF});
  oop p = h.heap.newObject(h.resultClass, 2);
  ASSERT_EQ(ntConvertResult(&record, &status, p), p);
  EXPECT_EQ(h.describe(slotsOf(headerOf(p))[0]), "3735928559");
}

TEST_F(ThreadedCall, StructureResults) {
  struct Case {
    const char *function;
    uint32_t size;
    std::vector<uint32_t> words;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"makePair", 8, {3, (uint32_t)-4}, {3, -4}},
      {"makeTriple", 12, {1, 2, 3}, {3, 2, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    run(c.function, 17, c.size, c.words, true);
    oop body = h.heap.newBytes(h.cDataClass, c.size);
    oop result = h.holding(h.resultClass, body);
    ASSERT_EQ(ntConvertResult(&record, &status, result), result);
    std::vector<int32_t> got(c.size / 4);
    memcpy(got.data(), bytesOf(headerOf(body)), c.size);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(ThreadedCall, FailuresCarryTheWorkersErrorValue) {
  run("failWithErrno", 32, 0, {ENOENT});
  EXPECT_EQ(ntConvertResult(&record, &status, h.heap.nil), 0u);
  EXPECT_EQ((int32_t)status.code, -37);
  EXPECT_EQ(status.value, (uint32_t)-ENOENT);
  run("id32", 31, 0, {(uint32_t)-7});
  EXPECT_EQ(ntConvertResult(&record, &status, h.heap.nil), 0u);
  EXPECT_EQ((int32_t)status.code, -73);
  EXPECT_EQ(status.value, (uint32_t)-7);
  run("id32", 33, 0, {0});
  EXPECT_EQ(ntConvertResult(&record, &status, h.heap.nil), 0u);
  EXPECT_EQ((int32_t)status.code, -37);
  // A result object that cannot take the result is refused.
  run("halfOf", 8, 0, {0});
  EXPECT_EQ(ntConvertResult(&record, &status, h.heap.nil), 0u);
  EXPECT_EQ((int32_t)status.code, -37);
}

TEST_F(ThreadedCall, FaultLeavesCodeAndAddressInTheBlock) {
  run("faultAt", 4, 0, {16});
  uint32_t words[2];
  memcpy(words, block->arguments, 8);
  EXPECT_EQ(words[0], 0xC0000005u);
  EXPECT_GE(words[1], callee("faultAt"));
  EXPECT_LT(words[1], callee("faultAt") + 64);
  // The block is marked faulted: the conversion fails as a direct call does, not with the words as a result.
  EXPECT_EQ(ntConvertResult(&record, &status, h.heap.nil), 0u);
  EXPECT_EQ((int32_t)status.code, -69);
  EXPECT_EQ(status.value, 0xC0000005u);
  EXPECT_EQ(status.value2, words[1]);
  // A call that comes back after it is not marked.
  run("id32", 4, 0, {16});
  EXPECT_EQ(h.describe(ntConvertResult(&record, &status, h.heap.nil)), "16");
}

}  // namespace
