// Golden code of translated methods.  The expected bytes are written from
// the instruction forms the translator must emit (entries, class checks,
// frame set-up, primitive calls, returns, sends, inlined arithmetic and
// comparisons); every method's code is also split into instructions by
// objdump and by the project's disassembler, which must agree.
#include <gtest/gtest.h>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "tPrim.h"
#include "nmMap.h"
#include "glue.h"
#include "vmStack.h"
#include "tEmit.h"
#include "exOption.h"

namespace {

// Translated code holds 32-bit absolute addresses, so the tests turn pointers into the same form.
// The value is exact when the address fits in 32 bits.
uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
// Separate from addr because a function pointer does not convert implicitly to const void *.
uint32_t glue(void (*f)()) { return (uint32_t)(uintptr_t)f; }

// The primitive test uses this function for its address, which the translated code loads into edx.
// The body does not run there.
oop handler100(oop receiver, oop arg) { return receiver; }

// Shared pieces of every method: the cannot-resume call, the continuation
// word and the unlinked call, and the class check of a method for any class.
const char *const entries = "b8 {abs:abort} ffd0 {cont} e8 {rel:glueSendSiteMiss} 89db";
// Placed after entries, this starts at byte 36 and ends at byte 49. The first jump leaves when a
// tag bit is set in ebx, the second when the word at ebx+4 differs from edx. Both go back to byte
// 29, the call to glueSendSiteMiss: 43 - 14 = 29 and 50 - 21 = 29. Byte 50, just behind the check,
// is the entry that skips it.
const char *const anyClassCheck = "66f7c30300 75f2 3b542304 2e75eb";

// One method and the code it must give. The struct is filled by position in the tables below, so
// the order of the fields matters, and block stays last because its default lets method rows leave
// it out.
struct GoldenCase {
  const char *name;
  std::vector<uint8_t> bytecodes;
  uint32_t numArgs, numTemps;
  std::vector<oop> literals;
  // Picks the class that check compiles the method in, and so the form of the class check that the
  // row's code must begin with. Values other than 3 and 1 give Object.
  int receiverTag;           // 0 any, 3 SmallInteger, 1 Character
  // A key of the map that names() builds, not a symbol of the linker. Methods with more than two
  // arguments use abortSend2, and methods without a frame use abortSendNoFrame.
  const char *abort;         // abort stub name
  // The word stands at byte 27 and counts from itself. A frameless body at byte 50 gives 23. With
  // a frame and no argument or temporary the body begins at 70, which gives 43; a pushed register
  // argument adds 1, and a single temporary adds the 5 bytes of its push.
  uint32_t continuation;     // body entry - 27
  // Template text for what follows the pieces that check puts in front: it starts at byte 36 in a
  // method, at byte 32 in a block.
  std::string code;          // after byte 20
  bool block = false;
};

class Golden : public ::testing::Test {
 protected:
  // The heap object is shared by the tests, so it is reset before each of them. Oops and stub
  // addresses have to be read after this.
  void SetUp() override { tranHeap.reset(); }
  TranHeap &h = tranHeap;
  // Names that one test adds for its own literals. They must be entered before check is called,
  // because names() copies them into a fresh map for each case.
  std::map<std::string, uint32_t> extraNames;

  // Gives the templates their symbols. It is built for one translated method, since {abs:block} is
  // the address of that method's header, which the frame set-up pushes.
  std::map<std::string, uint32_t> names(const NMethodHeader *nMethod) {
    std::map<std::string, uint32_t> n = {
      {"glueSendSiteMiss", glue(glueSendSiteMiss)}, {"gluePrimCall1", glue(gluePrimCall1)},
      {"glueCallPrimitive", glue(glueCallPrimitive)}, {"glueSend0", glue(glueSend0)}, {"glueSend1", glue(glueSend1)},
      {"glueBadBytecode", glue(glueBadBytecode)}, {"glueLimitTrap", glue(glueLimitTrap)},
      {"block", addr(nMethod)}, {"stackLimit", addr(&stackLimit)}, {"nil", h.nil}, {"true", h.trueObj},
      {"false", h.falseObj}, {"notBoolean0", tStubs.notBoolean[0]}, {"abortSendNoFrame", tStubs.abortSendNoFrame},
      {"plus", h.specials[0]}, {"less", h.specials[2]}, {"eq", h.specials[22]}, {"value", h.specials[25]},
      {"glueThisContext", glue(glueThisContext)}, {"glueCreateFullBlock", glue(glueCreateFullBlock)},
      {"glueCreateFullCopyingBlock", glue(glueCreateFullCopyingBlock)}, {"glueConsArray", glue(glueConsArray)},
      {"glueCreateCopyingBlock", glue(glueCreateCopyingBlock)},
      {"glueNonLocalReturn", glue(glueNonLocalReturn)}, {"glueSendSuper0", glue(glueSendSuper0)},
      {"glueSendSuper1", glue(glueSendSuper1)}, {"glueSendSuper2", glue(glueSendSuper2)},
      {"glueSendNonImm0", glue(glueSendNonImm0)}, {"superSendClass", addr(&superSendClass)},
      {"makeCopyingBlock1", tStubs.makeCopyingBlock1}, {"createArray", tStubs.createArray}, {"Array", h.arrayClass},
      {"store0", tStubs.storeInstVar[0]}, {"store0check", tStubs.storeInstVar[0] + 10},
      {"storeN", tStubs.storeInstVarN}, {"glueSendNoCheck0", glue(glueSendNoCheck0)},
      {"glueSend3", glue(glueSend3)}, {"glueSendN", glue(glueSendN)},
    };
    // insert keeps a key that is already there, so a test can add names here but cannot replace
    // one from the list above.
    n.insert(extraNames.begin(), extraNames.end());
    for (int k = 0; k < 3; k++) {
      n["abortSend" + std::to_string(k)] = tStubs.abortSend[k];
      n["abortPrimFail" + std::to_string(k)] = tStubs.abortPrimFail[k];
    }
    return n;
  }

