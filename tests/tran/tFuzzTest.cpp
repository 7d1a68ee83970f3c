// Random methods, from bytes at random and from instructions at random:
// translation always ends in an nMethod (translated, or the body that
// reports a refused instruction), never in a translator problem or a crash.
#include <gtest/gtest.h>
#include <cstdlib>
#include <random>
#include "tranHeap.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmMap.h"

namespace {

// One instruction of the kinds compiled code is made of, operands in range
// more often than not.
void randomInstruction(std::mt19937 &random, uint32_t locals, std::vector<uint8_t> &out) {
  auto pick = [&](uint32_t n) { return (uint32_t)(random() % n); };
  uint8_t local = (uint8_t)(locals ? pick(locals) : 0);
  switch (pick(24)) {
  case 0: out.push_back((uint8_t)pick(4)); break;
  case 1: out.push_back((uint8_t)(16 + local)); break;
  case 2: out.push_back((uint8_t)(28 + pick(4))); break;
  case 3: out.push_back((uint8_t)(68 + pick(8))); break;
  case 4: out.insert(out.end(), {216, (uint8_t)pick(256)}); break;
  case 5: out.insert(out.end(), {249, (uint8_t)pick(256), (uint8_t)pick(256)}); break;
  case 6: out.push_back((uint8_t)(76 + local)); break;
  case 7: out.push_back((uint8_t)(88 + pick(4))); break;
  case 8: out.push_back(102); break;
  case 9: out.push_back(104); break;
  case 10: out.push_back((uint8_t)(112 + pick(2))); break;
  case 11: out.push_back(128); break;
  case 12: out.push_back((uint8_t)(160 + pick(32))); break;
  case 13: out.push_back(200); break;
  case 14: out.push_back((uint8_t)(107 + pick(5))); break;
  case 15: out.push_back((uint8_t)(192 + pick(8))); break;
  case 16: out.insert(out.end(), {(uint8_t)(228 + 4 * pick(3)), (uint8_t)pick(12)}); break;
  case 17: out.push_back(103); break;
  case 18: out.insert(out.end(), {227, (uint8_t)(256 - pick(30))}); break;
  case 19: out.push_back((uint8_t)(96 + pick(6))); break;
  case 20: out.insert(out.end(), {(uint8_t)(217 + 3 * pick(2)), (uint8_t)(local << 4 | pick(3))}); break;
  case 21: out.insert(out.end(), {213, (uint8_t)pick(3)}); break;
  case 22: out.insert(out.end(), {250, 1, (uint8_t)pick(3)}); break;
  default: out.insert(out.end(), {241, (uint8_t)(pick(4) << 5 | pick(2))}); break;
  }
}

// FUZZ_SEED and FUZZ_N choose another corpus and its size for longer runs.
TEST(Fuzz, RandomMethodsTranslateOrAreRefused) {
  std::mt19937 random(getenv("FUZZ_SEED") ? atoi(getenv("FUZZ_SEED")) : 12345);
  TranHeap &h = tranHeap;
  oop foo = 0, cls = 0;
  auto fresh = [&]() {
    h.reset();
    foo = h.symbol("foo");
    cls = h.newClass(h.nil, FormatPointers);
  };
  fresh();
  int translated = 0;
  for (int i = 0; i < (getenv("FUZZ_N") ? atoi(getenv("FUZZ_N")) : 40000); i++) {
    if (i % 1000 == 0) fresh();
    uint32_t args = random() % 5, temps = random() % (i % 7 ? 5 : 40);
    std::vector<uint8_t> bytecodes;
    // a primitive first, sometimes with 67 and the store of its error object
    if (random() % 5 == 0) bytecodes = {254, 0, (uint8_t)(60 + random() % 2), 67, 76};
    bytecodes.resize(bytecodes.size() - random() % 3 * (bytecodes.size() ? 1 : 0));
    uint32_t length = 1 + random() % 60;
    if (i % 2) {
      while (bytecodes.size() < length) randomInstruction(random, args + temps, bytecodes);
      bytecodes.push_back(96);
    } else {
      for (uint32_t k = 0; k < length; k++) bytecodes.push_back((uint8_t)random());
    }
    bool block = random() % 4 == 0;
    oop m = h.method(bytecodes, args, temps, {foo, cls, smallIntegerOop(3), foo}, h.objectClass, block);
    uint32_t r = tTranslate(m, 0, nullptr);
    if (r == TranslateNoRoom) {
      fresh();
      continue;
    }
    ASSERT_GE(r, 5u) << i;
    if (tState.refusedIndex < 0) translated++;
    nmFree(reinterpret_cast<NMethodHeader *>((uintptr_t)r));
  }
  // most structured methods are accepted, so the generators are exercised
  EXPECT_GT(translated, 500);
}

}  // namespace
