// Translated code run natively against a reference interpreter of the same
// bytecodes: answers and side effects (instance variables, sends) agree.
// Sends go to a test double that both sides call.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "tMethod.h"
#include "nmLookup.h"
#include "vmStack.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"

extern "C" {
uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);
void tranSendStub0();
void tranSendStub1();
void tranSendStub2();
oop tranTestSend(oop receiver, oop selector, oop a0, oop a1, uint32_t n);
}

namespace {

std::vector<std::string> sendLog;

std::string nameOf(oop selector) {
  ObjectHeader *h = headerOf(selector);
  return std::string(reinterpret_cast<const char *>(bytesOf(h)), byteSize(h));
}

}  // namespace

// The test double of every send: "double" twice a SmallInteger, + and -
// of SmallIntegers what fits, a comparison the inline code gives up on
// (other operands) false, anything else (overflow, other operands) nil.
oop tranTestSend(oop receiver, oop selector, oop a0, oop a1, uint32_t n) {
  // (this frame's saved frame pointer is the stub's)
  if (tranSendHook) return tranSendHook(receiver, selector, *static_cast<uint32_t *>(__builtin_frame_address(0)));
  std::string name = nameOf(selector);
  sendLog.push_back(name + "/" + std::to_string(n));
  if (name == "double" && isSmallInteger(receiver)) {
    int64_t v = 2 * (int64_t)smallIntegerValue(receiver);
    if (fitsSmallInteger(v)) return smallIntegerOop((int32_t)v);
  }
  if ((name == "+" || name == "-") && n == 1 && isSmallInteger(receiver) && isSmallInteger(a0)) {
    int64_t v = (int64_t)smallIntegerValue(receiver) + (name == "+" ? 1 : -1) * (int64_t)smallIntegerValue(a0);
    if (fitsSmallInteger(v)) return smallIntegerOop((int32_t)v);
  }
  if (name == "<" || name == ">" || name == "<=" || name == ">=" || name == "=" || name == "~=") return tranHeap.falseObj;
  return tranHeap.nil;
}

namespace {

// The reference interpreter of the bytecodes the corpus uses.
struct Interpreter {
  const MethodInfo &info;
  oop receiver;
  std::vector<oop> temps;
  std::vector<oop> stack;

  oop pop() { oop v = stack.back(); stack.pop_back(); return v; }
  oop boolean(bool b) { return b ? tranHeap.trueObj : tranHeap.falseObj; }
  oop send(oop selector, uint32_t n) {
    oop a1 = n >= 2 ? pop() : 0, a0 = n >= 1 ? pop() : 0;
    oop r = pop();
    return tranTestSend(r, selector, a0 ? a0 : 0, a1, n);
  }
  oop special(uint32_t i) {
    oop arg = stack[stack.size() - 1], rcv = stack[stack.size() - 2];
    if (i == 22 || i == 19) {
      stack.resize(stack.size() - 2);
      return boolean((rcv == arg) == (i == 22));
    }
    if (isSmallInteger(rcv) && isSmallInteger(arg)) {
      int64_t a = smallIntegerValue(rcv), b = smallIntegerValue(arg);
      int64_t v = 0;
      bool isBool = true, result = false;
      switch (i) {
      case 0: v = a + b; isBool = false; break;
      case 1: v = a - b; isBool = false; break;
      case 2: result = a < b; break;
      case 3: result = a > b; break;
      case 4: result = a <= b; break;
      case 5: result = a >= b; break;
      case 6: result = a == b; break;
      case 7: result = a != b; break;
      }
      if (isBool) { stack.resize(stack.size() - 2); return boolean(result); }
      if (fitsSmallInteger(v)) { stack.resize(stack.size() - 2); return smallIntegerOop((int32_t)v); }
    }
    return send(tranHeap.specials[i], 1);
  }

