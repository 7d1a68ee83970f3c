// Call-outs to real C functions: arguments of every type code, results of
// every kind, refusals, conversion failures and caught faults.
#include <gtest/gtest.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "exCallOut.h"
#include "exThapi.h"
#include "vmStack.h"
#include "ffiFixture.h"
#include "hostSignal.h"
#include "mmSysOop.h"
#include "prFloat.h"

namespace {

// Drives ntCallOut against real C functions and checks both the answered object and the status it
// fills in. A test builds Smalltalk objects with value() or the heap fixture, looks up a function
// address with callee(), and passes both to call() with a byte vector of type codes, result code
// first. call() lays the arguments out on a stack page, installs that page and the result object
// in globals, and restores them afterwards. An answer of 0 means failure, and status then holds
// the code and detail of that latest call.
struct CallOut : ::testing::Test {
  FfiHeap h;
  CallOutStatus status = {};

  // "123", "-5", "$A", "true", "false" as objects; big values as LargeIntegers.
  oop value(const std::string &text) {
    if (text == "true") return h.heap.trueObj;
    if (text == "false") return h.heap.falseObj;
    if (text[0] == '$') return characterOop((uint8_t)text[1]);
    bool negative = text[0] == '-';
    uint64_t m = std::stoull(negative ? text.substr(1) : text);
    // The negative range reaches one further than the positive one, so a magnitude of
    // SmallIntegerMax + 1 is still immediate when negative. Zero takes this path too, so the byte
    // loop below is never entered with an empty magnitude.
    if (m <= (uint64_t)SmallIntegerMax + (negative ? 1 : 0))
      return smallIntegerOop(negative ? (int32_t)(0 - m) : (int32_t)m);
    std::string bytes;
    // Stores the magnitude least significant byte first without leading zero bytes; 3735928559
    // (0xDEADBEEF) becomes EF BE AD DE. The sign lives only in the class chosen below.
    for (uint64_t v = m; v; v >>= 8) bytes.push_back((char)(v & 0xFF));
    oop o = h.bytes(negative ? h.heap.largeNegativeClass : h.heap.largePositiveClass, bytes);
    headerOf(o)->flags |= FlagIsImmutable;
    return o;
  }

  // Calls function with the Smalltalk arguments in order, the last two in
  // the page's register words as the variadic primitives pass them.
  oop call(uint32_t function, const std::vector<uint8_t> &types, const std::vector<oop> &args, oop result = 0,
           int structBytes = 0, int resultSize = 0, int flags = 0, oop interface = 0) {
    int n = (int)args.size();
    // The extra element keeps index 0 free, because stacked arguments are numbered from 1, and
    // gives the vector storage even when there are no arguments.
    std::vector<oop> stacked(n + 1, 0);
    static StackPage page;
    StackPage *saved = currentStack;
    currentStack = &page;
    for (int j = 0; j < n; j++) {
      // Positive k is a stack index, and zero or negative k selects a page word. With five
      // arguments k runs 3, 2, 1, 0, -1: the first three go to stacked[3], [2], [1] and the last
      // two to arg[0] and arg[1]. With one argument k is 0, so it goes to arg[0].
      int k = (n > 2 ? n - 2 : 0) - j;
      if (k >= 1) stacked[k] = args[j];
      else page.arg[-k] = args[j];
    }
    // Cleared for each call, so a test that checks a failure code cannot be reading what an
    // earlier call left behind.
    status = {};
    callOutResultObject = result;
    // Without an interface the function address travels as a SmallInteger object; with one it is
    // handed over as the raw number. The 2 after the argument count matches the two page words
    // filled above.
    oop answer = ntCallOut(flags, interface, interface ? function : smallIntegerOop((int32_t)function), types.data(),
                           n, 2, stacked.data(), structBytes, resultSize, &status);
    // Both globals outlive this call, so they are put back before returning; otherwise the next
    // call could see a stale result object or a page that is not its own.
    callOutResultObject = 0;
    currentStack = saved;
    return answer;
  }
  oop pointerResult() { return h.heap.newObject(h.resultClass, 2); }
};

// One row per conversion: argument is text for value(), and expected is the text that describe()
// must give for the answer.
struct IntegerCall {
  const char *function;
  int argCode, resultCode;
  const char *argument, *expected;
};

const IntegerCall integerCalls[] = {
#include "integer_calls.inc"
};

TEST_F(CallOut, IntegerAndBooleanCodesConvertBothWays) {
  for (const IntegerCall &c : integerCalls) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.argCode) + "/" + std::to_string(c.resultCode) +
                 " " + c.argument);
    // The table lists the argument code before the result code, but the type vector wants the
    // result code first, hence the swap.
    oop answer = call(callee(c.function), {(uint8_t)c.resultCode, (uint8_t)c.argCode}, {value(c.argument)});
    // A 0 answer is not an object, so the test stops here and shows the status code rather than
    // passing it to describe().
    ASSERT_NE(answer, 0u) << status.code;
    EXPECT_EQ(h.describe(answer), c.expected);
  }
}

