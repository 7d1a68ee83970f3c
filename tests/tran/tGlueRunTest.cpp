// Translated methods run natively and linked through the real glue and the
// engine's send routines: sends of three and more arguments (receiver in
// ebx, the last two arguments in esi and edi, the others pushed), super
// sends, doesNotUnderstand: of pushed arguments, sends in a block of copied
// values, and the engine's Array and block routines, which take their values
// off the stack.  A primitive probe sent after each of them records how deep
// the caller's machine stack is, so a word popped twice or left behind shows.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "tranHeap.h"
#include "tTranslate.h"
#include "tState.h"
#include "tPrim.h"
#include "nmLookup.h"
#include "glue.h"
#include "vmStack.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"

extern "C" uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);

namespace {

alignas(16) uint8_t runStack[64 * 1024];
alignas(16) uint8_t hostStack[256 * 1024];
alignas(16) uint8_t edenSpace[256 * 1024];
StackPage registerBlock;
std::vector<uint32_t> probeDepths;

const uint32_t ProbePrimitive = 100;

// The caller's machine stack at the probe's send: its frame pointer less the
// address of the send's return address.
oop probeHandler(oop receiver) {
  probeDepths.push_back(currentStack->fp - currentStack->sp);
  return receiver;
}

uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
oop si(int32_t v) { return smallIntegerOop(v); }
oop slot(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }

class GlueRun : public ::testing::Test {
 protected:
  TranHeap &h = tranHeap;
  oop k, sub, messageClass, closureClass, dnuSelector, blockMethod;
  oop self, other;

  void SetUp() override {
    h.reset();
    symbols.clear();
    // every object counts as new: no store checks, and no site is bound
    newSpaceLimit = 0xFFFFFFF0;
    stackLimit = 0;
    edenAllocPtr = addr(edenSpace);
    edenSoftLimit = edenEnd = addr(edenSpace + sizeof edenSpace);
    currentStack = &registerBlock;
    glueCStackAnchor[0] = addr(hostStack + sizeof hostStack);
    glueCStackAnchor[1] = 0;
    savedImmediateClasses[0] = immediateClassTable[1];
    savedImmediateClasses[1] = immediateClassTable[3];
    immediateClassTable[1] = h.characterClass;
    immediateClassTable[3] = h.smallIntegerClass;
    tPrimDefine(ProbePrimitive, (const void *)probeHandler, 0);
    k = h.newClass(h.objectClass, FormatPointers | 4);
    sub = h.newClass(k, FormatPointers | 4);
    messageClass = h.newClass(h.objectClass, FormatPointers | 3);
    closureClass = h.newClass(h.objectClass, FormatPointers | 3);
    dnuSelector = h.symbol("doesNotUnderstand:");
    h.registry[SysOopMessageClass] = messageClass;
    h.registry[SysOopBlockClosureClass] = closureClass;
    h.registry[SysOopDoesNotUnderstandSelector] = dnuSelector;
    blockMethod = h.method({70, 101}, 0, 0, {}, k, true);
    // K: a:, a:b:c: and a:b:c:d: keep their arguments in the receiver's
    // fields and answer it; length answers 42; probe is the primitive.  Sub's
    // a: and a:b:c: answer nil, so a super send that reached them shows.  Any
    // object answers the Message it did not understand.
    h.setDictionary(k, {
      {sym("a:"), h.method({16, 88, 96}, 1, 0, {}, k)},
      {sym("a:b:c:"), h.method({16, 88, 17, 89, 18, 90, 96}, 3, 0, {}, k)},
      {sym("a:b:c:d:"), h.method({16, 88, 17, 89, 18, 90, 19, 91, 96}, 4, 0, {}, k)},
      {sym("length"), h.method({216, 42, 101}, 0, 0, {}, k)},
      {sym("probe"), h.method({254, 0, ProbePrimitive, 102, 70, 101}, 0, 0, {}, k)},
    });
    h.setDictionary(sub, {{sym("a:"), h.method({70, 101}, 1, 0, {}, sub)}, {sym("a:b:c:"), h.method({70, 101}, 3, 0, {}, sub)}});
    h.setDictionary(h.objectClass, {{dnuSelector, h.method({16, 101}, 1, 0, {}, h.objectClass)}});
    self = newInstance(k);
    other = newInstance(k);
  }
  void TearDown() override {
    currentStack = nullptr;
    edenAllocPtr = edenSoftLimit = edenEnd = 0;
    immediateClassTable[1] = savedImmediateClasses[0];
    immediateClassTable[3] = savedImmediateClasses[1];
  }
  oop savedImmediateClasses[2];