  oop run(oop a0, oop a1) {
    temps.assign(info.numArgs + info.numTemps, tranHeap.nil);
    if (info.numArgs > 0) temps[0] = a0;
    if (info.numArgs > 1) temps[1] = a1;
    const uint8_t *bc = info.bytecodes;
    uint32_t pc = 0;
    oop *ivars = slotsOf(headerOf(receiver));
    for (int steps = 0; steps < 1000000; steps++) {
      uint8_t op = bc[pc++];
      if (op <= 15) stack.push_back(ivars[op]);
      else if (op <= 27) stack.push_back(temps[op - 16]);
      else if (op <= 43) stack.push_back(info.literals[op - 28]);
      else if (op == 68) stack.push_back(receiver);
      else if (op >= 70 && op <= 72) stack.push_back(op == 70 ? tranHeap.nil : op == 71 ? tranHeap.trueObj : tranHeap.falseObj);
      else if (op >= 73 && op <= 75) stack.push_back(smallIntegerOop(op - 73));
      else if (op >= 76 && op <= 83) temps[op - 76] = pop();
      else if (op >= 88 && op <= 95) ivars[op - 88] = pop();
      else if (op == 96) return receiver;
      else if (op == 101) return pop();
      else if (op == 102) pop();
      else if (op == 103) continue;
      else if (op >= 107 && op <= 111) pc += op - 106;
      else if (op >= 112 && op <= 127) stack.push_back(send(info.literals[op - 112], 0));
      else if (op >= 128 && op <= 143) stack.push_back(send(info.literals[op - 128], 1));
      else if (op >= 160 && op <= 191) stack.push_back(special(op - 160));
      else if (op >= 192 && op <= 199) { if (pop() == tranHeap.falseObj) pc += op - 191; }
      else if (op == 200) { stack.push_back(smallIntegerOop(1)); stack.push_back(special(0)); }
      else if (op == 216) stack.push_back(smallIntegerOop(bc[pc++]));
      else if (op == 217) { uint8_t b = bc[pc++]; stack.push_back(slotsOf(headerOf(temps[b >> 4]))[b & 15]); }
      else if (op == 220) { uint8_t b = bc[pc++]; slotsOf(headerOf(temps[b >> 4]))[b & 15] = pop(); }
      else if (op >= 224 && op <= 227) { int32_t off = (op - 228) * 256 + bc[pc]; pc = pc + 1 + off; }
      else if (op == 104) stack.push_back(stack.back());
      else if (op == 105) { pop(); stack.push_back(stack.back()); }
      else if (op == 69) stack.back() = receiver;
      else if (op == 86 || op == 87) stack.back() = temps[op - 86];
      else if (op >= 144 && op <= 151) stack.push_back(send(info.literals[op - 144], 2));
      else if (op == 219) temps[bc[pc++]] = pop();
      else if (op == 209) stack.push_back(temps[bc[pc++]]);
      else if (op == 249) { stack.push_back(smallIntegerOop((int16_t)(bc[pc] << 8 | bc[pc + 1]))); pc += 2; }
      else if (op >= 228 && op <= 231) { uint32_t d = (op - 228) * 256 + bc[pc++]; pc += d; }
      else if (op >= 232 && op <= 235) { uint32_t d = (op - 232) * 256 + bc[pc++]; if (pop() == tranHeap.falseObj) pc += d; }
      else if (op >= 236 && op <= 239) { uint32_t d = (op - 236) * 256 + bc[pc++]; if (pop() == tranHeap.trueObj) pc += d; }
      else ADD_FAILURE() << "interpreter: bytecode " << (int)op;
    }
    ADD_FAILURE() << "interpreter: no return";
    return 0;
  }
};

alignas(16) uint8_t testStack[64 * 1024];

class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    tranHeap.reset();
    // every object counts as new, so stores need no store check
    newSpaceLimit = 0xFFFFFFF0;
    stackLimit = 0;
    void (*stubs[3])() = {tranSendStub0, tranSendStub1, tranSendStub2};
    for (int k = 0; k < 3; k++) sendLinkTableStore[k].stub = (uint32_t)(uintptr_t)stubs[k];
  }
  TranHeap &h = tranHeap;
  // Doubles of a class registered as the Double class.
  oop doubleClass = 0;
  oop newDouble(double d) {
    if (!doubleClass) {
      doubleClass = h.newClass(h.objectClass, FormatIndexable);
      h.registry[SysOopDoubleClass] = doubleClass;
    }
    oop o = h.allocate(doubleClass, 8, false);
    memcpy(bytesOf(headerOf(o)), &d, 8);
    return o;
  }
  static uint64_t bitsOf(oop o) {
    uint64_t bits;
    memcpy(&bits, bytesOf(headerOf(o)), 8);
    return bits;
  }
  // Runs the method of two arguments on a and b with room bytes of eden at eden.
  oop runInEden(uint8_t *eden, uint32_t room, const std::vector<uint8_t> &code, uint32_t numTemps, oop a, oop b) {
    edenStart = edenAllocPtr = (uint32_t)(uintptr_t)eden;
    edenSoftLimit = edenEnd = edenAllocPtr + room;
    uint32_t nm = nmTranslateMethod(h.method(code, 2, numTemps, {}, h.objectClass), 0);
    sendLog.clear();
    if (nm < 5) {
      ADD_FAILURE() << "not translated";
      return h.nil;
    }
    return tranCall(nm + entryNoCheck, newReceiver(), a, b, (uint32_t)(uintptr_t)(testStack + sizeof testStack));
  }
  void expectDouble(oop answer, uint64_t bits, const std::string &where) {
    ASSERT_TRUE(isPointerOop(answer)) << where;
    EXPECT_EQ(headerOf(answer)->klass, doubleClass) << where;
    EXPECT_EQ(bitsOf(answer), bits) << where;
  }
  oop newReceiver() {
    oop r = h.allocate(h.objectClass, 12, true);
    oop *iv = slotsOf(headerOf(r));
    iv[0] = smallIntegerOop(21);
    iv[1] = smallIntegerOop(-5);
    iv[2] = h.nil;
    return r;
  }

  void agree(const char *what, const std::vector<uint8_t> &bytecodes, uint32_t numArgs, uint32_t numTemps,
             const std::vector<oop> &literals, const std::vector<std::pair<oop, oop>> &arguments) {
    oop m = h.method(bytecodes, numArgs, numTemps, literals, h.objectClass);
    uint32_t nm = nmTranslateMethod(m, 0);
    ASSERT_GE(nm, 5u) << what;
    ASSERT_EQ(tState.refusedIndex, -1) << what;
    MethodInfo info;
    ASSERT_TRUE(tCheckMethod(m, &info));
    for (auto &args : arguments) {
      oop nativeReceiver = newReceiver(), interpretedReceiver = newReceiver();
      sendLog.clear();
      oop native = tranCall(nm + entryNoCheck, nativeReceiver, args.first, args.second,
                            (uint32_t)(uintptr_t)(testStack + sizeof testStack));
      std::vector<std::string> nativeSends = sendLog;
      sendLog.clear();
      Interpreter interpreter{info, interpretedReceiver, {}, {}};
      oop expected = interpreter.run(args.first, args.second);
      if (expected == interpretedReceiver) expected = nativeReceiver;
      EXPECT_EQ(native, expected) << what << " with " << (int32_t)args.first << ", " << (int32_t)args.second;
      EXPECT_EQ(nativeSends, sendLog) << what;
      for (int k = 0; k < 3; k++) {
        oop v = slotsOf(headerOf(interpretedReceiver))[k];
        EXPECT_EQ(slotsOf(headerOf(nativeReceiver))[k], v == interpretedReceiver ? nativeReceiver : v) << what << " ivar " << k;
      }
    }
  }
  static oop si(int32_t v) { return smallIntegerOop(v); }
};

