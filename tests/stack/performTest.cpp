// Block evaluation and perform run through the primitive stubs: the target
// is entered as if the primitive's send site had called it (registers and
// the stack it returns to), failures leave the stack as it was.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "sendDoubles.h"
#include "vmSend.h"
#include "vmTranIface.h"
#include "vmObjAlloc.h"
#include "tPrim.h"
#include "glue.h"
#include "../glue/harness.h"

// Calls the block evaluation and perform primitives through their call stubs and checks where
// control ends up and with what registers and stack. world resets the fixture and builds the
// caller's frame, the pushed words and the two return addresses; a test then makes its objects,
// registers fake code in fakeLookups and calls runPrim. Fake targets jump from their glue entries
// to different captures, so the captured where tells a method entry, a block entry and a failure
// apart. Objects have to be made after world, which is why some pushed words start as 0 and are
// filled in later.
static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

namespace {
// Compared with the captured where; Method and Block must stay equal to the capture numbers that
// target's two entries lead to.
enum Where { Method = 1, Block = 2, Failed = 3 };

// S and esp are addresses, and esp is S - 4. Pushed words start at S + 4 with the last pushed
// first, followed by the caller's operands 902 and 901.
struct PrimWorld {
  NMethodHeader *caller, *primMethod;
  uint32_t S;        // the send's return address word
  uint32_t esp;      // the stub's call: the failure address on top
  oop klass, selector;
};

oop newClass(uint32_t format, oop super) {
  oop k = fixtureObject(3);
  slots(k)[0] = super;
  slots(k)[ClassFormatSlot] = si((int32_t)format);
  return k;
}

// Glue entries of a fake target: methods to capture 1, blocks to capture 2.
NMethodHeader *target(uint32_t nArgs, bool block = false) {
  NMethodHeader *nm = fakeNMethod({nArgs, 0, 12, false, block});
  uint8_t *code = reinterpret_cast<uint8_t *>(nm);
  // 0xEB is the x86 short jump. Its one-byte displacement counts from the end of the two-byte
  // instruction, hence the entry + 2, and the distance must fit a signed byte.
  code[glueEntry] = 0xEB;
  code[glueEntry + 1] = (uint8_t)(FakeBodyOffset - (glueEntry + 2));
  code[blockGlueEntry] = 0xEB;
  code[blockGlueEntry + 1] = (uint8_t)(FakeReturnOffset - (blockGlueEntry + 2));
  return nm;
}

// Slot k holds -1 - k, so an error seen in a test names its slot: -4 is slot 3, -5 slot 4, -6 slot
// 5 and -8 slot 7.
void installErrors() {
  oop errors = fixtureObject(37);
  for (int k = 0; k < 37; k++) slots(errors)[k] = si(-1 - k);
  sysOops[SysOopPrimitiveErrors] = errors;
}

// A caller with two operands sends a primitive method of primArgs
// arguments: its pushed words, the return address, and the failure address.
PrimWorld world(uint32_t primArgs, const std::vector<oop> &pushed) {
  fixtureReset(4);
  fakeLookups.clear();
  fakeBinds.clear();
  installErrors();
  // The table is set up and the perform primitives registered before any runPrim, which takes the
  // argument count and the handler from it.
  tPrimTableInit();
  sendRegisterPerformPrimitives();
  PrimWorld w;
  w.klass = newClass(FormatPointers, fixtureNil());
  w.selector = fixtureObject(0);
  sysOops[SysOopMessageClass] = newClass(3 | FormatPointers, fixtureNil());
  sysOops[SysOopBlockClosureClass] = newClass(3 | FormatPointers, fixtureNil());
  sysOops[SysOopDoesNotUnderstandSelector] = fixtureObject(0);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  w.caller = fakeNMethod({0, 0, 12});
  b.frame(w.caller, si(1), {}, {}, {si(901), si(902)}, 0);
  for (oop p : pushed) b.push(p);
  b.push(addrOf(w.caller) + FakeSendReturnOffset);
  w.S = b.sp;
  w.primMethod = fakeNMethod({primArgs, 0, 12, true});
  b.push(addrOf(w.primMethod) + FakeFailOffset);
  w.esp = b.sp;
  page->sp = b.sp;
  return w;
}

// The table's argument count picks the stub: 0 to 3 have their own, and larger counts share the
// last one. The receiver goes in ebx, the count in ecx, the handler in edx; esi and edi carry the
// last two arguments, and earlier ones must already lie above S.
HarnessRegs runPrim(const PrimWorld &w, uint32_t number, oop receiver, oop esi, oop edi) {
  const PrimitiveTableEntry *e = tPrimEntry(number);
  void (*stubs[])() = {gluePrimCall0, gluePrimCall1, gluePrimCall2, gluePrimCallOut3, gluePrimCallOutN};
  uint32_t n = e->nArgs;
  HarnessRegs in{0, receiver, n, e->handler, esi, edi, currentStack->fp, w.esp, 0, 0}, out{};
  harnessRun(&in, stubs[n < 4 ? n : 4], &out);
  return out;
}

oop closureOn(oop method) {
  oop c = fixtureObject(3);
  headerOf(c)->klass = sysOops[SysOopBlockClosureClass];
  slots(c)[0] = method;
  return c;
}

oop arrayOf(const std::vector<oop> &v) {
  oop a = vmAllocArray((uint32_t)v.size());
  for (size_t k = 0; k < v.size(); k++) slots(a)[k] = v[k];
  return a;
}

std::vector<oop> wordsFrom(uint32_t address, uint32_t count) {
  std::vector<oop> v;
  for (uint32_t k = 0; k < count; k++) v.push_back(memWord(address + 4 * k));
  return v;
}
}  // namespace