  // Translates one case and compares it with its template. The order counts: the template can be
  // expanded only after the translation, because the method's own address and the distances of its
  // calls depend on where the code was placed. A failed ASSERT leaves this function alone, so a
  // loop over cases goes on with the next one.
  void check(const GoldenCase &c, oop selector = 0) {
    oop methodClass = c.receiverTag == 3 ? h.smallIntegerClass : c.receiverTag == 1 ? h.characterClass : h.objectClass;
    oop m = h.method(c.bytecodes, c.numArgs, c.numTemps, c.literals, methodClass, c.block);
    uint32_t r = tTranslate(m, selector, nullptr);
    // Results below 5 are codes such as TranslateNoRoom and not addresses, so this has to hold
    // before the result is used as a header.
    ASSERT_GE(r, 5u) << c.name;
    auto *nMethod = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
    auto n = names(nMethod);
    // The shared entry text says just {abs:abort}; this binds it to the stub of the case. A
    // misspelt stub name would be entered as 0 by operator[] and show up as a difference in the
    // bytes.
    n["abort"] = n[c.abort];
    // Blocks have no class check and no unlinked call. After the continuation word at bytes 27 and
    // 28 comes a three-byte no-op, so a block's code begins at byte 32.
    std::string text = (c.block ? std::string("b8 {abs:abort} ffd0 {cont} 8d6d00") : std::string(entries)) + " " + c.code;
    char cont[24];
    // The word is written low byte first: 43 becomes 2b00.
    snprintf(cont, sizeof cont, "%02x%02x", c.continuation & 255, c.continuation >> 8);
    // Done before the expansion, as {cont} is no template form of its own. The search does not
    // stop at {lab:cont} or {rel:cont}, which lack the brace directly before the word.
    text.replace(text.find("{cont}"), 6, cont);
    // The code starts 20 bytes into the block, behind the header. The base address is needed to
    // work out the {rel:} distances.
    std::vector<uint8_t> expected = expandTemplate(text, r + 20, n);
    std::vector<uint8_t> actual = codeOf(nMethod);
    // Without this the comparison below could read past the end of actual, and the unsigned
    // subtraction that sizes the padding would wrap.
    ASSERT_GE(actual.size(), expected.size()) << c.name;
    EXPECT_EQ(hexString(actual.data(), actual.data() + expected.size()), hexString(expected)) << c.name;
    // what follows is the no-op padding of the block's slack
    std::vector<uint8_t> padding(actual.size() - expected.size());
    // The emitter itself supplies the expected padding, so this proves that the slack is filled in
    // its way, not which no-ops it picks.
    tEmitPadding(padding.data(), padding.data() + padding.size());
    EXPECT_EQ(hexString(actual.data() + expected.size(), actual.data() + actual.size()), hexString(padding)) << c.name;
    // instruction boundaries from byte 29 (after the continuation word, which
    // is data): objdump and the listing disassembler agree
    const uint8_t *from = reinterpret_cast<const uint8_t *>(nMethod) + 29;
    // actual begins at byte 20 and the split at byte 29, hence 9 bytes less. The padding is part
    // of what gets split.
    uint32_t codeLength = (uint32_t)actual.size() - 9;
    EXPECT_EQ(ownLengths(addr(from), addr(from) + codeLength), objdumpLengths(from, from + codeLength)) << c.name;
  }
};

// Covers when a frame is left out and how it is laid out. Receiver, first and second argument
// arrive in ebx, esi and edi. In a frame they are pushed to ebp-12, ebp-16 and ebp-20, below a
// free word and the method's address, which explains the 8b5df4 that loads self for a return. The
// shorter SmallInteger and Character checks are padded so that the entry behind them is still byte
// 50.
TEST_F(Golden, ProloguesAndReturns) {
  // Begins at byte 50 and ends before the limit jump. The jump is left to the rows: 72cf ends at
  // byte 69 and goes back 49 bytes to byte 20, the abort call at the start of the code.
  const std::string framed0 = "55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit}";
  GoldenCase cases[] = {
    {"frameless accessor: push inst var 0, return top", {0, 101}, 0, 0, {}, 0, "abortSendNoFrame", 23,
     std::string(anyClassCheck) + " 8b13 8b1a c3"},
    {"only return self (code extended to 2 bytes past the no-check entry)", {96}, 0, 0, {}, 0, "abortSendNoFrame", 23,
     std::string(anyClassCheck) + " c3 90"},
    {"SmallInteger method", {96}, 0, 0, {}, 3, "abortSendNoFrame", 23, "f6c302 74f4 8d8000000000 8d6d00 c3 90"},
    {"Character method", {96}, 0, 0, {}, 1, "abortSendNoFrame", 23, "89d8 83e003 83f801 75ef 8d442000 c3 90"},
    {"frameless return of argument 1", {17, 101}, 2, 0, {}, 0, "abortSendNoFrame", 23,
     std::string(anyClassCheck) + " 89fb c3"},
    {"three arguments, two temporaries", {96}, 3, 2, {}, 0, "abortSend2", 52,
     std::string(anyClassCheck) + " " + framed0 + " 72cf 53 56 57 b8 {abs:nil} 50 50 8b5df4 c9 c20800"},
    {"one temporary", {96}, 1, 1, {}, 0, "abortSend1", 49,
     std::string(anyClassCheck) + " " + framed0 + " 72cf 53 56 68 {abs:nil} 8b5df4 c9 c3"},
    {"push and pop nil, return nil", {70, 102, 98}, 0, 0, {}, 0, "abortSend0", 43,
     std::string(anyClassCheck) + " " + framed0 + " 72cf 53 bb {abs:nil} c9 c3"},
    {"249 FF FF pushes -1", {249, 0xFF, 0xFF, 101}, 0, 0, {}, 0, "abortSendNoFrame", 23,
     std::string(anyClassCheck) + " bb ffffffff c3"},
    {"249 with prefix 1 pushes -32769", {201, 1, 249, 0xFF, 0xFF, 101}, 0, 0, {}, 0, "abortSend0", 43,
     std::string(anyClassCheck) + " " + framed0 + " 72cf 53 bb fffffdff c9 c3"},
  };
  for (const GoldenCase &c : cases) check(c);
}

// Larger frames test the stack limit with an address computed below esp, in place of esp itself.
// The extra lea takes 4 bytes, so the jump back to byte 20 is 72cb, 53 bytes, where the short form
// has 72cf.
TEST_F(Golden, TheFrameGrowsWithTheOperandStack) {
  // 12 temporaries and two operands: frame size 14, so the limit check
  // compares esp - 8; the counts need the extended header
  std::string pushes;
  // With two or more temporaries nil is loaded into eax once and pushed with one-byte
  // instructions. The body therefore starts 4 + 5 + 12 bytes later than in an empty frame, and the
  // continuation is 43 + 21 = 64.
  for (int i = 0; i < 12; i++) pushes += " 50";
  check({"twelve temporaries, depth 2", {70, 70, 102, 102, 96}, 0, 12, {}, 0, "abortSend0", 64,
         std::string(anyClassCheck) + " 55 89e5 83ec04 68 {abs:block} 8d4424f8 3b05 {abs:stackLimit} 72cb 53 b8 {abs:nil}" +
             pushes + " 8b5df4 c9 c3"});
}

// Follows a method with a primitive through its parts: the call, the landing after a failure, the
// return point, the ordinary body and the tail that restarts the primitive. check would not do
// here, because the words at bytes 62 and 124 are data and its split into instructions would take
// them for code.
TEST_F(Golden, PrimitiveCallLandingAndRestartTail) {
  // Must come before the translation, which puts the handler's address into the code.
  tPrimDefine(100, (const void *)handler100, 1);
  oop m = h.method({254, 0, 100, 102, 96}, 1, 0, {}, h.objectClass);
  uint32_t r = tTranslate(m, 0, nullptr);
  ASSERT_GE(r, 5u);
  auto *nMethod = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  auto n = names(nMethod);
  n["handler"] = addr((const void *)handler100);
  // The tail loads the address of the primitive's table entry, not of its handler, so it is looked
  // up separately.
  n["entry"] = addr(tPrimEntry(100));
  std::string text = std::string("b8 {abs:abortPrimFail1} ffd0 4200 e8 {rel:glueSendSiteMiss} 89db ") + anyClassCheck +
                     " ba {abs:handler} e8 {rel:gluePrimCall1}"   // 50: the call; failure lands at 60
                     " eb09 3e000000"                              // over the word (its own offset 62) and the return point
                     " 8b5dec c9 c3"                          // 66: primitive return point
                     " 55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72ba 53 56 52"
                     " 83c404 8b5df4 c9 c3"                   // pop of the error object, return self
                     " bb {abs:entry} b8 {abs:glueCallPrimitive} ffd0 8d8000000000 668d442000"
                     " 65000000 ffffffff";                         // restart point 101, no return point
  // Compares the whole code, not a beginning followed by padding, since the last two words have to
  // stand at the very end.
  EXPECT_EQ(hexString(codeOf(nMethod)), hexString(expandTemplate(text, r + 20, n)));
  // The word before the last holds the offset 0x65 = 101, which the accessor turns into an
  // address.
  EXPECT_EQ(nmPrimRestartPoint(nMethod), r + 101);
  // The stored ffffffff is answered as 0.
  EXPECT_EQ(nmPrimReturnPoint(nMethod), 0u);
  // The landing at byte 60 leads back to the header through the word at byte 62, which holds its
  // own offset: r + 62 - 62 = r.
  EXPECT_EQ(nmFromEntry(r + 60), nMethod);
  // The body starts at byte 93, behind the three pushes, and the abort call's word agrees: 27 +
  // 0x42 = 93. The third push saves edx, the error object that the first bytecode of the body
  // pops.
  EXPECT_EQ(nmMapOffsetAt(nMethod), r + 93);
  EXPECT_TRUE(nMethod->flags & NMFlagHasPrim);
}

// Arithmetic and comparisons have a fast path in line and a slow path, a real send, behind the
// last return. In the fused a < b, the and of both operands is tested for bit 2, so one
// non-integer is enough to leave the fast path. After the send the answer is compared with false
// and then true; any other value goes to the notBoolean stub.
TEST_F(Golden, SendsAndSpecialSelectors) {
  oop foo = h.symbol("foo");
  // The set-up for a small frame including its limit jump; the rows add the pushes of receiver,
  // arguments and temporaries.
  const std::string framed = std::string(anyClassCheck) + " 55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72cf";
  const std::string ret = "c9 c3";
  // A SmallInteger n is held as 4n + 3, so 1 is 7 and 3 + 4 folds to 31, 0x1f. For x + 1 the fast
  // path adds 4, which keeps the tag. On overflow it jumps 2 bytes, over the return, to the
  // instruction that takes the 4 off again, so that the send gets the old x. A receiver that is no
  // integer jumps 14 bytes and lands just after that subtraction. In the esi form 4000 is added
  // first, and the send reloads esi with the tagged 4003.
  GoldenCase cases[] = {
    {"unary send to self", {68, 112, 101}, 0, 0, {foo}, 0, "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:foo} e8 {rel:glueSend0} " + ret},
    {"x + 1: add-immediate form", {16, 200, 101}, 1, 0, {}, 0, "abortSend1", 44,
     framed + " 53 56 8b5df0 f6c302 0f840e000000 83c304 0f8002000000 {lab:cont} " + ret +
         " 83eb04 6a07 5e ba {abs:plus} e8 {rel:glueSend1} e9 {rel:cont}"},
    {"x + 1000: esi form", {16, 28, 160, 101}, 1, 0, {smallIntegerOop(1000)}, 0, "abortSend1", 44,
     framed + " 53 56 8b5df0 bea00f0000 f6c302 0f840c000000 03de 0f8002000000 {lab:cont} " + ret +
         " 2bde bea30f0000 ba {abs:plus} e8 {rel:glueSend1} e9 {rel:cont}"},
    {"3 + 4 folds", {28, 29, 160, 101}, 0, 0, {smallIntegerOop(3), smallIntegerOop(4)}, 0, "abortSend0", 43,
     framed + " 53 bb1f000000 " + ret},
    {"536870911 + 1 is a real send", {28, 200, 101}, 0, 0, {smallIntegerOop(SmallIntegerMax)}, 0, "abortSend0", 43,
     framed + " 53 be07000000 bbffffff7f ba {abs:plus} e8 {rel:glueSend1} " + ret},
    {"a == b fused with jump-if-false", {16, 17, 182, 192, 99, 100}, 2, 0, {}, 0, "abortSend2", 45,
     framed + " 53 56 57 8b75ec 8b5df0 3bde 7507 bb {abs:true} " + ret + " bb {abs:false} " + ret},
    // The slow paths load the temporaries that the fast path left in
    // registers again before they go back, and before they jump to the
    // branch's target, whose join keeps them in those registers.
    {"a < b fused with jump-if-false, the real send after the last return", {16, 17, 162, 192, 99, 100}, 2, 0, {}, 0,
     "abortSend2", 45,
     framed + " 53 56 57 8b75ec 8b5df0 89f0 23c3 f6c002 0f8412000000 3bde 7d07 {lab:cont} bb {abs:true} " + ret +
         " {lab:target} bb {abs:false} " + ret + " ba {abs:less} e8 {rel:glueSend1}"
         " 81fb {abs:false} 0f850b000000 8b5df0 8b75ec e9 {rel:target}"
         " 81fb {abs:true} 740a b929000000 e8 {rel:notBoolean0}"
         " 8b5df0 8b75ec e9 {rel:cont}"},
    {"a < b answered as a Boolean", {16, 17, 162, 101}, 2, 0, {}, 0, "abortSend2", 45,
     framed + " 53 56 57 8b75ec 8b5df0 89f0 23c3 f6c002 0f8412000000 3bde 7c07 bb {abs:false} eb05 bb {abs:true}"
              " {lab:cont} " + ret + " ba {abs:less} e8 {rel:glueSend1} 8b75ec e9 {rel:cont}"},
  };
  // The selectors and Booleans come from names(); this one belongs to the test and has to be there
  // before the loop.
  extraNames["foo"] = foo;
  for (const GoldenCase &c : cases) check(c);
}

// One or more cases for each group of bytecodes: stores, jumps, closures, arrays, super sends,
// sends with many arguments and elements of vectors. Several rows differ from a neighbour in one
// point, to show what the translator remembers between instructions and what makes it forget, such
// as a send or a store into the temporary.
TEST_F(Golden, BytecodeFamilies) {
  // the super sends' class literal is the method's own class
  oop foo = h.symbol("foo"), bar = h.symbol("bar"), lit = h.symbol("aLiteral"), cls = h.objectClass;
  extraNames["foo"] = foo;
  extraNames["bar"] = bar;
  extraNames["lit"] = lit;
  // Needed as {abs:cls}: a super send stores this class in superSendClass just before it calls the
  // glue.
  extraNames["cls"] = cls;
  // a send's selector spells its argument count
  oop foo1 = h.symbol("foo:"), foo2 = h.symbol("foo:with:"), foo3 = h.symbol("foo:with:and:"),
      foo4 = h.symbol("foo:with:and:and:");
  extraNames["foo1"] = foo1;
  extraNames["foo2"] = foo2;
  extraNames["foo3"] = foo3;
  extraNames["foo4"] = foo4;
  // closures are made only of CompiledBlocks
  oop blk = h.method({216, 1, 101}, 0, 0, {}, h.objectClass, true);
  // The closure rows have this block as their literal, and its address is loaded into ebx for the
  // call.
  extraNames["blk"] = blk;
  const std::string framed = std::string(anyClassCheck) + " 55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72cf";
  const std::string ret = "c9 c3";
  // the check of a vector that came from elsewhere (in ecx) before element k,
  // reporting instruction `index` as a bad bytecode when it is none
  auto checked = [&](uint32_t k, uint32_t index) {
    char cmp[12], idx[4];
    // The limit lies in the upper half of a word written low byte first: k = 1 gives 00000800,
    // that is 8 << 16. Two hex digits are enough while 4k + 4 is at most 255.
    snprintf(cmp, sizeof cmp, "0000%02x00", 4 * k + 4);
    // The index is the position of the instruction's last byte, counted from 0: in 217 1 102 217 2
    // the second push reports 4.
    snprintf(idx, sizeof idx, "%02x", index);
    return std::string(" 89c8 83e003 751c 83f900 7417 8b4108 0bc0 7910 81e0 0000ff07 81f8 ") + cmp + " 7202 eb0e 33db b3" +
           idx + " e8 {rel:glueBadBytecode} 8b5df4 " + ret;
  };
  // Some operands to read the rows by: 212 takes one less than the number of slots, so 2 makes 3
  // slots and 12 bytes in esi. The operand of 217 has the temporary in its high and the element in
  // its low digit, so 0x11 is element 1 of temporary 1. With three or more arguments the last two
  // travel in esi and edi, and the callee removes the rest with the receiver: ret 8 for three, ret
  // 12 for four.
  GoldenCase cases[] = {
    {"store into a temporary, push it", {73, 76, 16, 101}, 0, 1, {}, 0, "abortSend0", 48,
     framed + " 53 68 {abs:nil} c745f003000000 bb03000000 " + ret},
    {"store into a temporary, push another", {73, 76, 17, 101}, 0, 2, {}, 0, "abortSend0", 50,
     framed + " 53 b8 {abs:nil} 50 50 c745f003000000 8b5dec " + ret},
    {"store into instance variable 0", {16, 88, 96}, 1, 0, {}, 0, "abortSend1", 44,
     framed + " 53 56 8b5df0 8b75f4 8b7e08 0fbae71b 7307 e8 {rel:store0} eb17 8b16 891a b800000000 3bc6 730a f6c301 7505"
              " e8 {rel:store0check} 8b5df4 " + ret},
    // A jump to a return of the top returns where it stands.
    {"forward jump over dead code", {70, 107, 71, 101}, 0, 0, {}, 0, "abortSend0", 43,
     framed + " 53 bb {abs:nil} " + ret},
    {"value of a conditional: both branches return from ebx", {16, 193, 17, 107, 70, 101}, 2, 0, {}, 0, "abortSend2", 45,
     framed + " 53 56 57 8b5df0 81fb {abs:false} 7417 81fb {abs:true} 740a b91a000000 e8 {rel:notBoolean0}"
              " 8b5dec " + ret + " bb {abs:nil} " + ret},
    {"value of a conditional: both branches meet in ebx", {16, 193, 17, 107, 70, 104, 101}, 2, 0, {}, 0, "abortSend2", 45,
     framed + " 53 56 57 8b5df0 81fb {abs:false} 7417 81fb {abs:true} 740a b91a000000 e8 {rel:notBoolean0}"
              " 8b5dec eb05 bb {abs:nil} 53 8b1c24 " + ret},
    {"thisContext", {84, 101}, 0, 0, {}, 0, "abortSend0", 43, framed + " 53 e8 {rel:glueThisContext} " + ret},
    {"full block", {207, 0, 101}, 0, 0, {blk}, 0, "abortSend0", 43,
     framed + " 53 bb {abs:blk} e8 {rel:glueCreateFullBlock} " + ret},
    {"copying block of one value", {16, 250, 0, 1, 101}, 1, 0, {blk}, 0, "abortSend1", 44,
     framed + " 53 56 8b75f0 bb {abs:blk} e8 {rel:makeCopyingBlock1} " + ret},
    // The engine's routine takes the copied values and the Array elements off
    // the stack: no add esp follows the call (bytes from as --32 and objdump).
    {"full copying block of two values", {16, 68, 247, 0, 2, 101}, 1, 0, {blk}, 0, "abortSend1", 44,
     framed + " 53 56 ff75f0 ff75f4 be02000000 bb {abs:blk} e8 {rel:glueCreateFullCopyingBlock} " + ret},
    {"copying block of two values", {16, 68, 250, 0, 2, 101}, 1, 0, {blk}, 0, "abortSend1", 44,
     framed + " 53 56 ff75f0 ff75f4 be02000000 bb {abs:blk} e8 {rel:glueCreateCopyingBlock} " + ret},
    {"new Array of 3 slots", {212, 2, 101}, 0, 0, {}, 0, "abortSend0", 43,
     framed + " 53 be0c000000 bb {abs:Array} ba {abs:nil} e8 {rel:createArray} " + ret},
    {"Array of two values", {70, 71, 213, 1, 101}, 0, 0, {}, 0, "abortSend0", 43,
     framed + " 53 68 {abs:nil} 68 {abs:true} 33db b302 e8 {rel:glueConsArray} " + ret},
    {"non-local return", {70, 222, 1, 101}, 0, 0, {}, 0, "abortSend0", 43,
     framed + " 53 bb {abs:nil} be01000000 e8 {rel:glueNonLocalReturn} " + ret},
    {"super send", {29, 68, 242, 0, 101}, 0, 0, {foo, cls}, 0, "abortSend0", 43,
     framed + " 53 8b5df4 b8 {abs:cls} 8905 {abs:superSendClass} ba {abs:foo} e8 {rel:glueSendSuper0} " + ret},
    // The class literal stays a constant under the send for bar, which
    // spills nothing (bytes from as --32 and objdump, which writes the
    // store to superSendClass as a3 abs32).
    {"super send whose argument is a send's result", {29, 68, 68, 114, 242, 0x20, 101}, 0, 0, {foo1, cls, bar}, 0,
     "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:bar} e8 {rel:glueSend0} 89de 8b5df4 b8 {abs:cls}"
              " 8905 {abs:superSendClass} ba {abs:foo1} e8 {rel:glueSendSuper1} " + ret},
    // A value in ebx under the second argument's send spills the class
    // literal with it; the literal stays under the send and is dropped after it.
    {"super send of two send results", {29, 68, 68, 114, 68, 114, 242, 0x40, 101}, 0, 0, {foo2, cls, bar}, 0,
     "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:bar} e8 {rel:glueSend0} 68 {abs:cls} ff75f4 53 8b5df4 ba {abs:bar} e8"
              " {rel:glueSend0} 89df 8b75e8 8b5dec 83c408 b8 {abs:cls} 8905 {abs:superSendClass} ba {abs:foo2} e8"
              " {rel:glueSendSuper2} 83c404 " + ret},
    {"literal variable", {52, 101}, 0, 0, {lit}, 0, "abortSend0", 43,
     framed + " 53 bb {abs:lit} ba {abs:value} e8 {rel:glueSendNonImm0} " + ret},
    {"duplicate a send's result", {68, 112, 104, 102, 101}, 0, 0, {foo}, 0, "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:foo} e8 {rel:glueSend0} 53 8b1c24 5b " + ret},
    // Sends of three or more arguments push the receiver and arguments 0 to
    // n-3 and still load ebx with the receiver, from its pushed copy (bytes
    // from as --32 and objdump; 33c9 is the other encoding of xor ecx,ecx).
    {"three-argument send: receiver and argument 0 pushed", {68, 16, 17, 18, 241, 0x60, 101}, 3, 0, {foo3}, 0,
     "abortSend2", 45,
     framed + " 53 56 57 ff75f4 ff7508 8b7dec 8b75f0 8b5de8 ba {abs:foo3} e8 {rel:glueSend3} c9 c20800"},
    {"four-argument send: the count in ecx", {68, 16, 17, 18, 19, 241, 0x80, 101}, 4, 0, {foo4}, 0, "abortSend2", 45,
     framed + " 53 56 57 ff75f4 ff750c ff7508 8b7dec 8b75f0 8b5de8 33c9 b104 ba {abs:foo4} e8 {rel:glueSendN} c9 c20c00"},
    {"three-argument send to self whose last argument is a send's result", {68, 216, 1, 216, 2, 68, 113, 241, 0x60, 101},
     0, 0, {foo3, bar}, 0, "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:bar} e8 {rel:glueSend0} ff75f4 6a07 89df be0b000000 8b5df0 ba {abs:foo3} e8"
              " {rel:glueSend3} " + ret},
    {"kind-5 send to a constant", {70, 204, 0, 101}, 0, 0, {foo}, 0, "abortSend0", 43,
     framed + " 53 bb {abs:nil} ba {abs:foo} e8 {rel:glueSendNoCheck0} " + ret},
    {"kind-5 send to self checks the class", {68, 204, 0, 101}, 0, 0, {foo}, 0, "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:foo} e8 {rel:glueSend0} " + ret},
    {"kind-10 send to self or to an immediate constant tests the tag",
     {68, 205, 0, 102, 73, 205, 0, 101}, 0, 0, {foo}, 0, "abortSend0", 43,
     framed + " 53 8b5df4 ba {abs:foo} e8 {rel:glueSend0} bb 03000000 ba {abs:foo} e8 {rel:glueSend0} " + ret},
    {"kind-10 send to a constant object", {71, 205, 0, 101}, 0, 0, {foo}, 0, "abortSend0", 43,
     framed + " 53 bb {abs:true} ba {abs:foo} e8 {rel:glueSendNonImm0} " + ret},
    {"store into instance variable 4", {16, 92, 96}, 1, 0, {}, 0, "abortSend1", 44,
     framed + " 53 56 8b5df0 8b75f4 33c9 b110 e8 {rel:storeN} 8b5df4 " + ret},
    {"push element 1 of the vector in temporary 0", {217, 0x01, 101}, 1, 0, {}, 0, "abortSend1", 44,
     framed + " 53 56 8b4df0" + checked(1, 1) + " 8b09 ff7104 5b " + ret},
    {"two elements of one vector: its body stays in ecx", {217, 0x01, 102, 217, 0x02, 101}, 1, 0, {}, 0, "abortSend1", 44,
     framed + " 53 56 8b4df0" + checked(1, 1) + " 8b09 ff7104 83c404 8b4df0" + checked(2, 4) + " 8b09 ff7108 5b " + ret},
    {"a store into the temporary forgets the vector", {217, 0x01, 102, 70, 76, 217, 0x01, 101}, 1, 0, {}, 0, "abortSend1",
     44,
     framed + " 53 56 8b4df0" + checked(1, 1) + " 8b09 ff7104 83c404 c745f0 {abs:nil} 8b4df0" + checked(1, 6) +
         " 8b09 ff7104 5b " + ret},
    {"a send forgets the vector", {217, 0x01, 102, 68, 112, 102, 217, 0x01, 101}, 1, 0, {foo}, 0, "abortSend1", 44,
     framed + " 53 56 8b4df0" + checked(1, 1) + " 8b09 ff7104 83c404 8b5df4 ba {abs:foo} e8 {rel:glueSend0} 8b4df0" +
         checked(1, 7) + " 8b09 ff7104 5b " + ret},
    {"vectors of two temporaries", {217, 0x01, 217, 0x11, 102, 102, 217, 0x11, 101}, 1, 1, {}, 0, "abortSend1", 49,
     framed + " 53 56 68 {abs:nil} 8b4df0" + checked(1, 1) + " 8b09 ff7104 8b4dec" + checked(1, 3) +
         " 8b09 ff7104 83c404 83c404 ff7104 5b " + ret},
    {"an element of a vector the method made: no check", {212, 1, 76, 217, 0x01, 101}, 0, 1, {}, 0, "abortSend0", 48,
     framed + " 53 68 {abs:nil} be08000000 bb {abs:Array} ba {abs:nil} e8 {rel:createArray} 895df0 8b4df0 8b09 ff7104 5b " +
         ret},
    {"forward jump threaded past push false and jump-if-false", {16, 194, 17, 102, 108, 17, 102, 72, 193, 74, 101, 75, 101},
     2, 0, {}, 0, "abortSend2", 45,
     framed + " 53 56 57 8b5df0 81fb {abs:false} 7414 81fb {abs:true} 740a b91a000000 e8 {rel:notBoolean0}"
              " eb02 eb00 bb0b000000 c9 c3"},
    {"self's body is loaded again after mustBeBoolean, and kept past the conditional", {0, 102, 16, 193, 0, 101, 96},
     1, 0, {}, 0, "abortSend1", 44,
     framed + " 53 56 8b55f4 8b12 8b5df0 81fb {abs:false} 7425 81fb {abs:true} 7505 e914000000 b900000000 e8"
              " {rel:notBoolean0} 8b55f4 8b12 e9d7ffffff 8b1a " + ret + " 8b5df4 " + ret},
    {"block: the copied value", {203, 1, 101}, 0, 0, {}, 0, "abortSend0", 25,
     "55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72e1 53 8b45f4 8b00 ff7008 5b " + ret, true},
  };
  // The map of names is built again for each row, and all rows share the heap of this test.
  for (const GoldenCase &c : cases) check(c);
}

// Each row is translated twice: first where the larger block it needs cannot be had, then after a
// reset with room. The first run checks that nothing is written past the block, the second that
// the code is complete.
TEST_F(Golden, InstructionsThatEmitMuchGetRoom) {
  // one instruction whose code is far larger than the estimate gives it: the
  // block is enlarged and the code is whole
  std::vector<uint8_t> sendMany = {68};
  for (int i = 0; i < 150; i++) sendMany.insert(sendMany.end(), {28});
  sendMany.insert(sendMany.end(), {252, 150, 1, 101});
  struct Row {
    const char *what;
    std::vector<uint8_t> bytecodes;
    bool block;
    std::vector<oop> literals;
    // A lower bound that shows the pushes are all there. A push from memory takes 3 bytes with a
    // short displacement and 6 with a long one, so 200 copied values come to 96 + 1008 = 1104. Of
    // 150 arguments two go in registers and 148 are pushed with 5 bytes, which makes 740.
    uint32_t minimumCode;
  } rows[] = {
    {"200 copied values", {203, 200, 101}, true, {}, 32 * 3 + 168 * 6},
    {"a send of 150 literal arguments", sendMany, false, {h.nil, h.nil}, 148 * 5},
  };
  for (const Row &r : rows) {
    // the first estimate fits a hole left by a larger method, below a live one
    oop foo = h.symbol("foo");
    std::vector<uint8_t> sends;
    // Forty sends whose results are dropped make this method large enough for the first estimate
    // of the method under test.
    for (int i = 0; i < 40; i++) sends.insert(sends.end(), {68, 112, 102});
    sends.push_back(96);
    // The order matters: this method is translated before the live one, so that freeing it leaves
    // a hole with a neighbour to watch.
    uint32_t hole = tTranslate(h.method(sends, 0, 0, {foo}, h.objectClass), 0, nullptr);
    uint32_t live = tTranslate(h.method({68, 112, 101}, 0, 0, {foo}, h.objectClass), 0, nullptr);
    ASSERT_GE(hole, 5u);
    ASSERT_GE(live, 5u);
    auto *liveHeader = reinterpret_cast<NMethodHeader *>((uintptr_t)live);
    // A copy taken while the neighbour is known to be whole. Its size also fixes how much is
    // compared later, so a damaged header could not shorten the comparison.
    std::vector<uint8_t> liveBytes(reinterpret_cast<uint8_t *>(liveHeader),
                                   reinterpret_cast<uint8_t *>(liveHeader) + liveHeader->usedSize);
    // Freed only after the live method has been placed; otherwise that method could take the hole
    // itself.
    nmFree(reinterpret_cast<NMethodHeader *>((uintptr_t)hole));
    // The size is what lies between the free pointer and the list, less the gap and 8 bytes,
    // rounded down to a multiple of 4. With this taken, the hole is the place left for the next
    // translation.
    ASSERT_NE(nmAlloc((nmZone.list - nmZone.free - NMListGap - 8) & ~3u), nullptr);   // the rest of the zone
    oop m = h.method(r.bytecodes, 0, 0, r.literals, h.objectClass, r.block);
    // the larger block it needs does not fit: no room, and the next block is intact
    EXPECT_EQ(tTranslate(m, 0, nullptr), (uint32_t)TranslateNoRoom) << r.what;
    EXPECT_EQ(hexString(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(liveHeader),
                                             reinterpret_cast<uint8_t *>(liveHeader) + liveBytes.size())),
              hexString(liveBytes))
        << r.what << ": the next block was overwritten";
    // Gives up the filled zone. Oops made before it are not used again, so the method is built
    // anew.
    h.reset();
    m = h.method(r.bytecodes, 0, 0, r.literals, h.objectClass, r.block);
    uint32_t nm = tTranslate(m, 0, nullptr);
    ASSERT_GE(nm, 5u) << r.what;
    // A method with a refused instruction would also yield an address, so a valid result alone
    // does not show that the whole method was translated.
    EXPECT_EQ(tState.refusedIndex, -1) << r.what;
    auto *header = reinterpret_cast<NMethodHeader *>((uintptr_t)nm);
    EXPECT_GT(nmCodeEnd(header) - nm, r.minimumCode) << r.what;
    // Byte 29 follows the continuation word in blocks as well as in methods, so one start serves
    // both rows.
    const uint8_t *from = reinterpret_cast<const uint8_t *>(header) + 29;
    const uint8_t *to = reinterpret_cast<const uint8_t *>((uintptr_t)nmCodeEnd(header));
    EXPECT_EQ(ownLengths(addr(from), addr(to)), objdumpLengths(from, to)) << r.what;
  }
}