TEST_F(Exec, SmallIntegerArithmeticAtItsLimits) {
  const int32_t max = SmallIntegerMax, min = SmallIntegerMin;
  std::vector<std::pair<oop, oop>> pairs = {
    {si(1), si(2)}, {si(max), si(1)}, {si(max), si(0)}, {si(min), si(-1)}, {si(min), si(min)},
    {si(-7), si(7)}, {si(max), si(min)}, {tranHeap.nil, si(1)}, {si(3), tranHeap.nil},
  };
  agree("a + b", {16, 17, 160, 101}, 2, 0, {}, pairs);
  agree("a - b", {16, 17, 161, 101}, 2, 0, {}, pairs);
  agree("a + 1", {16, 200, 101}, 1, 0, {}, pairs);
  agree("a - 1000", {16, 28, 161, 101}, 1, 0, {si(1000)}, pairs);
  agree("a + -536870912", {16, 28, 160, 101}, 1, 0, {si(min)}, pairs);
  agree("comparisons", {16, 17, 162, 16, 17, 163, 16, 17, 164, 16, 17, 165, 16, 17, 166, 16, 17, 167, 101}, 2, 0, {},
        pairs);
  for (int op = 162; op <= 167; op++) agree("comparison answered", {16, 17, (uint8_t)op, 101}, 2, 0, {}, pairs);
  agree("a < 5 answered", {16, 216, 5, 162, 101}, 1, 0, {}, pairs);
  agree("== and ~~", {16, 17, 182, 16, 17, 179, 101}, 2, 0, {}, pairs);
  agree("== answered", {16, 17, 182, 101}, 2, 0, {}, pairs);
  agree("~~ answered", {16, 17, 179, 101}, 2, 0, {}, pairs);
}