TEST(BlockEvaluation, EntersTheBlockAsIfSentFromTheSite) {
  struct Case {
    const char *what;
    uint32_t prim, blockArgs;
    bool arrayForm;
    std::vector<oop> regs;     // ebx-side arguments given to the stub (esi, edi)
    std::vector<oop> pushed;   // pushed by the primitive's send (3 args)
    uint32_t esi, edi;         // expected in the block
    std::vector<oop> above;    // expected above the return address, up to the caller's operands
  };
  oop A = si(100), B = si(101), C = si(102);
  std::vector<Case> cases = {
    {"value", 501, 0, false, {}, {}, 0, 0, {}},
    {"value:", 502, 1, false, {A}, {}, A, 0, {}},
    {"value:value:", 503, 2, false, {A, B}, {}, A, B, {}},
    {"value:value:value: keeps the pushed closure and argument 0", 504, 3, false, {B, C}, {/*closure*/ 0, A}, B, C, {A, 0}},
    {"valueWithArguments: of 0", 500, 0, true, {}, {}, 0, 0, {}},
    {"valueWithArguments: of 1", 500, 1, true, {A}, {}, A, 0, {}},
    {"valueWithArguments: of 3", 500, 3, true, {A, B, C}, {}, B, C, {A, 0}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Primitive 500 takes one argument, the Array, however many arguments the block has; the
    // others take as many as the block.
    PrimWorld w = world(c.prim == 500 ? 1 : c.blockArgs, c.pushed);
    oop method = fixtureMethod(0);
    oop closure = closureOn(method);
    // A 0 stands for the closure, which exists only now. With two words pushed, word 0 is at S + 8
    // and word 1 at S + 4.
    for (uint32_t k = 0; k < c.pushed.size(); k++)
      if (c.pushed[k] == 0) memWord(w.S + 4 * (uint32_t)(c.pushed.size() - k)) = closure;
    for (oop &p : c.above) if (p == 0) p = closure;
    NMethodHeader *nm = target(c.blockArgs, true);
    // Block code is looked up with the method in the selector's place and the argument count in
    // the class's place.
    fakeLookups.push_back({method, si((int)c.blockArgs), {addrOf(nm)}});
    oop esi = c.arrayForm ? arrayOf(c.regs) : (c.regs.size() > 0 ? c.regs[c.regs.size() > 2 ? 1 : 0] : 0);
    oop edi = c.arrayForm ? 0 : (c.regs.size() > 1 ? c.regs.back() : 0);
    if (c.prim == 504) { esi = c.regs[0]; edi = c.regs[1]; }
    HarnessRegs out = runPrim(w, c.prim, closure, esi, edi);
    ASSERT_EQ(out.where, (uint32_t)Block);
    EXPECT_EQ(out.ebx, closure);
    // A register is compared only when the block has an argument for it; otherwise its content is
    // left open.
    if (c.blockArgs >= 1) EXPECT_EQ(out.esi, c.esi);
    if (c.blockArgs >= 2) EXPECT_EQ(out.edi, c.edi);
    uint32_t k = (uint32_t)c.above.size();
    EXPECT_EQ(memWord(out.esp), addrOf(w.caller) + FakeSendReturnOffset);
    EXPECT_EQ(wordsFrom(out.esp + 4, k), c.above);
    // For valueWithArguments: of 3 nothing was pushed beforehand, so the primitive has to put
    // closure and A between the operands and the return address: A at esp + 4, closure at esp + 8,
    // 902 at esp + 12.
    EXPECT_EQ(wordsFrom(out.esp + 4 + 4 * k, 2), (std::vector<oop>{si(902), si(901)}));
  }
}

TEST(BlockEvaluation, FailuresLeaveTheStack) {
  // A header of -1 means that code is registered for the method, so the count is judged from the
  // nMethod. Any other header goes into the method's slot 0 with no code registered, and the
  // refusal has to come from the header.
  struct Case {
    const char *what; uint32_t prim; int header; uint32_t nmArgs; bool useArray; size_t arraySize; oop error;
    bool otherClass = false;   // the receiver is no instance of the closure class
  } cases[] = {
    {"Array of the wrong size", 500, -1, 2, true, 3, si(-8)},
    {"argument not an Array", 500, -1, 2, false, 0, si(-4)},
    {"nMethod of another count", 502, -1, 2, false, 0, si(-8)},
    {"not a block method", 501, 0, 0, false, 0, si(-5)},
    {"block header of another count", 502, (1 << 5) | (2 << 2), 0, false, 0, si(-8)},
    // its block would read copied values past it
    {"receiver of another class", 501, -1, 0, false, 0, si(-5), true},
    {"receiver of another class, Array form", 500, -1, 1, true, 1, si(-5), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PrimWorld w = world(c.prim == 501 ? 0 : 1, {});
    oop method = fixtureObject(2);
    slots(method)[0] = si(c.header < 0 ? 0 : c.header);
    oop closure = closureOn(method);
    // In the Array form the size, the code's count and the lookup key are all 1, so the receiver's
    // class is all that can make it fail.
    if (c.otherClass) headerOf(closure)->klass = w.klass;
    if (c.header < 0) {
      NMethodHeader *nm = target(c.nmArgs, true);
      fakeLookups.push_back({method, si(c.prim == 500 ? (int)c.arraySize : 1), {addrOf(nm)}});
    }
    oop arg = c.useArray ? arrayOf(std::vector<oop>(c.arraySize, si(1))) : si(1);
    HarnessRegs out = runPrim(w, c.prim, closure, arg, 0);
    ASSERT_EQ(out.where, (uint32_t)Failed);
    EXPECT_EQ(currentStack->primErr, c.error);
    // The failure address has been popped and the send's return address is on top again, as the
    // primitive method's own code expects.
    EXPECT_EQ(out.esp, w.S);
    EXPECT_EQ(memWord(out.esp), addrOf(w.caller) + FakeSendReturnOffset);
  }
}

TEST(Perform, EntersTheMethodAsIfSentFromTheSite) {
  oop A = si(100), B = si(101), C = si(102);
  struct Case {
    const char *what;
    uint32_t prim;
    std::vector<oop> operands;   // after the receiver: what the stub gets (0 = the selector, 1 = an Array of args)
    std::vector<oop> args;       // the target's arguments
    oop superOf;                 // class argument of 515, or 0
  };
  std::vector<Case> cases = {
    {"perform:", 511, {0}, {}, 0},
    {"perform:with:", 512, {0, A}, {A}, 0},
    {"perform:with:with: drops the pushed receiver and selector", 513, {0, A, B}, {A, B}, 0},
    {"perform:withArguments: of 2", 510, {0, 1}, {A, B}, 0},
    {"perform:withArguments: of 3", 510, {0, 1}, {A, B, C}, 0},
    {"perform:withArguments:inSuperclass:", 515, {0, 1, 2}, {A}, 1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t primArgs = (uint32_t)c.operands.size();
    // Placeholders for the pushed receiver and arguments, filled in below.
    PrimWorld w = world(primArgs, std::vector<oop>(primArgs > 2 ? primArgs - 1 : 0, 0));
    oop klass = w.klass;
    oop sub = newClass(FormatPointers, klass);
    oop receiver = fixtureObject(1);
    // For 515 the receiver is an instance of sub and sub is the class argument, but the code is
    // registered under klass alone, so the lookup has to start at the superclass.
    headerOf(receiver)->klass = c.superOf ? sub : klass;
    oop array = arrayOf(c.args);
    std::vector<oop> given;
    for (oop o : c.operands) given.push_back(o == 0 ? w.selector : o == 1 ? array : o == 2 ? sub : o);
    if (primArgs > 2) {
      memWord(w.S + 4 * (primArgs - 1)) = receiver;
      for (uint32_t k = 0; k + 2 < primArgs; k++) memWord(w.S + 4 * (primArgs - 2 - k)) = given[k];
    }
    uint32_t n = (uint32_t)c.args.size();
    NMethodHeader *nm = target(n);
    fakeLookups.push_back({w.selector, klass, {addrOf(nm)}});
    oop esi = primArgs >= 2 ? given[primArgs - 2] : given[0];
    oop edi = primArgs >= 2 ? given[primArgs - 1] : 0;
    HarnessRegs out = runPrim(w, c.prim, receiver, esi, edi);
    ASSERT_EQ(out.where, (uint32_t)Method);
    EXPECT_EQ(out.ebx, receiver);
    if (n >= 1) EXPECT_EQ(out.esi, c.args[n >= 2 ? n - 2 : 0]);
    if (n >= 2) EXPECT_EQ(out.edi, c.args[n - 1]);
    EXPECT_EQ(memWord(out.esp), addrOf(w.caller) + FakeSendReturnOffset);
    std::vector<oop> above;
    if (n > 2) {
      // Lists the stack arguments from the return address upwards, so the last of them comes
      // first. For A, B, C k takes only the value 0: A, then the receiver. The test before the
      // decrement ends the loop at 0 although k is unsigned.
      for (uint32_t k = n - 2; k-- > 0;) above.push_back(c.args[k]);
      above.push_back(receiver);
    }
    above.push_back(si(902));
    above.push_back(si(901));
    // With two target arguments 902 must follow the return address directly, so in the 513 case
    // the pushed receiver and selector have to be gone.
    EXPECT_EQ(wordsFrom(out.esp + 4, (uint32_t)above.size()), above);
  }
}

TEST(Perform, NotUnderstoodSendsDoesNotUnderstandWithTheArguments) {
  oop A = si(100), B = si(101), C = si(102);
  PrimWorld w = world(2, {});
  oop receiver = fixtureObject(1);
  headerOf(receiver)->klass = w.klass;
  NMethodHeader *dnu = target(1);
  // Only the doesNotUnderstand selector is registered, so the lookup of w.selector finds nothing.
  fakeLookups.push_back({sysOops[SysOopDoesNotUnderstandSelector], w.klass, {addrOf(dnu)}});
  HarnessRegs out = runPrim(w, 510, receiver, w.selector, arrayOf({A, B, C}));
  ASSERT_EQ(out.where, (uint32_t)Method);
  EXPECT_EQ(out.ebx, receiver);
  // The message replaces the three arguments as the single one in esi: slot 0 is the selector,
  // slot 1 an Array of the arguments, slot 2 nil.
  oop message = out.esi;
  EXPECT_EQ(slots(message)[0], w.selector);
  oop args = slots(message)[1];
  EXPECT_EQ(std::vector<oop>(slots(args), slots(args) + 3), (std::vector<oop>{A, B, C}));
  EXPECT_EQ(slots(message)[2], fixtureNil());
  EXPECT_EQ(out.esp, w.S);
}

TEST(Perform, FailuresLeaveTheStack) {
  PrimWorld w = world(2, {});
  oop receiver = fixtureObject(1);
  headerOf(receiver)->klass = w.klass;
  NMethodHeader *nm = target(2);
  fakeLookups.push_back({w.selector, w.klass, {addrOf(nm)}});
  struct Case { const char *what; uint32_t prim; oop esi, edi; oop error; } cases[] = {
    {"wrong count", 510, w.selector, arrayOf({si(1)}), si(-8)},
    {"not an Array", 510, w.selector, si(1), si(-4)},
    {"fixed wrong count", 512, w.selector, si(1), si(-8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HarnessRegs out = runPrim(w, c.prim, receiver, c.esi, c.edi);
    ASSERT_EQ(out.where, (uint32_t)Failed);
    EXPECT_EQ(currentStack->primErr, c.error);
    EXPECT_EQ(out.esp, w.S);
    // All cases share one world. The failure address was popped by the run just done and its word
    // may have been overwritten, so it is put back for the next case.
    memWord(w.esp) = addrOf(w.primMethod) + FakeFailOffset;
  }
}

TEST(Perform, RunningAMethodOutsideItsClassFails) {
  PrimWorld w = world(2, {});
  oop klass = newClass(FormatPointers, fixtureNil());
  oop other = newClass(FormatPointers, fixtureNil());
  oop method = fixtureObject(2);
  // Slot 1 of the method holds the class it belongs to; 523 compares the object it is to run on
  // with this.
  slots(method)[1] = klass;
  // The code is made for this given method, which target cannot do, so the entry jump is written
  // here by hand.
  NMethodHeader *nm = fakeNMethod({1, 0, 12}, method);
  uint8_t *code = reinterpret_cast<uint8_t *>(nm);
  code[glueEntry] = 0xEB;
  code[glueEntry + 1] = (uint8_t)(FakeBodyOffset - (glueEntry + 2));
  oop stranger = fixtureObject(0);
  headerOf(stranger)->klass = other;
  // For 523 the method itself is the receiver, esi the object to run it on and edi the Array of
  // arguments. On success that object takes the method's place in ebx and the Array's element goes
  // to esi.
  HarnessRegs out = runPrim(w, 523, method, stranger, arrayOf({si(4)}));
  ASSERT_EQ(out.where, (uint32_t)Failed);
  EXPECT_EQ(currentStack->primErr, si(-6));
  // An instance of a subclass runs it.
  oop sub = newClass(FormatPointers, klass);
  oop member = fixtureObject(0);
  headerOf(member)->klass = sub;
  memWord(w.esp) = addrOf(w.primMethod) + FakeFailOffset;
  out = runPrim(w, 523, method, member, arrayOf({si(4)}));
  ASSERT_EQ(out.where, (uint32_t)Method);
  EXPECT_EQ(out.ebx, member);
  EXPECT_EQ(out.esi, si(4));
  EXPECT_EQ(out.esp, w.S);
  // A block's code takes its receiver for a closure: it is not run so.
  oop block = fixtureObject(2);
  slots(block)[1] = klass;
  uint8_t *blockCode = reinterpret_cast<uint8_t *>(fakeNMethod({1, 0, 12, false, true}, block));
  // The class and the object would be accepted here, so the block flag alone decides. The jump
  // leads to the method capture, so a block that was run after all would show up as Method.
  blockCode[glueEntry] = 0xEB;
  blockCode[glueEntry + 1] = (uint8_t)(FakeBodyOffset - (glueEntry + 2));
  memWord(w.esp) = addrOf(w.primMethod) + FakeFailOffset;
  out = runPrim(w, 523, block, member, arrayOf({si(4)}));
  ASSERT_EQ(out.where, (uint32_t)Failed);
  EXPECT_EQ(currentStack->primErr, si(-6));
}