// The names and their order are fixed here, as is the end of the table: one entry past the count
// has an empty name.
TEST_F(Golden, StubNamesForTheProfile) {
  // A translation comes first, and the table is read after it.
  ASSERT_GE(tTranslate(h.method({96}, 0, 0, {}, h.objectClass), 0, nullptr), 5u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < tStubNameCount; i++) names.push_back(tStubNames[i].name);
  std::vector<std::string> expected = {
    "OtherCode", "CompactedCode", "NrtAbortSend", "NrtAbortPrimFail", "NrtAbortSend1", "NrtAbortPrimFail1",
    "NrtAbortSend2", "NrtAbortPrimFail2", "NrtAbortSendNoFrame", "NrtStoreInstVar0", "NrtStoreInstVar1",
    "NrtStoreInstVar2", "NrtStoreInstVar3", "NrtStoreInstVarN", "NrtNotBoolean0", "NrtNotBoolean1", "NrtNotBoolean2",
    "NrtCreateArray", "NrtMakeCopyingBlock 1Value",
  };
  EXPECT_EQ(names, expected);
  // Ties a name to its address: index 2 is NrtAbortSend, the stub for methods without arguments.
  EXPECT_EQ(tStubNames[2].address, tStubs.abortSend[0]);
  EXPECT_EQ(tStubNames[tStubNameCount].name[0], 0);
}