// An operation right after + or -, on its result, tests only its other
// operand: on the first one's slow path (overflow, or an operand that is
// no SmallInteger) the second is sent too, whatever the first send answered.
// One right after a comparison's branch tests the temporaries again: the
// comparison's send may have answered anything, and its path sends only it.
TEST_F(Exec, ArithmeticStraightOnASumTestsOnlyItsOtherOperand) {
  const int32_t max = SmallIntegerMax, min = SmallIntegerMin;
  std::vector<std::pair<oop, oop>> pairs = {
    {si(1), si(2)}, {si(max), si(1)}, {si(max), si(0)}, {si(min), si(-1)}, {si(-7), si(7)},
    {si(max), si(min)}, {tranHeap.nil, si(1)}, {si(3), tranHeap.nil}, {si(4), si(-5)},
  };
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    int ands;   // and eax,r: one per test of two operands
  } rows[] = {
    // (b is in esi after the first operation loaded it there)
    {"a + b - b", {16, 17, 160, 17, 161, 101}, 1},
    {"a + b + 1", {16, 17, 160, 200, 101}, 1},
    {"a - b > 5", {16, 17, 161, 216, 5, 163, 101}, 1},
    {"a + b < b, fused", {16, 17, 160, 17, 162, 193, 74, 101, 75, 101}, 1},
    {"a + b <= b, answered", {16, 17, 160, 17, 164, 101}, 1},
    {"a + 1 - b + b", {16, 200, 17, 161, 17, 160, 101}, 1},
    // a < b ifFalse: [^a + 1]. ^0 -- the operation's own tests
    {"a + 1 where a < b failed", {16, 17, 162, 236, 3, 16, 200, 101, 73, 101}, 1},
    {"a - b where a < b failed", {16, 17, 162, 236, 4, 16, 17, 161, 101, 73, 101}, 2},
    {"b + 1 where a < b failed", {16, 17, 162, 236, 3, 17, 200, 101, 73, 101}, 1},
    // a load between: tested as usual
    {"a + b - a", {16, 17, 160, 16, 161, 101}, 2},
    {"(a + b) + (a + b)", {16, 17, 160, 16, 17, 160, 160, 101}, 3},
  };
  for (const Row &r : rows) {
    agree(r.what, r.bytecodes, 2, 0, {}, pairs);
    uint32_t nm = nmTranslateMethod(h.method(r.bytecodes, 2, 0, {}, h.objectClass), 0);
    std::vector<uint8_t> code = codeOf(reinterpret_cast<NMethodHeader *>((uintptr_t)nm));
    int ands = 0;
    size_t at = 0;
    for (uint32_t length : objdumpLengths(code.data(), code.data() + code.size())) {
      if (length == 2 && code[at] == 0x23 && (code[at + 1] & 0xF8) == 0xC0) ands++;
      at += length;
    }
    EXPECT_EQ(r.ands, ands) << r.what << ": " << hexString(code);
  }
}

TEST_F(Exec, BranchesTemporariesAndLoops) {
  std::vector<std::pair<oop, oop>> pairs = {{si(3), si(9)}, {si(9), si(3)}, {si(-4), si(-4)}, {si(0), si(1)}};
  agree("t := a + 1. ^t + t", {16, 200, 77, 17, 17, 160, 101}, 1, 1, {}, pairs);
  // t lives only in a register when t + 1 is worked out in it; the t below still is the old one
  agree("t := a. ^t + (t := t + 1) then t", {16, 77, 209, 1, 17, 200, 77, 17, 160, 101}, 1, 1, {}, pairs);
  agree("max", {16, 17, 163, 193, 16, 101, 17, 101}, 2, 0, {}, pairs);
  agree("== then jump", {16, 17, 182, 193, 71, 101, 72, 101}, 2, 0, {}, pairs);
  agree("jump if true", {16, 17, 162, 236, 2, 16, 101, 17, 101}, 2, 0, {}, pairs);
  agree("value of a conditional, then + 1", {16, 17, 163, 193, 16, 107, 17, 200, 101}, 2, 0, {}, pairs);
  agree("value of a conditional kept below an operand", {16, 16, 17, 162, 193, 16, 107, 17, 160, 101}, 2, 0, {}, pairs);
  // a jump to a pushed boolean and a conditional jump on it: threaded past them
  std::vector<std::pair<oop, oop>> booleans = {{h.trueObj, si(1)}, {h.falseObj, si(1)}};
  std::vector<std::pair<oop, oop>> booleanPairs = {
    {h.trueObj, h.trueObj}, {h.trueObj, h.falseObj}, {h.falseObj, h.trueObj}, {h.falseObj, h.falseObj}};
  // c1 ifTrue: [c2 ifTrue: [1] ifFalse: [2]] ifFalse: [0]
  agree("nested value-producing conditionals", {16, 197, 17, 193, 74, 107, 75, 107, 73, 101}, 2, 0, {}, booleanPairs);
  // c ifTrue: [self double] ifFalse: [nil]
  agree("a send's result at a join", {16, 194, 68, 112, 107, 70, 101}, 1, 0, {h.symbol("double")}, booleans);
  for (uint8_t boolean : {71, 72}) {
    agree("threaded to jump-if-false", {16, 194, 17, 102, 108, 17, 102, boolean, 193, 74, 101, 75, 101}, 2, 0, {}, booleans);
    agree("threaded to jump-if-true", {16, 194, 17, 102, 108, 17, 102, boolean, 236, 2, 74, 101, 75, 101}, 2, 0, {},
          booleans);
  }
  std::vector<std::pair<oop, oop>> counts = {{si(0), 0}, {si(1), 0}, {si(10), 0}, {si(100), 0}};
  // the sum of the i in 1..n above 5: a branch inside the loop
  agree("loop with a branch inside",
        {73, 77, 74, 78, 103, 18, 16, 164, 232, 14, 18, 216, 5, 163, 195, 17, 18, 160, 77, 18, 200, 78, 227, 236, 17, 101},
        1, 2, {}, counts);
  agree("sum 1..n", {73, 77, 74, 78, 103, 18, 16, 164, 232, 9, 17, 18, 160, 77, 18, 200, 78, 227, 241, 17, 101}, 1, 2, {},
        counts);
  agree("nested loops",
        {73, 77, 74, 78, 103, 18, 16, 164, 232, 21, 74, 79, 103, 19, 18, 164, 232, 8, 17, 200, 77, 19, 200, 79, 227, 242,
         18, 200, 78, 227, 229, 17, 101},
        1, 3, {}, counts);
}

