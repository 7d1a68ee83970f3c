// The register cache of temporaries: in a send-free loop each temporary is
// read from its frame home at most once per iteration, and code that uses
// the cache computes what the bytecodes say (the random programs of
// tExecTest.cpp run with it too).
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "tEmit.h"
#include "nmMap.h"
#include "vmStack.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"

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

// The instructions of an nMethod's code (boundaries from objdump) that are
// exactly these bytes.
int countInstructions(const NMethodHeader *nm, const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> code = codeOf(nm);
  int n = 0;
  size_t at = 0;
  for (uint32_t length : objdumpLengths(code.data(), code.data() + code.size())) {
    if (length == bytes.size() && std::equal(bytes.begin(), bytes.end(), code.begin() + at)) n++;
    at += length;
  }
  return n;
}

// v := Array new: 3 (made here, so never checked). v at: 3 put: c.
// c ifTrue: [x := v at: 1] ifFalse: [x := ...]. ^v at: 3 -- ecx keeps v's
// body past the join only when both branches bring it; a path that does
// not makes the join load it again.
TEST(RegisterCache, AVectorsBodyPointerStaysAcrossAJoinEveryPathBringsIt) {
  tranHeap.reset();
  TranHeap &h = tranHeap;
  stackLimit = 0;
  // the vector is made in line in this eden, and counts as new (no store check)
  alignas(8) static uint8_t eden[4096];
  edenStart = edenAllocPtr = (uint32_t)(uintptr_t)eden;
  edenSoftLimit = edenEnd = edenAllocPtr + sizeof eden;
  newSpaceLimit = 0xFFFFFFF0;
  struct Row {
    const char *what;
    std::vector<uint8_t> elseBranch;   // three bytes
    int vectorLoads;                   // mov ecx,[ebp-20]
  } rows[] = {
    {"both branches read v", {217, 17, 78}, 2},
    {"the false branch does not", {16, 78, 64}, 2},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> bc = {212, 2, 77, 16, 220, 18, 16, 195, 217, 16, 78, 109};
    bc.insert(bc.end(), r.elseBranch.begin(), r.elseBranch.end());
    bc.insert(bc.end(), {217, 18, 101});
    oop m = h.method(bc, 1, 2, {}, h.objectClass);
    uint32_t nm = tTranslate(m, 0, nullptr);
    ASSERT_GE(nm, 5u) << r.what;
    const NMethodHeader *code = reinterpret_cast<NMethodHeader *>((uintptr_t)nm);
    EXPECT_EQ(r.vectorLoads, countInstructions(code, {0x8B, 0x4D, 0xEC})) << r.what << ": " << hexString(codeOf(code));
    oop receiver = h.allocate(h.objectClass, 0, true);
    for (oop c : {h.trueObj, h.falseObj})
      EXPECT_EQ(c, tranCall(nm + entryNoCheck, receiver, c, 0, (uint32_t)(uintptr_t)(runStack + sizeof runStack)))
          << r.what;
  }
  edenStart = edenAllocPtr = edenSoftLimit = edenEnd = 0;
  newSpaceLimit = 0;
}

std::string hexOf(std::string spaced) {
  spaced.erase(std::remove(spaced.begin(), spaced.end(), ' '), spaced.end());
  return spaced;
}

// The simulated stack of a method of one argument and two temporaries
// (homes [ebp-16], [ebp-20], [ebp-24]) with these entries, the cache empty.
void stackOf(const std::vector<TSlot> &entries) {
  tState.info.numArgs = 1;
  tState.info.numTemps = 2;
  tState.frameless = false;
  tRegInit();
  tForgetBodyRegisters();
  tStackReset(0);
  for (const TSlot &e : entries) tStackPushSlot(e);
}

