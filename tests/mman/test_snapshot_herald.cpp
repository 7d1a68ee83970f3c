// The herald text primitives: 303 answers the image's herald text or the
// built-in banner, 304 sets it from a string of at most 100 characters.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "exBanner.h"
#include "exVariable.h"
#include "mmSnapshot.h"
#include "mmSysOop.h"
#include "primHarness.h"
#include "testHeap.h"

namespace {

// Sets and reads the herald text through primitives 303 and 304 and through an engine variable,
// all of which work on the global buffer heraldString. The fixture empties that buffer before and
// after each test, so no text carries over. Arguments are built by text(), and answered() reads
// the current text back through 303, which is how the tests see what a setter really stored.
struct Herald : ::testing::Test {
  TestHeap heap;
  void SetUp() override {
    heap.giveStandardAccessors();
    mmSnapshotRegisterPrimitives();   // every test heap starts with an empty primitive table
    heraldString[0] = 0;
  }
  void TearDown() override { heraldString[0] = 0; }
  oop text(oop klass, const std::string &s) {
    oop o = heap.newBytes(klass, (uint32_t)s.size());
    memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // The length comes from the object's byte size, so extra or lost characters show up in the
  // comparison. The class check also covers a text that was set from a symbol.
  std::string answered() {
    PrimOutcome r = callPrimitiveNumber(303, heap.nil);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(heap.byteStringClass, classOf(r.result));
    return std::string(reinterpret_cast<char *>(bytesOf(headerOf(r.result))), byteSize(headerOf(r.result)));
  }
};

TEST_F(Herald, EmptyTextAnswersTheBanner) { EXPECT_EQ(std::string(builtInBanner), answered()); }

TEST_F(Herald, SetAndRefused) {
  const struct {
    const char *what;
    bool symbol;
    std::string value;   // the string given ("" with immediate: a SmallInteger)
    bool immediate;
    bool accepted;
  } cases[] = {
    {"short", false, "Tesquan demo", false, true},
    {"100 characters", false, std::string(100, 'x'), false, true},
    {"101 characters", false, std::string(101, 'y'), false, false},
    {"a symbol", true, "Herald", false, true},
    {"a SmallInteger", false, "", true, false},
    {"empty", false, "", false, true},
  };
  // Holds the expected text from case to case, so the order of the table counts: after the refused
  // 101 characters the 100 x's must still be answered, and the final empty string brings the
  // banner back.
  std::string current = builtInBanner;
  for (auto &c : cases) {
    oop arg = c.immediate ? smallIntegerOop(4) : text(c.symbol ? heap.symbolClass : heap.byteStringClass, c.value);
    PrimOutcome r = callPrimitiveNumber(304, heap.trueObj, {arg});
    if (c.accepted) {
      ASSERT_FALSE(r.failed) << c.what;
      EXPECT_EQ(heap.trueObj, r.result) << c.what;
      current = c.value.empty() ? std::string(builtInBanner) : c.value;
    } else {
      ASSERT_TRUE(r.failed) << c.what;
      EXPECT_EQ(PrimErrBadArgument, heap.primErrorIndex(r.error)) << c.what;
    }
    EXPECT_EQ(current, answered()) << c.what;
  }
}

// The engine variable reads the same buffer; its setter refuses 101
// characters and stores 100.
TEST_F(Herald, EngineVariable) {
  RegisteredVariable *r = lookupEngineVariable(text(heap.byteStringClass, "heraldString"));
  // Results 0 and 1 are not usable entries, so the test has to stop here before r is dereferenced.
  ASSERT_GT((uintptr_t)r, 1u);
  EXPECT_EQ(heap.primErrorIndex(r->setter(text(heap.byteStringClass, std::string(101, 'q')), r)), PrimErrBadArgument);
  // The setter returns 0 when it accepts the value and an error object when it refuses.
  EXPECT_EQ(0u, r->setter(text(heap.byteStringClass, std::string(100, 'r')), r));
  EXPECT_EQ(std::string(100, 'r'), answered());
  oop value = engineVariableValue(r, heap.nil);
  // The value must be a pointer before its header is read below.
  ASSERT_TRUE(isPointerOop(value));
  EXPECT_EQ(std::string(100, 'r'), std::string(reinterpret_cast<char *>(bytesOf(headerOf(value))), byteSize(headerOf(value))));
}

}  // namespace