TEST_F(CallOut, SmalltalkArgumentsReachCInOrder) {
  // Up to two arguments travel in the page words, the rest on the stack.
  oop three = call(callee("digits3"), {4, 4, 4, 4}, {value("1"), value("2"), value("3")});
  EXPECT_EQ(h.describe(three), "123");
  oop five = call(callee("digits5"), {4, 4, 4, 4, 4, 4}, {value("1"), value("2"), value("3"), value("4"), value("5")});
  EXPECT_EQ(h.describe(five), "12345");
  // A callee that pops its own arguments leaves the stack balanced too.
  oop difference = call(callee("stdDifference"), {4, 4, 4}, {value("10"), value("3")});
  EXPECT_EQ(h.describe(difference), "7");
  oop again = call(callee("digits3"), {4, 4, 4, 4}, {value("9"), value("8"), value("7")});
  EXPECT_EQ(h.describe(again), "987");
}

TEST_F(CallOut, FloatingPointArgumentsAndResults) {
  struct Case {
    const char *function;
    std::vector<uint8_t> types;
    std::vector<oop> args;
    double expected;
  };
  // Expected values: gen_float_calls.py.
  const Case cases[] = {
      {"mixedSum", {9, 9, 8, 4}, {h.newDouble(0.1), h.newFloat(0.5f), value("2")}, 2.6},
      {"mixedSum", {9, 10, 8, 4}, {value("3"), value("-1"), value("$A")}, 67.0},
      {"mixedSum", {9, 9, 8, 4}, {h.newFloat(0.25f), h.newDouble(1.0 / 3), value("0")}, 0.5833333432674408},
      {"thirdOf", {9, 9}, {value("1")}, 0.3333333333333333},
      {"thirdOf", {10, 9}, {h.newDouble(-2.0)}, -0.6666666666666666},
      {"halfOf", {8, 8}, {h.newDouble(0.1)}, 0.05000000074505806},
      {"halfOf", {8, 8}, {value("7")}, 3.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    // The result code decides which kind of object is supplied to receive the value: 8 fills a
    // 4-byte float, the other codes in this table a double. The call must answer that same object.
    bool single = c.types[0] == 8;
    oop result = single ? h.newFloat(0) : h.newDouble(0);
    oop answer = call(callee(c.function), c.types, c.args, result);
    ASSERT_EQ(answer, result) << status.code;
    if (single) {
      float f;
      memcpy(&f, bytesOf(headerOf(answer)), 4);
      // Widening a float to double is exact, so the comparison shows single-precision rounding:
      // half of 0.1 is expected as 0.05000000074505806, not 0.05.
      EXPECT_EQ((double)f, c.expected);
    } else {
      EXPECT_EQ(fetchDouble(answer), c.expected);
    }
  }
  // A float argument is the single-precision pattern of the value.
  oop bits = call(callee("bitsOfFloat"), {5, 8}, {h.newDouble(0.1)});
  EXPECT_EQ(h.describe(bits), "1036831949");  // 0x3DCCCCCD
}

TEST_F(CallOut, PointerArgumentsAndResults) {
  oop cData = h.bytes(h.cDataClass, std::string("\x11\x22\x33\x44", 4));
  uint32_t cDataBody = headerOf(cData)->dataPtr;
  // On a little-endian machine these four bytes read as the word 0x12345678, which is what the
  // wordAt cases expect when C receives the address of the body.
  oop bytes = h.bytes(h.heap.byteArrayClass, std::string("\x78\x56\x34\x12", 4));
  oop fiveChars = h.string("hello");
  oop eightChars = h.string("12345678");
  struct Case {
    const char *what;
    uint8_t code;
    oop argument;
    const char *function;
    uint32_t expected;   // 0: the answer is checked below
  };
  const Case cases[] = {
      {"SmallInteger", 12, value("4096"), "addressOf", 4096},
      {"LargeInteger", 12, value("3735928559"), "addressOf", 3735928559u},
      {"nil", 12, h.heap.nil, "addressOf", 0},
      {"pointer class slot 0", 13, h.holding(h.pointerClass, value("1234")), "addressOf", 1234},
      {"pointer subclass slot 0", 16, h.holding(h.pointerSubclass, value("4294967295")), "addressOf", 4294967295u},
      {"memory holder", 20, h.holding(h.holderClass, cData), "addressOf", cDataBody},
      {"byte object body", 21, bytes, "wordAt", 0x12345678},
      {"code 19 byte body", 19, bytes, "wordAt", 0x12345678},
      {"code 19 holder without bytes", 19, h.holding(h.holderClass, value("1")), "addressOf", 0},
      {"code 19 nil", 19, h.heap.nil, "addressOf", 0},
      {"string in place", 13, fiveChars, "addressOf", headerOf(fiveChars)->dataPtr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oop result = pointerResult();
    oop answer = call(callee(c.function), {12, c.code}, {c.argument}, result);
    ASSERT_EQ(answer, result) << status.code << " " << status.value;
    // The returned pointer is stored in slot 0 of the result object. The check runs for every row,
    // so an expected 0 means that C was given, and gave back, a null pointer.
    EXPECT_EQ(h.word(slotsOf(headerOf(answer))[0]), c.expected);
  }
  // C sees terminated strings: in place past a size of 5, a copy for 8.
  uint32_t strlenAddress = (uint32_t)(uintptr_t)&strlen;
  for (oop s : {fiveChars, eightChars}) {
    oop answer = call(strlenAddress, {4, 13}, {s});
    EXPECT_EQ(h.describe(answer), std::to_string(byteSize(headerOf(s))));
  }
  // Index 5 is one past the last character of the string, so this checks the terminator in the
  // object's own storage, outside its reported size.
  EXPECT_EQ(bytesOf(headerOf(fiveChars))[5], 0);
}

TEST_F(CallOut, StructuresByValueAndAsResults) {
  int32_t triple[3] = {1, 2, 3};
  oop tripleBytes = h.bytes(h.cDataClass, std::string((const char *)triple, 12));
  oop structure = h.holding(h.structClass, tripleBytes);
  // The structure occupies 12 bytes of the C argument area, which is the structBytes value passed
  // last. The integer after it must still arrive in place: fields 1, 2, 3 and then 4 give 1234.
  EXPECT_EQ(h.describe(call(callee("tripleDigits"), {4, 17, 4}, {structure, value("4")}, 0, 12)), "1234");

  struct Case {
    const char *function;
    int size;
    std::vector<int32_t> args;
    std::vector<int32_t> expected;   // the result bytes as words (or a half word)
  };
  const Case cases[] = {
      // All through the hidden pointer, whatever the size.
      {"makeTriple", 12, {7, 8, 9}, {9, 8, 7}},
      {"makePair", 8, {-5, 6}, {-5, 6}},
      {"makeShort", 2, {0x1234}, {0x1234}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    oop body = h.heap.newBytes(h.cDataClass, (uint32_t)c.size);
    // The result object only refers to the byte body, and the structure is written into that body;
    // this is why the bytes are read from body below while the answer is compared with result.
    oop result = h.holding(h.resultClass, body);
    std::vector<uint8_t> types = {17};
    std::vector<oop> args;
    for (int32_t a : c.args) {
      types.push_back(4);
      args.push_back(smallIntegerOop(a));
    }
    oop answer = call(callee(c.function), types, args, result, 0, c.size);
    ASSERT_EQ(answer, result) << status.code;
    // Starting from zeros matters for the 2-byte case: only the low half of the word is copied
    // over, so the upper half must already be clear for 0x1234 to match.
    std::vector<int32_t> got(c.expected.size(), 0);
    memcpy(got.data(), bytesOf(headerOf(body)), (size_t)c.size);
    if (c.size == 2) got[0] &= 0xFFFF;
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(CallOut, OtherResultKinds) {
  oop marker = h.holding(h.pointerClass, value("1"));
  // Code 15 passes the object reference itself in both directions, so the very same object comes
  // back through C.
  EXPECT_EQ(call(callee("id32"), {15, 15}, {marker}), marker);
  // With result code 18 the answer is nil whatever C returned, here 3.
  EXPECT_EQ(call(callee("id32"), {18, 4}, {value("3")}), h.heap.nil);
}

// In the rows with code 0 or -93, detail is the 1-based position of the argument that could not be
// converted: in the Boolean row the second of three arguments is at fault, giving 2. Rows with -49
// refuse the call itself and have detail 0. For result code 31 the detail is the negative C
// result, so -5 appears as its unsigned 32-bit pattern.
TEST_F(CallOut, FailuresReportCodeAndDetail) {
  oop immutableBytes = h.bytes(h.heap.byteArrayClass, "abcd");
  headerOf(immutableBytes)->flags |= FlagIsImmutable;
  oop tripleBytes = h.bytes(h.cDataClass, std::string(12, '\0'));
  struct Case {
    const char *what;
    const char *function;
    std::vector<uint8_t> types;
    std::vector<oop> args;
    int flags;
    int32_t code;
    uint32_t detail;
  };
  const Case cases[] = {
      {"result code 14", "id32", {14, 4}, {value("1")}, 0, -49, 0},
      {"result code 23", "id32", {23, 4}, {value("1")}, 0, -49, 0},
      {"result code 34", "id32", {34, 4}, {value("1")}, 0, -49, 0},
      {"flag bit 0", "id32", {4, 4}, {value("1")}, 1, -49, 0},
      {"threaded without a pool", "id32", {4, 4}, {value("1")}, 64, -49, 0},
      {"Boolean not a Boolean", "digits3", {4, 4, 26, 4}, {value("1"), value("1"), value("1")}, 0, 0, 2},
      {"SmallInteger for a structure", "id32", {4, 17}, {value("1")}, 0, 0, 1},
      {"structure of another class", "id32", {4, 17}, {h.holding(h.pointerClass, tripleBytes)}, 0, 0, 1},
      {"argument code 14", "id32", {4, 14}, {value("1")}, 0, 0, 1},
      {"argument code 18", "id32", {4, 18}, {value("1")}, 0, 0, 1},
      {"argument code 31", "id32", {4, 31}, {value("1")}, 0, 0, 1},
      {"float from a string", "halfOf", {4, 8}, {h.string("x")}, 0, 0, 1},
      {"3-byte LargeInteger", "id32", {4, 4}, {h.bytes(h.heap.largePositiveClass, "\1\2\3")}, 0, 0, 1},
      {"code 19 of an immediate", "addressOf", {4, 19}, {value("5")}, 0, 0, 1},
      {"immutable bytes, code 19", "digits3", {4, 4, 4, 19}, {value("1"), value("1"), immutableBytes}, 0, -93, 3},
      {"immutable bytes, code 12", "addressOf", {4, 12}, {immutableBytes}, 0, -93, 1},
      {"negative status", "id32", {31, 4}, {value("-5")}, 0, -73, (uint32_t)-5},
      {"zero-checked", "id32", {33, 4}, {value("0")}, 0, -37, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oop answer = call(callee(c.function), c.types, c.args, 0, 0, 0, c.flags);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ((int32_t)status.code, c.code);
    EXPECT_EQ(status.value, c.detail);
  }
  // errno-checked: -1 fails with the negated errno.
  EXPECT_EQ(call(callee("failWithErrno"), {32, 4}, {value("2")}), 0u);
  EXPECT_EQ((int32_t)status.code, -37);
  EXPECT_EQ(status.value, (uint32_t)-ENOENT);
  // A function that is no integer.
  std::vector<oop> none;
  // Calls ntCallOut directly because call() would wrap any function value as a SmallInteger. The
  // type string holds just a result code, as there are no arguments.
  EXPECT_EQ(ntCallOut(0, 0, h.string("f"), (const uint8_t *)"\x04", 0, 2, none.data(), 0, 0, &status), 0u);
  EXPECT_EQ((int32_t)status.code, -53);
}

TEST_F(CallOut, RefusedResultCodesNeverCallTheFunction) {
  // Here callee() yields the address of a counter variable rather than a function, so the test can
  // see whether id32 actually ran.
  int *calls = reinterpret_cast<int *>((uintptr_t)callee("calls"));
  ASSERT_NE(calls, nullptr);
  // The count is taken relative to its current value, since other tests also call id32 in the same
  // process.
  int before = *calls;
  for (uint8_t code : {14, 23, 34, 200}) call(callee("id32"), {code, 4}, {value("1")});
  call(callee("id32"), {4, 4}, {value("1")}, 0, 0, 0, 1);
  EXPECT_EQ(*calls, before);
  // An accepted call must move the counter by exactly one, which proves that the unchanged count
  // above was not due to a counter that never moves.
  call(callee("id32"), {4, 4}, {value("1")});
  EXPECT_EQ(*calls, before + 1);
}

TEST_F(CallOut, InterfacePointerIsArgumentOne) {
  // The interface converts by the first argument code; Smalltalk arguments follow.
  oop answer = call(callee("digits3"), {4, 4, 4, 4}, {value("2"), value("3")}, 0, 0, 0, 0, value("1"));
  EXPECT_EQ(h.describe(answer), "123");
  // The code 26 belongs to the second Smalltalk argument, yet the failure reports position 3,
  // because the interface is counted as argument 1.
  EXPECT_EQ(call(callee("digits3"), {4, 4, 4, 26}, {value("2"), value("3")}, 0, 0, 0, 0, value("1")), 0u);
  EXPECT_EQ((int32_t)status.code, 0);
  EXPECT_EQ(status.value, 3u);
}

TEST_F(CallOut, FaultInTheCalleeIsCaught) {
  // Done before the faulting call, on the thread that will make it.
  hostSignalPrepareThread();
  uint32_t function = callee("faultAt");
  // Address 16 is in the unmapped low page, so touching it raises the access violation whose
  // Windows code, 0xC0000005, is expected as the detail.
  oop answer = call(function, {4, 12}, {value("16")});
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ((int32_t)status.code, -69);
  EXPECT_EQ(status.value, 0xC0000005u);
  // The faulting instruction lies in the callee.
  EXPECT_GE(status.value2, function);
  // The 64 bytes are an allowance for the size of the callee; the exact instruction offset depends
  // on how it was compiled.
  EXPECT_LT(status.value2, function + 64);
  // The engine goes on calling afterwards.
  EXPECT_EQ(h.describe(call(callee("id32"), {4, 4}, {value("42")})), "42");
}

TEST_F(CallOut, FaultIsNotCaughtWhenCatchingIsOff) {
  hostSignalPrepareThread();
  uint32_t function = callee("faultAt");
  catchExternalCallErrors = 0;
  // The call runs in a child process that is expected to die, so the test process survives. The
  // empty pattern accepts any error output.
  EXPECT_DEATH(call(function, {4, 12}, {value("16")}), "");
  // The switch is global, so it is turned on again for the tests that follow. EXPECT_DEATH does
  // not leave the test on failure, so this line is still reached.
  catchExternalCallErrors = 1;
}

}  // namespace
