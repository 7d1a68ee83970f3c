// Methods the translator refuses become a body that reports the 1-based
// index of the refused instruction; loops nest; the PC map's byte forms;
// bytecode and native pcs map back and forth.
#include <gtest/gtest.h>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmMap.h"
#include "nmLookup.h"
#include "glue.h"
#include "mmSpaces.h"
#include "vmStack.h"
#include "mmSysOop.h"

namespace {

uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }

class Refusal : public ::testing::Test {
 protected:
  void SetUp() override { tranHeap.reset(); }
  TranHeap &h = tranHeap;
  NMethodHeader *translate(const std::vector<uint8_t> &bytecodes, uint32_t numArgs = 0, std::vector<oop> literals = {}) {
    oop m = h.method(bytecodes, numArgs, 0, literals, h.objectClass);
    uint32_t r = tTranslate(m, 0, nullptr);
    EXPECT_GE(r, 5u);
    return reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  }
};

TEST_F(Refusal, RefusedMethodsReportTheInstructionIndex) {
  oop sel = h.symbol("sel");
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    uint32_t numArgs;
    int32_t index;   // -1: translated normally
  } rows[] = {
    {"refused opcode first", {44}, 0, 1},
    {"third bytecode 44", {70, 102, 44, 96}, 0, 3},
    {"44 after an instruction with a prefix", {201, 0, 208, 0, 102, 44, 96}, 0, 6},
    {"67 in the middle", {70, 67, 96}, 0, 2},
    {"254 in the middle", {70, 254, 0, 1, 96}, 0, 2},
    {"a prefix left pending refuses the next instruction", {201, 5, 70, 102, 96}, 0, 4},
    {"a zero prefix pending is no value", {201, 0, 70, 102, 96}, 0, -1},
    {"a third prefix", {201, 1, 201, 2, 201, 3, 208, 0, 96}, 0, 1},
    {"two prefixes for a one-operand instruction", {201, 0, 201, 0, 208, 0, 102, 96}, 0, 1},
    {"back jump to a non-head", {103, 70, 102, 227, 252, 96}, 0, 4},
    {"back jump to the head", {103, 70, 102, 227, 251, 96}, 0, -1},
    {"super send without a constant class", {16, 68, 242, 32, 96}, 1, 3},
    {"operand bytes beyond the end", {70, 102, 216}, 0, 3},
    {"jump past the end", {70, 111}, 0, 2},
    {"jump to the end", {70, 102, 107, 96}, 0, 3},
    {"conditional jump to the end", {71, 192, 96}, 0, 2},
    {"long jump to the end", {228, 1, 96}, 0, 1},
    {"jump to the last instruction", {107, 70, 96}, 0, -1},
    {"the end reached without a return", {70, 102}, 0, 3},
    {"no bytecodes at all", {}, 0, 1},
    {"a loop whose exit runs off the end", {103, 16, 232, 2, 227, 250, 70}, 1, 8},
    {"jump into the middle of an instruction", {70, 102, 107, 216, 5, 102, 96}, 0, 3},
    {"paths of different depths into one join", {16, 194, 70, 107, 96, 96}, 1, 6},
    {"copied values pushed in a method", {203, 1, 101}, 0, 1},
    {"refused 65", {65}, 0, 1}, {"refused 66", {66}, 0, 1}, {"refused 85", {85}, 0, 1},
    {"refused 97", {97}, 0, 1}, {"refused 202", {202}, 0, 1}, {"refused 214", {214}, 0, 1},
    {"refused 221", {221, 0}, 0, 1}, {"refused 251", {251}, 0, 1}, {"refused 255", {255}, 0, 1},
  };
  for (const Row &r : rows) {
    NMethodHeader *nm = translate(r.bytecodes, r.numArgs, {sel});
    EXPECT_EQ(tState.refusedIndex, r.index) << r.what;
    if (r.index < 0) continue;
    std::map<std::string, uint32_t> names = {{"glueBadBytecode", (uint32_t)(uintptr_t)glueBadBytecode}};
    char text[96];
    snprintf(text, sizeof text, "33db b3%02x e8 {rel:glueBadBytecode} 8b5df4 c9 c3", r.index);
    uint32_t body = nmMapOffsetAt(nm);
    std::vector<uint8_t> expected = expandTemplate(text, body, names);
    EXPECT_EQ(hexString((uint8_t *)(uintptr_t)body, (uint8_t *)(uintptr_t)body + expected.size()), hexString(expected))
        << r.what;
    EXPECT_FALSE(nm->flags & NMFlagHasPrim) << r.what;
  }
}