// With this option bit, arrays and one-value closures are made by calls to the glue functions,
// with the same registers loaded as for the stubs. The two stubs are then absent from the name
// table too.
TEST_F(Golden, WithoutTemplatesArraysAndBlocksCallTheEngine) {
  // Set after SetUp and before the first translation of the test, so that the code and the stub
  // table both follow it.
  engineDebugOptions = 0x10;
  oop lit = h.method({216, 1, 101}, 0, 0, {}, h.objectClass, true);
  extraNames["lit"] = lit;
  // Not in the common list, which has the stub createArray for this purpose.
  extraNames["glueCreateArray"] = glue(glueCreateArray);
  extraNames["glueCreateCopyingBlock1"] = glue(glueCreateCopyingBlock1);
  const std::string framed = std::string(anyClassCheck) + " 55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72cf";
  check({"new Array of 3 slots", {212, 2, 101}, 0, 0, {}, 0, "abortSend0", 43,
         framed + " 53 be0c000000 bb {abs:Array} ba {abs:nil} e8 {rel:glueCreateArray} c9 c3"});
  check({"copying block of one value", {16, 250, 0, 1, 101}, 1, 0, {lit}, 0, "abortSend1", 44,
         framed + " 53 56 8b75f0 bb {abs:lit} e8 {rel:glueCreateCopyingBlock1} c9 c3"});
  // The options are global, so they are put back for the tests that follow. A failure inside check
  // returns to here and does not skip this line.
  engineDebugOptions = 0;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < tStubNameCount; i++) names.push_back(tStubNames[i].name);
  // In the full table NrtCreateArray and the copying-block stub come after this name; here it is
  // the last.
  EXPECT_EQ(names.back(), "NrtNotBoolean2");
}

