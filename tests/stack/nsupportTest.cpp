// Closure and Array creation through the glue: the object answered in ebx,
// the values consumed from above the return address, the stack left
// behind; and the store check of a store into an old object.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "glue.h"
#include "mmRemember.h"
#include "vmObjAlloc.h"
#include "../glue/harness.h"

// Drives the object-creating and store-check stubs on a hand-built stack, then compares the
// captured registers, the stack pointer and the heap objects with what is expected. nsFrame resets
// the fixture, builds one frame and pushes the stub's stack values and return address; runGlue
// starts the stub on that frame and hands back the registers at its exit. Because nsFrame resets,
// a test makes its methods, objects and remembered table after calling it. A captured where of 0
// means the stub returned through the pushed address, and the tests assert that before they look
// into an answered object.
static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

namespace {
// esp is the address of the return address, the lowest word pushed; the values start at esp + 4,
// the last pushed first. closureClass keeps the class object installed for this run, to compare
// with a new closure's class.
struct NsFrame {
  StackPage *page;
  uint32_t fp, esp;
  oop closureClass;
};
}

// A frame with two operands below the values the routine takes, then the
// values (v[0] pushed first) and the return address into the code.
static NsFrame nsFrame(const std::vector<oop> &values) {
  fixtureReset(4);
  NsFrame f;
  f.closureClass = fixtureObject(3);
  sysOops[SysOopBlockClosureClass] = f.closureClass;
  f.page = stackPageAllocate(0);
  FrameBuilder b(f.page, fixtureNil());
  f.fp = b.frame(fakeNMethod({0, 0, 12}), si(7), {}, {}, {si(901), si(902)}, 0);
  for (oop v : values) b.push(v);
  b.push(captureAddress(0));
  f.esp = b.sp;
  // The page record is set by hand to the same sp and fp that runGlue puts in the registers, so
  // the two agree when the stub is entered.
  f.page->sp = b.sp;
  f.page->fp = f.fp;
  return f;
}

// ebx and esi mean what the stub takes: method and count for closures, a byte size in esi for
// glueCreateArray, value and object for the store check. The return address is written on each
// call, so one frame can serve several runs.
static HarnessRegs runGlue(void (*stub)(), const NsFrame &f, uint32_t ebx, uint32_t esi) {
  HarnessRegs in{0, ebx, 0, 0, esi, 0, f.fp, f.esp, 0, 0}, out{};
  memWord(f.esp) = captureAddress(0);   // the capture's flags push overwrites it
  harnessRun(&in, stub, &out);
  return out;
}

// The length comes from the object's own header, so comparing with an expected vector also catches
// an Array of the wrong size.
static std::vector<oop> arrayElements(oop array) {
  std::vector<oop> v;
  for (uint32_t i = 0; i < slotCount(headerOf(array)); i++) v.push_back(slots(array)[i]);
  return v;
}