// Operands that name what the method does not have: literals, temporaries,
// instance variables of its class, indirection vectors, stack entries.
TEST_F(Refusal, OperandsOutOfRangeAreRefused) {
  oop sel = h.symbol("sel");
  oop twoSlots = h.newClass(h.objectClass, FormatPointers | 2);
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    uint32_t numArgs, numTemps;
    oop methodClass;   // 0: the class of two instance variables
    int32_t index;     // -1: translated normally
  } rows[] = {
    {"push of literal 1 of 1", {29, 101}, 0, 0, 0, 1},
    {"push of literal variable 1 of 1", {53, 101}, 0, 0, 0, 1},
    {"literal variable that is a SmallInteger", {52, 101}, 0, 0, 0, 1},
    {"extended literal variable that is a SmallInteger", {211, 0, 101}, 0, 0, 0, 1},
    {"send of literal 3 of 1", {68, 115, 101}, 0, 0, 0, 2},
    {"extended push of literal 1 of 1", {210, 1, 101}, 0, 0, 0, 1},
    {"copying block of literal 71 of 1", {250, 71, 0, 101}, 0, 0, 0, 1},
    {"full block of literal 9 of 1", {207, 9, 101}, 0, 0, 0, 1},
    {"full copying block of literal 5 of 1", {247, 5, 0, 101}, 0, 0, 0, 1},
    {"push of temporary 2 of 2", {18, 101}, 1, 1, 0, 1},
    {"push of temporary 1 of 2", {17, 101}, 1, 1, 0, -1},
    {"store into temporary 1 of 1", {70, 77, 96}, 0, 1, 0, 2},
    {"extended store into temporary 9 of 1", {70, 219, 9, 96}, 1, 0, 0, 2},
    {"extended push of temporary 4 of 3", {209, 4, 101}, 1, 2, 0, 1},
    {"push of instance variable 2 of 2", {2, 101}, 0, 0, 0, 1},
    {"push of instance variable 1 of 2", {1, 101}, 0, 0, 0, -1},
    {"extended push of instance variable 5 of 2", {208, 5, 101}, 0, 0, 0, 1},
    {"store into instance variable 3 of 2", {70, 91, 96}, 0, 0, 0, 2},
    {"extended store into instance variable 2 of 2", {70, 218, 2, 96}, 0, 0, 0, 2},
    {"instance variable of a SmallInteger", {0, 101}, 0, 0, h.smallIntegerClass, 1},
    {"instance variable of a method whose class slot holds no class", {0, 101}, 0, 0, h.nil, 1},
    {"vector in temporary 3 of 1", {217, 0x30, 101}, 0, 1, 0, 1},
    {"store into the vector in temporary 2 of 2", {70, 220, 0x21, 96}, 1, 1, 0, 2},
    {"two-byte vector push in temporary 1 of 1", {245, 1, 0, 101}, 1, 0, 0, 1},
    {"pop of an empty stack", {102, 96}, 0, 0, 0, 1},
    {"return of an empty stack's top", {101}, 0, 0, 0, 1},
    {"a send with its receiver missing", {70, 128, 101}, 0, 0, 0, 2},
    {"a conditional jump with nothing to test", {192, 96}, 0, 0, 0, 1},
    {"a store into a temporary with nothing to store", {76, 96}, 0, 1, 0, 1},
    {"more copied values than the stack holds", {70, 250, 0, 3, 101}, 0, 0, 0, 2},
    {"an Array of more values than the stack holds", {70, 213, 1, 101}, 0, 0, 0, 2},
  };
  for (const Row &r : rows) {
    bool immediateLiteral = r.bytecodes[0] == 52 || r.bytecodes[0] == 211;
    oop m = h.method(r.bytecodes, r.numArgs, r.numTemps, {immediateLiteral ? smallIntegerOop(7) : sel},
                     r.methodClass ? r.methodClass : twoSlots);
    ASSERT_GE(tTranslate(m, 0, nullptr), 5u) << r.what;
    EXPECT_EQ(tState.refusedIndex, r.index) << r.what;
  }
  // a block runs with its closure as the receiver: the closure's instance
  // variables bound the indexes, not those of the home method's class
  sysOops[SysOopBlockClosureClass] = h.newClass(h.objectClass, FormatPointers | 3);
  for (auto [index, refused] : {std::pair<uint8_t, int32_t>{2, -1}, {3, 1}}) {
    oop block = h.method({index, 101}, 0, 0, {sel}, h.objectClass, true);
    ASSERT_GE(tTranslate(block, 0, nullptr), 5u);
    EXPECT_EQ(tState.refusedIndex, refused) << "instance variable " << (int)index << " of a closure of 3";
  }
}