// Bit 20 lowers the level from 22 to 7, bit 22 turns it to -1, and bit 22 wins when both are set.
TEST_F(Golden, InlineLevelFollowsTheOptionBits) {
  struct Row {
    uint32_t options;
    int32_t level;
  } rows[] = {{0, 22}, {1u << 20, 7}, {1u << 22, -1}, {(1u << 20) | (1u << 22), -1}};
  for (const Row &r : rows) {
    engineDebugOptions = r.options;
    // The level is computed when this is called, so changing the options alone has no effect on
    // it.
    tranSetInlineLevel();
    EXPECT_EQ(inlineLevel, r.level) << r.options;
  }
  engineDebugOptions = 0;
  // Derives the level again from the cleared options, which brings back 22.
  tranSetInlineLevel();
}

// At level 22 the bytecode 182 is a compare of ebx and esi; at 7 it loads the selector and calls
// glueSend1 like other sends.
TEST_F(Golden, InlineLevelSevenSendsIdentity) {
  inlineLevel = 7;
  const std::string framed = std::string(anyClassCheck) + " 55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72cf";
  check({"== as a real send", {16, 17, 182, 101}, 2, 0, {}, 0, "abortSend2", 45,
         framed + " 53 56 57 8b75ec 8b5df0 ba {abs:eq} e8 {rel:glueSend1} c9 c3"});
  // Put back by hand to the value that belongs to options of 0, because the variable was set
  // directly.
  inlineLevel = 22;
}