// Random programs made of expressions, value-producing conditionals,
// statements and counted loops over two arguments, two temporaries, the
// receiver's instance variables and sends of "double".
struct ProgramGenerator {
  std::mt19937 random;
  int loops = 0;
  uint32_t pick(uint32_t n) { return (uint32_t)(random() % n); }

  static void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &code) { to.insert(to.end(), code.begin(), code.end()); }
  static std::vector<uint8_t> forwardJump(uint32_t d, int kind) {   // kind 0 always, 1 if false, 2 if true
    if (kind == 0 && d >= 1 && d <= 5) return {(uint8_t)(106 + d)};
    if (kind == 1 && d >= 1 && d <= 8) return {(uint8_t)(191 + d)};
    return {(uint8_t)((kind == 0 ? 228 : kind == 1 ? 232 : 236) + d / 256), (uint8_t)(d % 256)};
  }
  static std::vector<uint8_t> backJump(int32_t offset) {   // from the next instruction
    int32_t q = (offset - 255) / 256;
    return {(uint8_t)(228 + q), (uint8_t)(offset - 256 * q)};
  }

  std::vector<uint8_t> expression(int depth) {
    uint32_t choice = depth > 3 ? pick(6) : pick(13);
    switch (choice) {
    case 0: return {(uint8_t)pick(3)};                       // instance variable
    case 1: return {(uint8_t)(16 + pick(4))};                // argument or temporary
    case 2: return {(uint8_t)(70 + pick(6))};                // nil true false 0 1 2
    case 3: return {216, (uint8_t)pick(256)};
    case 4: { uint16_t v = (uint16_t)(pick(2) ? 0x7FFF - pick(4) : 0x8000 + pick(4)); return {249, (uint8_t)(v >> 8), (uint8_t)v}; }
    case 5: return {68};
    case 6: case 7: {
      static const uint8_t specials[] = {160, 161, 162, 163, 164, 165, 166, 167, 179, 182};
      auto code = expression(depth + 1);
      if (pick(4) == 0) code.push_back(200);
      else { append(code, expression(depth + 1)); code.push_back(specials[pick(10)]); }
      return code;
    }
    case 8: { auto code = expression(depth + 1); code.push_back(112); return code; }   // double
    case 9: case 10: {                                                               // c ifTrue: [a] ifFalse: [b]
      auto code = condition(depth + 1), a = expression(depth + 1), b = expression(depth + 1);
      auto over = forwardJump((uint32_t)b.size(), 0);
      append(code, forwardJump((uint32_t)(a.size() + over.size()), pick(2) ? 1 : 2));
      append(code, a);
      append(code, over);
      append(code, b);
      return code;
    }
    case 11: {   // a two-argument send, or a top replaced
      auto code = expression(depth + 1);
      append(code, expression(depth + 1));
      if (pick(2)) { append(code, expression(depth + 1)); code.push_back(145); }
      else code.insert(code.end(), {105, 102, (uint8_t)(pick(2) ? 69 : 86 + pick(2))});
      return code;
    }
    default: { auto code = expression(depth + 1); code.insert(code.end(), {104, 102}); return code; }
    }
  }
  std::vector<uint8_t> condition(int depth) {
    if (pick(6) == 0) return {(uint8_t)(71 + pick(2))};
    if (depth < 4 && pick(4) == 0) {   // c1 and: [c2], c1 or: [c2]
      auto code = condition(depth + 1), second = condition(depth + 1);
      bool isAnd = pick(2);
      std::vector<uint8_t> otherwise = {(uint8_t)(isAnd ? 72 : 71)};
      auto over = forwardJump(1, 0);
      append(second, over);
      append(code, forwardJump((uint32_t)second.size(), isAnd ? 1 : 2));
      append(code, second);
      append(code, otherwise);
      return code;
    }
    static const uint8_t comparisons[] = {162, 163, 164, 165, 166, 167, 179, 182};
    auto code = expression(depth + 1);
    append(code, expression(depth + 1));
    code.push_back(comparisons[pick(8)]);
    return code;
  }
  std::vector<uint8_t> statement(int depth) {
    std::vector<uint8_t> code;
    switch (depth > 2 ? pick(3) : pick(6)) {
    case 0: code = expression(depth); code.push_back((uint8_t)(76 + pick(4))); return code;
    case 1: code = expression(depth); code.push_back((uint8_t)(88 + pick(3))); return code;
    case 2: code = expression(depth); code.push_back(102); return code;
    case 3: {   // c ifTrue: [statements]
      code = condition(depth);
      auto body = statements(depth + 1);
      append(code, forwardJump((uint32_t)body.size(), 1));
      append(code, body);
      return code;
    }
    default: {   // counter := 0. [counter < k] whileTrue: [statements. counter := counter + 1]
      if (loops == 2) return statement(3);
      uint8_t counter = (uint8_t)(4 + loops++);
      code = {73, 219, counter, 103};
      std::vector<uint8_t> test = {209, counter, 216, (uint8_t)(1 + pick(5)), 162};
      auto body = statements(depth + 1);
      append(body, {209, counter, 200, 219, counter});
      auto back = backJump(-(int32_t)(1 + test.size() + 2 + body.size() + 2));   // to the loop head
      append(test, {232, (uint8_t)(body.size() + back.size())});
      append(code, test);
      append(code, body);
      append(code, back);
      loops--;
      return code;
    }
    }
  }
  std::vector<uint8_t> statements(int depth) {
    std::vector<uint8_t> code;
    for (uint32_t k = 1 + pick(3); k > 0; k--) append(code, statement(depth));
    return code;
  }
  std::vector<uint8_t> method() {
    auto code = statements(0);
    append(code, expression(0));
    code.push_back(101);
    return code;
  }
};