// A super send's lookup starts above its class literal: the method found
// reads its receiver (self) as an instance of that class, so the literal
// must be the method's class or one of its superclasses.  Before, a
// SmallInteger there was followed as a class when the site was linked,
// and a subclass's superclass gave a method of more named slots.
TEST_F(Refusal, SuperSendsStartAboveTheMethodsOwnClasses) {
  oop sel = h.symbol("sel");
  oop base = h.newClass(h.objectClass, FormatPointers | 1), own = h.newClass(base, FormatPointers | 1);
  oop sub = h.newClass(own, FormatPointers | 1), other = h.newClass(h.objectClass, FormatPointers | 4);
  struct Row {
    const char *what;
    oop literal;
    int32_t index;   // -1: translated normally
  } rows[] = {
    {"the method's class", own, -1},
    {"its superclass", base, -1},
    {"the root class", h.objectClass, -1},
    {"a subclass", sub, 3},
    {"an unrelated class", other, 3},
    {"nil", h.nil, 3},
    {"a SmallInteger", smallIntegerOop(7), 3},
  };
  for (const Row &r : rows) {
    // push the literal, push self, super send of sel, return the top
    oop m = h.method({29, 68, 242, 0, 101}, 0, 0, {sel, r.literal}, own);
    ASSERT_GE(tTranslate(m, 0, nullptr), 5u) << r.what;
    EXPECT_EQ(tState.refusedIndex, r.index) << r.what;
  }
}

TEST_F(Refusal, AnOperandStackTooDeepIsRefused) {
  std::vector<uint8_t> pushes(230, 70);
  pushes.push_back(101);
  translate(pushes);
  EXPECT_EQ(tState.refusedIndex, 202);
  oop blockWithPrimitive = h.method({254, 0, 60, 96}, 0, 0, {}, h.nil, true);
  ASSERT_GE(tTranslate(blockWithPrimitive, 0, nullptr), 5u);
  EXPECT_EQ(tState.refusedIndex, 1);
  oop tooManyTemps = h.method({96}, 200, 60, {}, h.objectClass);
  EXPECT_EQ(tTranslate(tooManyTemps, 0, nullptr), TranslateNotTranslatable);
}

TEST_F(Refusal, EveryLoopHeadStaysATarget) {
  // two nested loops: the inner back jump goes to the second head, the outer
  // one to the first; both heads are kept
  NMethodHeader *nm = translate({103, 16, 232, 10, 103, 16, 232, 4, 70, 102, 227, 248, 227, 242, 96}, 1);
  EXPECT_EQ(tState.refusedIndex, -1);
  EXPECT_EQ(resumeOffsets(nm).size(), 3u);   // two limit traps and the body entry
  // two back jumps to the same head stay legal
  translate({103, 16, 232, 4, 70, 102, 227, 248, 70, 102, 227, 244, 96}, 1);
  EXPECT_EQ(tState.refusedIndex, -1);
  // a loop entered past its head: the head is kept for its back jump
  translate({107, 103, 16, 232, 2, 227, 250, 96}, 1);
  EXPECT_EQ(tState.refusedIndex, -1);
}

TEST_F(Refusal, BackJumpsCheckTheLimitAndJumpToTheHead) {
  NMethodHeader *nm = translate({103, 70, 102, 227, 251, 96});
  uint32_t body = nmMapOffsetAt(nm);
  std::map<std::string, uint32_t> names = {{"glueLimitTrap", (uint32_t)(uintptr_t)glueLimitTrap},
                                           {"stackLimit", (uint32_t)(uintptr_t)&stackLimit},
                                           {"head", body}};
  std::vector<uint8_t> expected = expandTemplate(
      "3b25 {abs:stackLimit} 0f83 {rel:head} e8 {rel:glueLimitTrap} e9 {rel:head}", body, names);
  EXPECT_EQ(hexString((uint8_t *)(uintptr_t)body, (uint8_t *)(uintptr_t)body + expected.size()), hexString(expected));
}

struct MapBytes {
  uint8_t area[64];
  std::vector<uint8_t> bytes() { return std::vector<uint8_t>(tMapBytes(), tMapBytes() + tMapLength()); }
};