  oop sym(const std::string &name) {
    for (auto &s : symbols)
      if (s.first == name) return s.second;
    symbols.push_back({name, h.symbol(name)});
    return symbols.back().second;
  }
  std::vector<std::pair<std::string, oop>> symbols;

  oop newInstance(oop klass) { return h.allocate(klass, 16, true); }

  // Objects as text: self, other, the block method, Sub, symbols,
  // SmallIntegers, nil, Arrays {...}, Messages and closures.
  std::string describe(oop o, int depth = 0) {
    if (o == self) return "self";
    if (o == other) return "other";
    if (o == h.nil) return "nil";
    if (o == blockMethod) return "blockMethod";
    if (o == sub) return "Sub";
    if (isSmallInteger(o)) return std::to_string(smallIntegerValue(o));
    if (!isPointerOop(o) || depth > 3) return "?";
    ObjectHeader *header = headerOf(o);
    auto elements = [&](oop array) {
      std::string text = "{";
      for (uint32_t i = 0; i < slotCount(headerOf(array)); i++) text += (i ? " " : "") + describe(slot(array, i), depth + 1);
      return text + "}";
    };
    if (header->klass == h.symbolClass) return std::string(reinterpret_cast<const char *>(bytesOf(header)), byteSize(header));
    if (header->klass == h.arrayClass) return elements(o);
    if (header->klass == messageClass)
      return "Message " + describe(slot(o, 0), depth + 1) + " " + describe(slot(o, 1), depth + 1) + " " +
             describe(slot(o, 2), depth + 1);
    if (header->klass == closureClass)
      return "Closure " + describe(slot(o, 0), depth + 1) + " " + describe(slot(o, 1), depth + 1) + " " +
             describe(slot(o, 2), depth + 1);
    return "?";
  }
  std::string fields(oop o) {
    std::string text;
    for (uint32_t i = 0; i < 4; i++) text += (i ? " " : "") + describe(slot(o, i));
    return text;
  }
};

// Each row is a method of K (or Sub, or a block whose receiver holds its
// copied values), run on self with other as its argument (none for the
// super sends and the block).  Depths are bytes from ebp: the three frame
// words, the register arguments, the operand entries on the machine stack
// below the probe's receiver, and the return address.
TEST_F(GlueRun, SendsAndRoutinesLeaveTheStackAsTheyFoundIt) {
  oop a = sym("a:"), abc = sym("a:b:c:"), abcd = sym("a:b:c:d:"), length = sym("length"), probe = sym("probe");
  oop xyz = sym("x:y:z:"), wxyz = sym("w:x:y:z:");
  enum Kind { Method, SuperMethod, Block };
  struct Row {
    const char *what;
    Kind kind;
    std::vector<uint8_t> bytecodes;
    std::vector<oop> literals;
    std::string answer, selfFields, otherFields;
    std::vector<uint32_t> depths;
  } rows[] = {
    {"other a: 1 b: 2 c: 3", Method, {16, 216, 1, 216, 2, 216, 3, 241, 0x60, 68, 113, 102, 101}, {abc, probe},
     "other", "nil nil nil nil", "1 2 3 nil", {24}},
    {"self a: 1 b: 2 c: other length", Method, {68, 216, 1, 216, 2, 16, 114, 241, 0x60, 68, 113, 102, 101},
     {abc, probe, length}, "self", "1 2 42 nil", "nil nil nil nil", {24}},
    {"a value below: other a: 1 b: 2 c: self length", Method,
     {68, 16, 216, 1, 216, 2, 68, 114, 241, 0x60, 68, 113, 102, 102, 101}, {abc, probe, length}, "self",
     "nil nil nil nil", "1 2 42 nil", {28}},
    {"four arguments, the count in ecx: other a: 1 b: 2 c: 3 d: self length", Method,
     {16, 216, 1, 216, 2, 216, 3, 68, 114, 241, 0x80, 68, 113, 102, 101}, {abcd, probe, length}, "other",
     "nil nil nil nil", "1 2 3 42", {24}},
    {"super a: 1 b: 2 c: 3", SuperMethod, {29, 68, 216, 1, 216, 2, 216, 3, 242, 0x60, 68, 114, 102, 101},
     {abc, sub, probe}, "self", "1 2 3 nil", "nil nil nil nil", {20}},
    {"super a: 1 b: 2 c: 3 d: 4", SuperMethod, {29, 68, 216, 1, 216, 2, 216, 3, 216, 4, 242, 0x80, 68, 114, 102, 101},
     {abcd, sub, probe}, "self", "1 2 3 4", "nil nil nil nil", {20}},
    // a send for an argument pushes the class literal with what lies below it
    {"super a: self length", SuperMethod, {29, 68, 68, 115, 242, 0x20, 68, 114, 102, 101}, {a, sub, probe, length},
     "self", "42 nil nil nil", "nil nil nil nil", {20}},
    {"super a: 1 b: 2 c: self length", SuperMethod, {29, 68, 216, 1, 216, 2, 68, 115, 242, 0x60, 68, 114, 102, 101},
     {abc, sub, probe, length}, "self", "1 2 42 nil", "nil nil nil nil", {20}},
    {"super a: 1 b: 2 c: 3 d: self length", SuperMethod,
     {29, 68, 216, 1, 216, 2, 216, 3, 68, 115, 242, 0x80, 68, 114, 102, 101}, {abcd, sub, probe, length}, "self",
     "1 2 3 42", "nil nil nil nil", {20}},
    {"super x: 1 y: 2 z: self length, not understood", SuperMethod,
     {29, 68, 216, 1, 216, 2, 68, 115, 242, 0x60, 68, 114, 102, 101}, {xyz, sub, probe, length},
     "Message x:y:z: {1 2 42} Sub", "nil nil nil nil", "nil nil nil nil", {20}},
    {"block: c0 a: c1 b: c2 c: c3 over four copied values", Block, {203, 4, 241, 0x60, 68, 113, 102, 101},
     {abc, probe}, "other", "nil nil {other 1 2 3} nil", "1 2 3 nil", {20}},
    {"doesNotUnderstand: of three arguments", Method, {16, 216, 1, 216, 2, 216, 3, 241, 0x60, 68, 113, 102, 101},
     {xyz, probe}, "Message x:y:z: {1 2 3} nil", "nil nil nil nil", "nil nil nil nil", {24}},
    {"doesNotUnderstand: of four arguments", Method,
     {16, 216, 1, 216, 2, 216, 3, 216, 4, 241, 0x80, 68, 113, 102, 101}, {wxyz, probe},
     "Message w:x:y:z: {1 2 3 4} nil", "nil nil nil nil", "nil nil nil nil", {24}},
    {"{other. self}, then a pushed receiver", Method, {16, 68, 213, 1, 68, 112, 102, 101}, {probe}, "{other self}",
     "nil nil nil nil", "nil nil nil nil", {24}},
    {"self below {other. self}", Method, {68, 16, 68, 213, 1, 68, 112, 102, 101}, {probe}, "{other self}",
     "nil nil nil nil", "nil nil nil nil", {28}},
    {"copying block of other and self, then a pushed receiver", Method, {16, 68, 250, 0, 2, 68, 113, 102, 101},
     {blockMethod, probe}, "Closure blockMethod nil {other self}", "nil nil nil nil", "nil nil nil nil", {24}},
    {"copying block of one value", Method, {16, 250, 0, 1, 68, 113, 102, 101}, {blockMethod, probe},
     "Closure blockMethod nil other", "nil nil nil nil", "nil nil nil nil", {24}},
    {"new Array of 3 slots over other", Method, {16, 212, 2, 68, 112, 102, 101}, {probe}, "{nil nil nil}",
     "nil nil nil nil", "nil nil nil nil", {28}},
  };
  for (const Row &r : rows) {
    self = newInstance(k);
    other = newInstance(k);
    uint32_t entryOffset = entryNoCheck;
    oop m;
    if (r.kind == Block) {
      // the receiver stands for the closure: its third field holds the copied values
      slotsOf(headerOf(self))[2] = h.newArray({other, si(1), si(2), si(3)});
      m = h.method(r.bytecodes, 0, 0, r.literals, k, true);
      entryOffset = blockEntry;
    } else if (r.kind == SuperMethod) {
      headerOf(self)->klass = sub;
      m = h.method(r.bytecodes, 0, 0, r.literals, sub);
    } else {
      m = h.method(r.bytecodes, 1, 0, r.literals, k);
    }
    uint32_t nm = nmTranslateMethod(m, 0);
    ASSERT_GE(nm, 5u) << r.what;
    ASSERT_EQ(tState.refusedIndex, -1) << r.what;
    probeDepths.clear();
    oop answer = tranCall(nm + entryOffset, self, other, 0, addr(runStack + sizeof runStack));
    EXPECT_EQ(describe(answer), r.answer) << r.what;
    EXPECT_EQ(fields(self), r.selfFields) << r.what;
    EXPECT_EQ(fields(other), r.otherFields) << r.what;
    EXPECT_EQ(probeDepths, r.depths) << r.what;
  }
}

}  // namespace