// PROGRAM_SEED chooses another corpus.
TEST_F(Exec, RandomProgramsAgree) {
  ProgramGenerator generator{std::mt19937(getenv("PROGRAM_SEED") ? atoi(getenv("PROGRAM_SEED")) : 2024)};
  const int32_t max = SmallIntegerMax;
  oop dbl = 0, pair = 0;
  std::vector<std::pair<oop, oop>> arguments;
  for (int i = 0; i < 2000; i++) {
    if (i % 200 == 0) {   // a fresh heap and code cache
      SetUp();
      dbl = h.symbol("double");
      pair = h.symbol("pair:with:");
      arguments = {{si(3), si(-4)}, {si(max), si(1)}, {h.nil, si(0)}};
    }
    std::vector<uint8_t> bytecodes = generator.method();
    if (bytecodes.size() > 900) continue;
    std::string what = "program " + std::to_string(i);
    agree(what.c_str(), bytecodes, 2, 4, {dbl, pair}, arguments);
    if (HasFailure()) {
      std::string text;
      for (uint8_t b : bytecodes) text += std::to_string(b) + " ";
      FAIL() << what << ": " << text;
    }
  }
}

TEST_F(Exec, IndirectionVectors) {
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
  } rows[] = {
    {"sum of two elements", {217, 0x00, 217, 0x01, 160, 101}},
    {"copy an element, then read another", {217, 0x00, 220, 0x01, 217, 0x02, 101}},
    {"store, then read back", {217, 0x00, 200, 220, 0x01, 217, 0x01, 217, 0x00, 161, 101}},
    // v2 := 0. [v2 < v0] whileTrue: [v1 := v1 + v2. v2 := v2 + 1]. ^v1
    {"loop over vector elements",
     {73, 220, 0x02, 103, 217, 0x02, 217, 0x00, 162, 232, 14, 217, 0x01, 217, 0x02, 160, 220, 0x01, 217, 0x02, 200, 220,
      0x02, 227, 234, 217, 0x01, 101}},
  };
  for (const Row &r : rows) {
    oop m = h.method(r.bytecodes, 1, 0, {}, h.objectClass);
    uint32_t nm = nmTranslateMethod(m, 0);
    ASSERT_GE(nm, 5u) << r.what;
    ASSERT_EQ(tState.refusedIndex, -1) << r.what;
    MethodInfo info;
    ASSERT_TRUE(tCheckMethod(m, &info));
    for (int32_t n : {0, 1, 7, SmallIntegerMax}) {
      if (n == SmallIntegerMax && r.bytecodes.size() > 20) continue;   // the loop would not end in time
      oop nativeVector = h.newArray({si(n), si(5), si(0)}), interpretedVector = h.newArray({si(n), si(5), si(0)});
      oop native = tranCall(nm + entryNoCheck, newReceiver(), nativeVector, 0, (uint32_t)(uintptr_t)(testStack + sizeof testStack));
      Interpreter interpreter{info, newReceiver(), {}, {}};
      EXPECT_EQ(native, interpreter.run(interpretedVector, 0)) << r.what << " " << n;
      for (int k = 0; k < 3; k++)
        EXPECT_EQ(slotsOf(headerOf(nativeVector))[k], slotsOf(headerOf(interpretedVector))[k]) << r.what << " " << k;
    }
  }
}