TEST(NativeSupport, ClosuresAndArraysFromTheStack) {
  enum Outer { NoOuter, FrameContext };
  enum Copied { NilCopied, ValueCopied, ArrayCopied };
  struct Case {
    const char *what;
    void (*stub)();
    uint32_t count;            // esi (or ebx for cons array) count
    std::vector<oop> values;   // pushed, first pushed first
    bool closure;
    Outer outer;
    Copied copied;
    uint32_t consumed;         // values taken off the stack
  } cases[] = {
    {"copying block of 0", glueCreateCopyingBlock, 0, {}, true, NoOuter, ArrayCopied, 0},
    {"copying block of 1 keeps an Array", glueCreateCopyingBlock, 1, {si(1)}, true, NoOuter, ArrayCopied, 1},
    {"copying block of 3", glueCreateCopyingBlock, 3, {si(1), si(2), si(3)}, true, NoOuter, ArrayCopied, 3},
    {"full block", glueCreateFullBlock, 0, {si(5)}, true, FrameContext, NilCopied, 0},
    {"full copying block of 0", glueCreateFullCopyingBlock, 0, {si(5)}, true, FrameContext, NilCopied, 0},
    {"full copying block of 1 keeps the value", glueCreateFullCopyingBlock, 1, {si(1)}, true, FrameContext, ValueCopied, 1},
    {"full copying block of 2", glueCreateFullCopyingBlock, 2, {si(1), si(2)}, true, FrameContext, ArrayCopied, 2},
    {"cons array of 3", glueConsArray, 3, {si(1), si(2), si(3)}, false, NoOuter, ArrayCopied, 3},
    {"cons array of 0", glueConsArray, 0, {si(4)}, false, NoOuter, ArrayCopied, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NsFrame f = nsFrame(c.values);
    oop method = fixtureObject(2);
    bool cons = c.stub == glueConsArray;
    // The cons stub gets its count in ebx, where the closure stubs get the method; esi holds the
    // count in both cases.
    HarnessRegs out = runGlue(c.stub, f, cons ? c.count : method, c.count);
    ASSERT_EQ(out.where, 0u);
    // The return address is popped along with the consumed values: a copying block of 3 ends 4 * 3
    // + 4 = 16 bytes above the entry esp.
    EXPECT_EQ(out.esp, f.esp + 4 * c.consumed + 4);
    EXPECT_EQ(out.ebp, f.fp);
    // What is left on the stack: the unconsumed values and the operands below.
    uint32_t left = (uint32_t)c.values.size() - c.consumed;
    for (uint32_t i = 0; i < left; i++) EXPECT_EQ(memWord(out.esp + 4 * (left - 1 - i)), c.values[i]);
    EXPECT_EQ(memWord(out.esp + 4 * left), si(902));
    EXPECT_EQ(memWord(out.esp + 4 * left + 4), si(901));
    // Each case consumes all of its values or none, so counting from the first pushed value gives
    // the right ones. Element 0 is thus the value pushed first, at the highest address.
    std::vector<oop> expectCopied(c.values.begin(), c.values.begin() + c.consumed);
    oop answer = out.ebx;
    if (!c.closure) {
      EXPECT_EQ(headerOf(answer)->klass, sysOops[SysOopArrayClass]);
      EXPECT_EQ(arrayElements(answer), expectCopied);
      continue;
    }
    EXPECT_EQ(headerOf(answer)->klass, f.closureClass);
    EXPECT_EQ(headerOf(answer)->flags, 0x800c0000u);
    EXPECT_EQ(slots(answer)[0], method);
    if (c.outer == NoOuter) {
      EXPECT_EQ(slots(answer)[1], fixtureNil());
    } else {
      // Asking for an outer context marries the frame; the closure must hold the very context
      // recorded in the frame, not a second one.
      ASSERT_TRUE(frameIsMarried(f.fp));
      EXPECT_EQ(slots(answer)[1], memWord(f.fp + FRAME_THISCONTEXT));
    }
    oop copied = slots(answer)[2];
    if (c.copied == NilCopied) EXPECT_EQ(copied, fixtureNil());
    if (c.copied == ValueCopied) EXPECT_EQ(copied, c.values[0]);
    if (c.copied == ArrayCopied) {
      // Checked before headerOf, because an immediate value here has no header to read.
      ASSERT_TRUE(isPointerOop(copied));
      EXPECT_EQ(headerOf(copied)->klass, sysOops[SysOopArrayClass]);
      EXPECT_EQ(arrayElements(copied), expectCopied);
    }
  }
}

TEST(NativeSupport, CopyingBlockOfOneValueFromRegister) {
  NsFrame f = nsFrame({});
  oop method = fixtureObject(2);
  HarnessRegs out = runGlue(glueCreateCopyingBlock1, f, method, si(42));
  ASSERT_EQ(out.where, 0u);
  // The copied value came in esi, so only the return address leaves the stack, and slot 2 holds 42
  // itself instead of an Array around it.
  EXPECT_EQ(out.esp, f.esp + 4);
  EXPECT_EQ(slots(out.ebx)[0], method);
  EXPECT_EQ(slots(out.ebx)[1], fixtureNil());
  EXPECT_EQ(slots(out.ebx)[2], si(42));
}

TEST(NativeSupport, CreateArrayTakesBytesAndFillsNil) {
  for (uint32_t slotsWanted : {0u, 1u, 5u, 503u}) {
    SCOPED_TRACE(slotsWanted);
    NsFrame f = nsFrame({});
    // The size goes in as bytes: 5 slots are asked for as 20, 503 as 2012, and 0 must still answer
    // an Array.
    HarnessRegs out = runGlue(glueCreateArray, f, 0, 4 * slotsWanted);
    ASSERT_EQ(out.where, 0u);
    EXPECT_EQ(headerOf(out.ebx)->klass, sysOops[SysOopArrayClass]);
    EXPECT_EQ(byteSize(headerOf(out.ebx)), 4 * slotsWanted);
    EXPECT_EQ(arrayElements(out.ebx), std::vector<oop>(slotsWanted, fixtureNil()));
  }
}

// An old object that gets a new-space reference is remembered, once.
TEST(NativeSupport, StoreCheckRemembersAnOldObject) {
  NsFrame f = nsFrame({});
  oop rtStorage = fixtureObject(64);
  for (uint32_t i = 0; i < 64; i++) slots(rtStorage)[i] = 0;
  rtInit(rtStorage);
  uint32_t before = rtCount();
  oop old = fixtureObject(2);
  oop young = vmAllocArray(1);
  ASSERT_TRUE(isNewAddress(young));
  ASSERT_FALSE(isNewAddress(old));
  // The test does the store itself; the stub is only told the value in ebx and the object in esi.
  slots(old)[0] = young;
  HarnessRegs out = runGlue(glueStoreCheck, f, young, old);
  ASSERT_EQ(out.where, 0u);
  EXPECT_EQ(out.esp, f.esp + 4);
  EXPECT_EQ(rtCount(), before + 1);
  EXPECT_TRUE(headerOf(old)->flags & FlagInRt);
  // FlagInRt is already set on the object here, so the second check must leave the count alone.
  runGlue(glueStoreCheck, f, young, old);
  EXPECT_EQ(rtCount(), before + 1);
  // An immediate value remembers nothing.
  oop other = fixtureObject(1);
  runGlue(glueStoreCheck, f, si(3), other);
  EXPECT_EQ(rtCount(), before + 1);
  EXPECT_FALSE(headerOf(other)->flags & FlagInRt);
}