// Each mode pushes, oldest first, up to the highest entry it selects
// below top (bytes checked with objdump).
TEST(RegisterCache, SpillModesPushUpToTheEntryTheyChoose) {
  const std::vector<TSlot> entries = {
    {slotConst, smallIntegerOop(3), 0, 0},   // 6A 0F
    {slotTemp, 0, rEBP, -20},                // FF 75 EC
    {slotMem, 0, rEBP, -12},                 // FF 75 F4 (self)
    {slotReg, rESI, 0, 0},                   // 56
    {slotConst, smallIntegerOop(5), 0, 0},   // 6A 17
    {slotMem, 0, rEDX, 8},                   // FF 72 08 (an instance variable)
    {slotTemp, 0, rEBP, -24},                // FF 75 E8
  };
  struct Row {
    int top, mode;
    int spilled;
    const char *bytes;
  } rows[] = {
    {7, spillAll, 7, "6a 0f ff 75 ec ff 75 f4 56 6a 17 ff 72 08 ff 75 e8"},
    {3, spillAll, 3, "6a 0f ff 75 ec ff 75 f4"},
    {7, spillRegisters, 6, "6a 0f ff 75 ec ff 75 f4 56 6a 17 ff 72 08"},
    {5, spillRegisters, 4, "6a 0f ff 75 ec ff 75 f4 56"},
    {3, spillRegisters, 0, ""},
    {3, spillVariables, 2, "6a 0f ff 75 ec"},
    {1, spillVariables, 0, ""},
    {7, spillVariables, 7, "6a 0f ff 75 ec ff 75 f4 56 6a 17 ff 72 08 ff 75 e8"},
  };
  for (const Row &r : rows) {
    stackOf(entries);
    uint8_t code[64];
    uint8_t *end = tStackSpill(r.top, r.mode, code);
    std::string where = "top " + std::to_string(r.top) + " mode " + std::to_string(r.mode);
    EXPECT_EQ(hexOf(r.bytes), hexString(code, end)) << where;
    EXPECT_EQ(r.spilled, tStackSpilled) << where;
    for (int i = 0; i < r.spilled; i++) EXPECT_EQ(slotStack, tStack[i].type) << where << " entry " << i;
    EXPECT_EQ(7, tStackTop) << where;
  }
  // with bit 4 a temporary that lives only in a register goes home, and the cache is empty
  stackOf({{slotReg, rEBX, 0, 0}});
  uint8_t code[32];
  uint8_t *end = tRegStoreTemp(rEDI, -24, code);
  tState.edxBody = TBodySelf;
  end = tStackSpill(1, spillRegisters | spillToBaseline, end);
  EXPECT_EQ(hexOf("53 89 7d e8"), hexString(code, end));
  EXPECT_EQ(0u, tRegCount(tRegSave()));
  EXPECT_EQ(TBodyUnknown, tState.edxBody);
}

// Sequences of cache operations on the temporaries at [ebp-20] and
// [ebp-24]: what they emit, which registers cache a temporary and which of
// those hold one its home does not (bytes checked with objdump).
TEST(RegisterCache, TheStateWordKeepsFourBitsPerTemporary) {
  enum Kind { Note, Store, Clobber, Flush };
  struct Op {
    Kind kind;
    int reg;
    int32_t home;
  };
  struct Row {
    const char *what;
    std::vector<Op> ops;
    const char *bytes;
    uint32_t caching, dirty;          // register masks
    std::vector<uint32_t> bits;       // of each caching register, by register number order
  } rows[] = {
    {"a store lives only in its register", {{Store, rEDI, -24}}, "", 1u << rEDI, 1u << rEDI, {TInRegister | TTagged}},
    {"a load is in both places", {{Note, rESI, -20}}, "", 1u << rESI, 0, {TInRegister | TInHome | TTagged}},
    {"a flush writes home and keeps the copy", {{Store, rEDI, -24}, {Flush, 0, 0}}, "89 7d e8", 1u << rEDI, 0,
     {TInRegister | TInHome | TTagged}},
    {"a copy shares the bits: losing it writes nothing",
     {{Store, rEDI, -24}, {Note, rESI, -24}, {Clobber, rEDI, 0}}, "", 1u << rESI, 1u << rESI, {TInRegister | TTagged}},
    {"losing the last register writes the temporary home",
     {{Store, rEDI, -24}, {Note, rESI, -24}, {Clobber, rEDI, 0}, {Clobber, rESI, 0}}, "89 75 e8", 0, 0, {}},
    {"two temporaries, bits of their own",
     {{Note, rESI, -20}, {Store, rEDI, -24}}, "", 1u << rESI | 1u << rEDI, 1u << rEDI,
     {TInRegister | TInHome | TTagged, TInRegister | TTagged}},
    {"a store drops another register's copy of the old value",
     {{Note, rESI, -20}, {Store, rEDI, -20}}, "", 1u << rEDI, 1u << rEDI, {TInRegister | TTagged}},
  };
  for (const Row &r : rows) {
    stackOf({});
    uint8_t code[64], *out = code;
    for (const Op &op : r.ops) {
      if (op.kind == Note) tRegNote(op.reg, op.home);
      else if (op.kind == Store) out = tRegStoreTemp(op.reg, op.home, out);
      else if (op.kind == Clobber) out = tRegClobber(op.reg, out);
      else out = tRegFlush(out);
    }
    EXPECT_EQ(hexOf(r.bytes), hexString(code, out)) << r.what;
    TRegState s = tRegSave();
    uint32_t caching = 0, dirty = 0;
    std::vector<uint32_t> bits;
    for (int reg = 0; reg < 8; reg++) {
      if (!tRegCaches(s, reg)) continue;
      caching |= 1u << reg;
      if (tRegDirty(s, reg)) dirty |= 1u << reg;
      bits.push_back((s.word >> s.records[reg].bits) & 15);
      EXPECT_EQ(slotTempReg, s.records[reg].descriptor.type) << r.what;
    }
    EXPECT_EQ(r.caching, caching) << r.what;
    EXPECT_EQ(r.dirty, dirty) << r.what;
    EXPECT_EQ(r.bits, bits) << r.what;
    tRegForgetHome(-20);
    tRegForgetHome(-24);
  }
}