TEST_F(Refusal, MapEntryForms) {
  alignas(4) static uint8_t fakeBlock[512];
  tState.block = reinterpret_cast<NMethodHeader *>(fakeBlock);
  uint32_t code = addr(fakeBlock) + 20;
  oop oldSelector = h.symbol("old");
  struct Row {
    const char *what;
    uint32_t gap;
    uint32_t kind;
    std::string bytes;
  } rows[] = {
    {"send0 after 62 bytes", 62, 0, "9f1fe0"},
    {"send0 after 63 bytes", 63, 0, "9f9f01e0"},
    {"send1 after 31 bytes", 31, 1, "3fe0"},
    {"non-imm send0 after 0 bytes", 0, 10, "40e0"},
    {"non-imm send1 after 5 bytes", 5, 11, "65e0"},
    {"kind 5, one argument, after 40 bytes", 40, 6, "9f89c6e0"},
    {"super send of 4 arguments right at the start", 0, 19, "d3e0"},
  };
  for (const Row &r : rows) {
    MapBytes m;
    tMapBegin(m.area, m.area + sizeof m.area, nullptr);
    tMapRecordSend(oldSelector, 0, code + r.gap, r.kind);
    ASSERT_TRUE(tMapEnd(0));
    EXPECT_EQ(hexString(m.bytes()), r.bytes) << r.what;
  }
  // a new-space selector and literal, a call and a loc-prog word
  newSpaceLimit = 0xFFFFFFF0;
  MapBytes m;
  tMapBegin(m.area, m.area + sizeof m.area, nullptr);
  tMapRecordSend(oldSelector, 0, code + 10, 0);
  tMapRecordCall(code + 20);
  tMapRecordLiteral(oldSelector, code + 60);
  tMapRecordLocProg(code + 64);
  ASSERT_TRUE(tMapEnd(0));
  EXPECT_EQ(hexString(m.bytes()), "0ae48ae29f89e184e3e0");
  EXPECT_TRUE(tMapHasNewRef());
  newSpaceLimit = 0;
  // a map that does not fit its area
  MapBytes small;
  tMapBegin(small.area, small.area + 2, nullptr);
  tMapRecordSend(oldSelector, 0, code + 63, 0);
  EXPECT_FALSE(tMapEnd(0));
}

TEST_F(Refusal, PcMapsRoundTrip) {
  oop a = h.symbol("a"), b = h.symbol("b:");
  struct Row {
    std::vector<uint8_t> bytecodes;
    uint32_t numArgs;
  } corpus[] = {
    {{68, 112, 102, 68, 16, 129, 101}, 1},
    {{16, 200, 17, 161, 16, 160, 101}, 2},
    {{103, 16, 112, 102, 70, 102, 227, 248, 96}, 1},
    {{16, 194, 68, 112, 101, 70, 101}, 1},
    {{254, 0, 60, 67, 76, 68, 112, 101}, 1},
    {{254, 0, 61, 102, 16, 101}, 1},
    {{16, 194, 68, 112, 107, 70, 101}, 1},                          // a send in a value-producing branch
    {{16, 194, 17, 102, 109, 68, 112, 102, 72, 193, 74, 101, 75, 101}, 2},   // a threaded jump
    {{70, 222, 0, 102, 96}, 0},                                     // a non-local return
    {{103, 103, 16, 112, 102, 227, 250, 227, 247, 96}, 1},          // two loop heads, two back jumps
    {{16, 193, 84, 107, 70, 112, 101}, 1},                          // an engine call before a join, a send after it
  };
  for (const Row &r : corpus) {
    oop m = h.method(r.bytecodes, r.numArgs, 1, {a, b}, h.objectClass);
    uint32_t result = nmTranslateMethod(m, a);
    ASSERT_GE(result, 5u);
    NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)result);
    std::vector<int32_t> offsets = resumeOffsets(nm);
    ASSERT_EQ(tState.refusedIndex, -1);
    ASSERT_GT(offsets.size(), 1u);
    for (int32_t o : offsets) {
      int32_t pc = tNativeToBytecodePC(m, o);
      EXPECT_EQ(tBytecodeToNativePC(m, pc), o) << "offset " << o << " pc " << pc;
    }
  }
}

}  // namespace

#include "tEmit.h"
#include "tranHeap.h"

namespace {

uint8_t *bigStub(uint8_t *out) {
  for (int i = 0; i < 790; i++) *out++ = 0x90;
  return tEmitRet(out, 0);
}

TEST(StubBuilder, StopsWhenThePermanentBlockCannotBeCarved) {
  // a zone whose gap holds the 800 bytes of scratch space but not a
  // permanent block of 792
  uint8_t *zone = tranCodeZone();
  ASSERT_TRUE(tranInit((uint32_t)(uintptr_t)zone, 16388 + 808 + 1));
  EXPECT_DEATH(tBuildStub(bigStub, "big stub"), "big stub");
}

}  // namespace