TEST_F(Exec, InstanceVariablesAndSends) {
  oop dbl = h.symbol("double");
  std::vector<std::pair<oop, oop>> pairs = {{si(1), 0}, {si(SmallIntegerMax), 0}, {h.nil, 0}};
  agree("ivars and a send", {0, 112, 88, 1, 16, 160, 89, 0, 1, 182, 101}, 1, 0, {dbl}, pairs);
  agree("send to an argument", {16, 112, 101}, 1, 0, {dbl}, pairs);
  agree("store a constant, return self", {75, 90, 70, 89, 96}, 0, 0, {}, {{0, 0}});
  // iv0 := true. iv0 ifFalse: [^iv1]. a < b ifFalse: [^iv1]. ^2 -- the join reads iv1 through
  // self's body pointer, which the first branch brings in edx: so must the comparison's send
  agree("a comparison's send to a join that expects self's body pointer",
        {71, 88, 0, 232, 7, 16, 17, 162, 232, 2, 75, 101, 1, 101}, 2, 0, {},
        {{si(1), si(2)}, {si(2), si(1)}, {h.nil, si(0)}});
}

}  // namespace

// Doubles at the send sites of + and *: a Double receiver and argument go
// into a new Double in line, which fits when eden has exactly its 20 bytes
// left; with a word less the site sends (where the primitive's handler
// would scavenge) and eden is left as it was.
TEST_F(Exec, DoubleSitesAllocateUpToTheEdenLimit) {
  alignas(8) static uint8_t eden[256];
  oop a = newDouble(1.5), b = newDouble(2.25);
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    const char *send;
    uint64_t bits;   // of the answer, from Python's struct.pack('<d', ...)
  } rows[] = {
    {"a + b", {16, 17, 160, 101}, "+/1", 0x400E000000000000},
    {"a * b", {16, 17, 168, 101}, "*/1", 0x400B000000000000},
  };
  for (const Row &r : rows) {
    for (uint32_t room : {20u, 16u}) {
      oop answer = runInEden(eden, room, r.bytecodes, 0, a, b);
      std::string where = std::string(r.what) + " with " + std::to_string(room) + " bytes of eden";
      if (room == 20) {
        expectDouble(answer, r.bits, where);
        EXPECT_EQ(edenAllocPtr, edenSoftLimit) << where;
        EXPECT_TRUE(sendLog.empty()) << where;
      } else {
        EXPECT_EQ(answer, h.nil) << where;
        EXPECT_EQ(edenAllocPtr, (uint32_t)(uintptr_t)eden) << where;
        EXPECT_EQ(sendLog, std::vector<std::string>{r.send}) << where;
      }
    }
  }
  edenStart = edenAllocPtr = edenSoftLimit = edenEnd = 0;
}

// A Double that goes straight into the next operation takes no room in
// eden: a * b + a fits in the 20 bytes of its answer.  Its product site
// only checks that the 20 bytes are there, so that the next site can still
// make the object when it sends (= nil: the test stub answers false); with
// less room the first site sends, and so does the next, finding no Double.
// A site with a Double waiting below its operands checks room for both.
TEST_F(Exec, DoubleChainsAllocateOnlyWhatLeavesThem) {
  alignas(8) static uint8_t eden[256];
  oop a = newDouble(1.5), b = newDouble(2.25);
  // Python's struct.pack('<d', ...) of 1.5 * 2.25, of it + 1.5 and of its square
  const uint64_t product = 0x400B000000000000, sum = 0x4013800000000000, square = 0x4026C80000000000;
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    uint32_t room, used;
    std::vector<std::string> sends;
    uint64_t answer;   // the bits of the Double answered; 0: the send's nil or false
    uint64_t first;    // the bits of the first object in eden, 0 none
  } rows[] = {
    {"a * b + a", {16, 17, 168, 16, 160, 101}, 20, 20, {}, sum, sum},
    {"a * b + a", {16, 17, 168, 16, 160, 101}, 16, 0, {"*/1", "+/1"}, 0, 0},
    {"a * b = nil", {16, 17, 168, 70, 166, 101}, 20, 20, {"=/1"}, 0, product},
    {"a * b = nil", {16, 17, 168, 70, 166, 101}, 16, 0, {"*/1", "=/1"}, 0, 0},
    // both products wait unmade: only the answer is made
    {"(a * b) * (a * b)", {16, 17, 168, 16, 17, 168, 168, 101}, 40, 20, {}, square, square},
    // the second product's site needs room for both: its send makes the first (stub answer nil)
    {"(a * b) * (a * b)", {16, 17, 168, 16, 17, 168, 168, 101}, 36, 20, {"*/1", "*/1"}, 0, product},
    {"(a * b) * (a * b)", {16, 17, 168, 16, 17, 168, 168, 101}, 16, 0, {"*/1", "*/1", "*/1"}, 0, 0},
    // each result taken straight by the next operation: the first site's
    // check covers the second's, and where the first sends the others send
    // too, on what it answered (Python: 0x4025F00000000000 is 10.96875,
    // 0xBFF2000000000000 is -1.125)
    {"(a * b + a) * b", {16, 17, 168, 16, 160, 17, 168, 101}, 20, 20, {}, 0x4025F00000000000, 0x4025F00000000000},
    {"(a * b + a) * b", {16, 17, 168, 16, 160, 17, 168, 101}, 16, 0, {"*/1", "+/1", "*/1"}, 0, 0},
    {"b - (a * b)", {17, 16, 17, 168, 161, 101}, 20, 20, {}, 0xBFF2000000000000, 0xBFF2000000000000},
    {"b - (a * b)", {17, 16, 17, 168, 161, 101}, 16, 0, {"*/1", "-/1"}, 0, 0},
  };
  for (const Row &r : rows) {
    oop answer = runInEden(eden, r.room, r.bytecodes, 0, a, b);
    std::string where = std::string(r.what) + " with " + std::to_string(r.room) + " bytes of eden";
    EXPECT_EQ(edenAllocPtr - edenStart, r.used) << where;
    EXPECT_EQ(sendLog, r.sends) << where;
    if (r.first) {
      EXPECT_EQ(headerOf(edenStart)->klass, doubleClass) << where;
      EXPECT_EQ(bitsOf(edenStart), r.first) << where;
    }
    if (!r.answer) {
      EXPECT_TRUE(answer == h.nil || answer == h.falseObj) << where;
      continue;
    }
    expectDouble(answer, r.answer, where);
  }
  edenStart = edenAllocPtr = edenSoftLimit = edenEnd = 0;
}