// Each descriptor type in the forms the simulated stack emits for it
// (bytes checked with objdump): untagged values are tagged on their way to
// the machine stack or a register, the nMethod's own address and a new
// pointer constant get their map entries, the stackLimit word is compared
// only.
TEST(SimulatedStack, EachDescriptorTypeInItsForms) {
  enum Op { Push, Load, LoadBase, Compare };
  const uint32_t limitWord = 0x11223344, pointer = 0x08123450;
  struct Row {
    const char *what;
    TSlot slot;
    Op op;
    int reg;
    const char *bytes;
    bool mapEntry;
  } rows[] = {
    {"a register", {slotReg, rEBX, 0, 0}, Push, 0, "53", false},
    {"a fixed register", {slotFixedReg, rESI, 0, 0}, Push, 0, "56", false},
    {"an untagged SmallInteger", {slotInt, rECX, 0, 0}, Push, 0, "8d 0c 8d 03 00 00 00 51", false},
    {"an untagged Character", {slotChar, rEDX, 0, 0}, Push, 0, "c1 e2 02 42 52", false},
    {"a cached temporary's register", {slotTempReg, rEDI, rEBP, -24}, Push, 0, "57", false},
    {"the nMethod's own address", {slotCode, 0x12345678, 0, 0}, Push, 0, "68 78 56 34 12", true},
    {"an untagged SmallInteger into ebx", {slotInt, rECX, 0, 0}, Load, rEBX, "8d 1c 8d 03 00 00 00", false},
    {"an untagged Character into ebx", {slotChar, rEDX, 0, 0}, Load, rEBX, "89 d3 c1 e3 02 43", false},
    {"the nMethod's own address into eax", {slotCode, 0x12345678, 0, 0}, Load, rEAX, "b8 78 56 34 12", true},
    {"self's body", {slotMem, 0, rEBP, -12}, LoadBase, rEDX, "8b 55 f4 8b 12", false},
    {"self's body, no frame", {slotFixedReg, rEBX, 0, 0}, LoadBase, rEDX, "8b 13", false},
    {"esp with the stackLimit word", {slotAbs, limitWord, 0, 0}, Compare, rESP, "3b 25 44 33 22 11", false},
    {"eax with the stackLimit word", {slotAbs, limitWord, 0, 0}, Compare, rEAX, "3b 05 44 33 22 11", false},
    {"a SmallInteger constant", {slotConst, smallIntegerOop(5), 0, 0}, Compare, rEBX, "83 fb 17", false},
    {"a new pointer constant", {slotConst, pointer, 0, 0}, Compare, rEBX, "81 fb 50 34 12 08", true},
    {"a frame operand", {slotMem, 0, rEBP, -12}, Compare, rEBX, "3b 5d f4", false},
  };
  alignas(16) static uint8_t block[512];
  static uint32_t table[8];
  newSpaceLimit = 0xFFFFFFF0;
  for (const Row &r : rows) {
    stackOf({});
    tState.block = reinterpret_cast<NMethodHeader *>(block);
    tMapBegin(block + 256, block + sizeof block, table);
    uint8_t *code = block + NM_CODE, *end = code;
    if (r.op == Push) end = tStackPushValue(r.slot, code);
    else if (r.op == Load) {
      tStackPushSlot(r.slot);
      end = tStackLoad(0, r.reg, code);
      EXPECT_EQ(slotReg, tStack[0].type) << r.what;
    } else if (r.op == LoadBase) end = tStackLoadBase(r.slot, r.reg, code);
    else end = tStackCompareBase(r.reg, r.slot, code);
    EXPECT_EQ(hexOf(r.bytes), hexString(code, end)) << r.what;
    EXPECT_EQ(r.mapEntry, tMapLength() > 0) << r.what;
  }
  newSpaceLimit = 0;
  // an untagged argument reaches the send tagged
  stackOf({{slotMem, 0, rEBP, -12}, {slotInt, rECX, 0, 0}});
  uint8_t code[32];
  EXPECT_EQ(hexOf("8d 34 8d 03 00 00 00 8b 5d f4"), hexString(code, tStackMarshalSend(1, code)));
}

TEST(SimulatedStackDeathTest, TypesAnOperationDoesNotTakeAreTranslatorProblems) {
  struct Row {
    TSlot slot;
    int op;
    const char *message;
  } rows[] = {
    {{slotAbs, 0x1000, 0, 0}, 0, "Bad type in tStackPush"},
    {{slotAbs, 0x1000, 0, 0}, 1, "Bad type in tStackLoad"},
    {{slotConst, smallIntegerOop(1), 0, 0}, 2, "Bad type in tStackLoadBase"},
    {{slotCond, ccE, 0, 0}, 3, "Bad type in tStackCompareBase"},
  };
  for (const Row &r : rows) {
    EXPECT_DEATH(
        {
          stackOf({r.slot});
          uint8_t code[32];
          if (r.op == 0) tStackPushValue(r.slot, code);
          else if (r.op == 1) tStackLoad(0, rEBX, code);
          else if (r.op == 2) tStackLoadBase(r.slot, rEDX, code);
          else tStackCompareBase(rEBX, r.slot, code);
        },
        r.message);
  }
}

}  // namespace