TEST_F(Golden, EstimatesAndExtendedHeaders) {
  // A method without bytecodes must still be translated.
  oop empty = h.method({}, 0, 0, {}, h.objectClass);
  ASSERT_GE(tTranslate(empty, 0, nullptr), 5u);
  // The size asked for grows by 12 for each byte of bytecode plus a fixed 30: here 360 + 80 = 440.
  // It is read right after the translation, since the next one replaces it.
  EXPECT_EQ(nmZone.request, (0 + 30) * 12 + 70 + 10u);
  oop withPrim = h.method({254, 0, 9, 96}, 1, 0, {}, h.objectClass);
  ASSERT_GE(tTranslate(withPrim, 0, nullptr), 5u);
  // A primitive counts as 30 more bytecodes: (4 + 60) * 12 + 84 = 852.
  EXPECT_EQ(nmZone.request, (4 + 30 + 30) * 12 + 70 + 14u);
  oop fourTemps = h.method({96}, 0, 4, {}, h.objectClass);
  uint32_t r = tTranslate(fourTemps, 0, nullptr);
  ASSERT_GE(r, 5u);
  auto *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  // 15 in the flags is not the frame's size but goes with an extended header, which holds the real
  // counts; the size there is 12.
  EXPECT_EQ((nm->flags & NMFrameMask) >> NMFrameShift, 15u);
  EXPECT_EQ(nmExtNumTemps(nm), 4u);
  EXPECT_EQ(nmExtNumArgs(nm), 0u);
  EXPECT_EQ(nmExtFrameSize(nm), 12u);
}

}  // namespace