// x := a. k := 0. [k < n] whileTrue: [x := x * b. k := k + 1]. ^x: the
// loop keeps x's Double in a register with 0 in its home, and only the
// exit makes its object, so any number of passes takes the 20 bytes of
// the answer; with less room the first product sends (the stub answers
// nil) and so does each pass after it, making nothing.
TEST_F(Exec, ALoopsDoubleTemporaryIsMadeOnlyWhereItLeaves) {
  alignas(8) static uint8_t eden[256];
  oop a = newDouble(1.5), b = newDouble(2.0);
  struct Row {
    uint8_t passes;
    uint32_t room, used;
    std::vector<std::string> sends;
    uint64_t answer;   // Python's struct.pack('<d', 1.5 * 2.0 ** passes); 0: nil
  } rows[] = {
    {3, 20, 20, {}, 0x4028000000000000},
    {1, 20, 20, {}, 0x4008000000000000},
    {0, 0, 0, {}, 0x3FF8000000000000},
    {3, 16, 0, {"*/1", "*/1", "*/1"}, 0},
  };
  for (const Row &r : rows) {
    // temporaries: a b x k; 103 is the loop head, 232 9 the exit, 227 240 the back jump
    std::vector<uint8_t> code = {16, 78, 73, 79, 103, 19, 216, r.passes, 162, 232, 9,
                                 18, 17, 168, 78, 19, 200, 79, 227, 240, 18, 101};
    oop answer = runInEden(eden, r.room, code, 2, a, b);
    std::string where = std::to_string(r.passes) + " passes with " + std::to_string(r.room) + " bytes of eden";
    EXPECT_EQ(edenAllocPtr - edenStart, r.used) << where;
    EXPECT_EQ(sendLog, r.sends) << where;
    if (!r.answer) {
      EXPECT_EQ(answer, h.nil) << where;
      continue;
    }
    expectDouble(answer, r.answer, where);
  }
  edenStart = edenAllocPtr = edenSoftLimit = edenEnd = 0;
}

// A constant operand of a Double site that is no Double: an immediate
// (a Character) is tested for its tag, a pointer (nil, true) only for its
// class, and either way the site sends.
TEST_F(Exec, DoubleSitesWithConstantsOfOtherKinds) {
  oop a = newDouble(1.5);
  std::vector<std::pair<oop, oop>> pairs = {{a, a}, {h.nil, a}, {a, h.nil}};
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
  } rows[] = {
    {"a * c", {16, 28, 168, 101}}, {"a + c", {16, 28, 160, 101}},   {"a < c", {16, 28, 162, 101}},
    {"c * a", {28, 16, 168, 101}}, {"c - a", {28, 16, 161, 101}},   {"c >= a", {28, 16, 165, 101}},
    {"a * b + c", {16, 17, 168, 28, 160, 101}},
  };
  for (oop c : {characterOop('a'), h.nil, h.trueObj})
    for (const Row &r : rows) agree(r.what, r.bytecodes, 2, 0, {c}, pairs);
}