namespace {

// Runs a print function on a stream in memory and returns its text. The argument travels as a void
// pointer and print is a plain function pointer, so the lambdas passed here cannot capture
// anything.
std::string captured(void (*print)(FILE *, const void *), const void *arg) {
  char *text = nullptr;
  size_t size = 0;
  FILE *s = open_memstream(&text, &size);
  print(s, arg);
  // The text pointer can be relied on only once the stream is closed or flushed. After that the
  // buffer belongs to the caller, who frees it once it has been copied.
  fclose(s);
  std::string out(text);
  free(text);
  return out;
}

// Offsets in the listing are hexadecimal and count from the header: the code starts at nm@014,
// byte 20, and the body at nm@032, byte 50.
TEST_F(Golden, Listings) {
  oop m = h.method({0, 101}, 0, 0, {}, h.objectClass);
  uint32_t r = tTranslate(m, 0, nullptr);
  ASSERT_GE(r, 5u);
  std::string listing = captured([](FILE *s, const void *nm) {
    nmDisassemble(static_cast<const NMethodHeader *>(nm), s, 1, 1);
  }, (const void *)(uintptr_t)r);
  char first[64];
  snprintf(first, sizeof first, "nm@014: mov $0x%x,%%eax\n", tStubs.abortSendNoFrame);
  // Compares just the beginning, because the rest of the listing holds more addresses that change
  // with the placement.
  EXPECT_EQ(listing.substr(0, strlen(first)), first);
  EXPECT_NE(listing.find("nm@032: mov (%ebx),%edx\nnm@034: mov (%edx),%ebx\nnm@036: ret\n"), std::string::npos);
  EXPECT_NE(listing.find("PC map:\n"), std::string::npos);
  // An address 4 bytes into a block must be refused with a message, not read as a header.
  std::string refused = captured([](FILE *s, const void *nm) {
    nmDisassemble(static_cast<const NMethodHeader *>(nm), s, 0, 0);
  }, (const void *)(uintptr_t)(r + 4));
  char expected[64];
  snprintf(expected, sizeof expected, "0x%x is not an nmethod\n", r + 4);
  EXPECT_EQ(refused, expected);
}

}  // namespace
