// Non-local return through the glue: to a married home on the same page or
// pages down (the activations between popped or terminated), to a heap home,
// through an unwind-marked activation, and the cannot-return sends; the
// stack-limit traps that finish a frame set-up.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "sendDoubles.h"
#include "vmResume.h"
#include "vmTranIface.h"
#include "glue.h"
#include "../glue/harness.h"

static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

namespace {
const uint32_t BlockCodeAfterCall = 200;   // the block's code after its call of the glue
const oop Value = 0x12340003;

NMethodHeader *target(uint32_t nArgs) {
  NMethodHeader *nm = fakeNMethod({nArgs, 0, 12});
  uint8_t *code = reinterpret_cast<uint8_t *>(nm);
  code[glueEntry] = 0xEB;
  code[glueEntry + 1] = (uint8_t)(FakeBodyOffset - (glueEntry + 2));
  return nm;
}

oop heapContext(oop sender, NMethodHeader *nm = nullptr) {
  oop c = fixtureObject(6);
  headerOf(c)->klass = sysOops[SysOopMethodContextClass];
  slots(c)[CtxSender] = sender;
  slots(c)[CtxMethod] = nm ? nm->vmethod : fixtureMethod(0);
  slots(c)[CtxPc] = si(-(int32_t)FakeSendReturnOffset);
  slots(c)[CtxReceiver] = si(9);
  slots(c)[CtxStackp] = si(0);
  return c;
}

oop closureWithOuter(oop outer) {
  oop c = fixtureObject(3);
  slots(c)[1] = outer;
  return c;
}

void reset() {
  fixtureReset(8);
  fakeLookups.clear();
  sysOops[SysOopCannotReturnSelector] = fixtureObject(0);
  sysOops[SysOopUnwindSelector] = fixtureObject(0);
  sysOops[SysOopDoesNotUnderstandSelector] = fixtureObject(0);
}

HarnessRegs nonLocalReturn(uint32_t fp, uint32_t level = 1) {
  HarnessRegs in{0, Value, 0, 0, level, 0, fp, currentStack->sp, 0, 0}, out{};
  harnessRun(&in, glueNonLocalReturn, &out);
  return out;
}
}  // namespace

// Home married on the block's page: the frames above it are popped, home
// returns the value to its caller.
TEST(NonLocalReturn, ToAMarriedHomeOnTheSamePage) {
  reset();
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  NMethodHeader *nmS = fakeNMethod({0, 0, 12}), *nmH = fakeNMethod({1, 0, 12}), *nmM = fakeNMethod({0, 0, 12});
  NMethodHeader *nmK = fakeNMethod({0, 0, 12, false, true});
  uint32_t fpS = b.frame(nmS, si(1), {}, {}, {si(77)}, 0);
  uint32_t fpH = b.frame(nmH, si(2), {si(3)}, {}, {}, addrOf(nmS) + FakeSendReturnOffset);
  oop ctxH = frameMarry(fpH, 0);
  b.frame(nmM, si(4), {}, {}, {}, addrOf(nmH) + FakeResumeOffset);
  uint32_t fpK = b.frame(nmK, closureWithOuter(ctxH), {}, {}, {}, addrOf(nmM) + FakeResumeOffset);
  b.finish(addrOf(nmK) + BlockCodeAfterCall);
  HarnessRegs out = nonLocalReturn(fpK);
  ASSERT_EQ(out.where, 0u);
  EXPECT_EQ(out.ebx, Value);
  EXPECT_EQ(out.ebp, fpS);
  EXPECT_EQ(out.esp, fpH + 8);   // home's pushed words gone: S's operand on top
  EXPECT_EQ(memWord(out.esp), si(77));
  EXPECT_EQ(page->fp, fpS);
  EXPECT_FALSE(ctxIsMarried(ctxH));
}

// Home two pages down: the block's page is freed, the married frame between
// is popped, the heap context between is terminated.
TEST(NonLocalReturn, ToAHomeTwoPagesDown) {
  reset();
  NMethodHeader *nmS = fakeNMethod({0, 0, 12}), *nmH = fakeNMethod({0, 0, 12}), *nmX = fakeNMethod({0, 0, 12});
  NMethodHeader *nmY = fakeNMethod({0, 0, 12}), *nmK = fakeNMethod({0, 0, 12, false, true});
  StackPage *p1 = stackPageAllocate(0);
  FrameBuilder b1(p1, fixtureNil());
  uint32_t fpS = b1.frame(nmS, si(1), {}, {}, {}, 0);
  uint32_t fpH = b1.frame(nmH, si(2), {}, {}, {}, addrOf(nmS) + FakeSendReturnOffset);
  oop ctxH = frameMarry(fpH, 0);
  uint32_t fpX = b1.frame(nmX, si(3), {}, {}, {}, addrOf(nmH) + FakeResumeOffset);
  b1.finish(addrOf(nmX) + FakeResumeOffset);
  oop ctxX = frameMarry(fpX, 0);
  oop between = heapContext(ctxX);   // a flushed activation between the pages
  StackPage *p2 = stackPageAllocate(0);
  FrameBuilder b2(p2, between);
  b2.frame(nmY, si(4), {}, {}, {}, 0);
  uint32_t fpK = b2.frame(nmK, closureWithOuter(ctxH), {}, {}, {}, addrOf(nmY) + FakeResumeOffset);
  b2.finish(addrOf(nmK) + BlockCodeAfterCall);
  HarnessRegs out = nonLocalReturn(fpK);
  ASSERT_EQ(out.where, 0u);
  EXPECT_EQ(out.ebx, Value);
  EXPECT_EQ(out.ebp, fpS);
  EXPECT_EQ(currentStack, p1);
  EXPECT_EQ(p1->fp, fpS);
  EXPECT_EQ(stackNewest(), p1);   // the block's page is free again
  EXPECT_EQ(slots(between)[CtxSender], fixtureNil());
  EXPECT_EQ(slots(between)[CtxPc], smallIntegerOop(-(int32_t)cannotResumeEntry));
  EXPECT_FALSE(ctxIsMarried(ctxX));
  EXPECT_FALSE(ctxIsMarried(ctxH));
}

// A heap home: its sender is resumed with the value and home is marked returned.
TEST(NonLocalReturn, ToAHeapHome) {
  reset();
  NMethodHeader *nmHS = fakeNMethod({0, 0, 12}), *nmK = fakeNMethod({0, 0, 12, false, true});
  oop homeSender = heapContext(fixtureNil(), nmHS);
  oop home = heapContext(homeSender);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, home);
  uint32_t fpK = b.frame(nmK, closureWithOuter(home), {}, {}, {}, 0);
  b.finish(addrOf(nmK) + BlockCodeAfterCall);
  HarnessRegs out = nonLocalReturn(fpK);
  ASSERT_EQ(out.where, 0u);
  EXPECT_EQ(out.ebx, Value);
  ASSERT_TRUE(ctxIsMarried(homeSender));
  EXPECT_EQ(out.ebp, slots(homeSender)[CtxSender] - 1);
  EXPECT_EQ(slots(home)[CtxSender], fixtureNil());
}

// Levels: the home of a block inside a block.
TEST(NonLocalReturn, LevelTwoFollowsTheOuterClosure) {
  reset();
  NMethodHeader *nmS = fakeNMethod({0, 0, 12}), *nmH = fakeNMethod({0, 0, 12});
  NMethodHeader *nmO = fakeNMethod({0, 0, 12, false, true}), *nmK = fakeNMethod({0, 0, 12, false, true});
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  uint32_t fpS = b.frame(nmS, si(1), {}, {}, {}, 0);
  uint32_t fpH = b.frame(nmH, si(2), {}, {}, {}, addrOf(nmS) + FakeSendReturnOffset);
  oop ctxH = frameMarry(fpH, 0);
  uint32_t fpO = b.frame(nmO, closureWithOuter(ctxH), {}, {}, {}, addrOf(nmH) + FakeResumeOffset);
  oop ctxO = frameMarry(fpO, 0);
  uint32_t fpK = b.frame(nmK, closureWithOuter(ctxO), {}, {}, {}, addrOf(nmO) + FakeResumeOffset);
  b.finish(addrOf(nmK) + BlockCodeAfterCall);
  HarnessRegs out = nonLocalReturn(fpK, 2);
  ASSERT_EQ(out.where, 0u);
  EXPECT_EQ(out.ebp, fpS);
}

// An unwind-marked activation between: the image is asked first, with the
// value and that activation's context.
TEST(NonLocalReturn, ThroughAnUnwindMarkedActivation) {
  reset();
  NMethodHeader *nmS = fakeNMethod({0, 0, 12}), *nmH = fakeNMethod({0, 0, 12}), *nmM = fakeNMethod({0, 0, 12});
  NMethodHeader *nmK = fakeNMethod({0, 0, 12, false, true});
  nmM->flags |= NMFlagIsUnwind;
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  b.frame(nmS, si(1), {}, {}, {}, 0);
  uint32_t fpH = b.frame(nmH, si(2), {}, {}, {}, addrOf(nmS) + FakeSendReturnOffset);
  oop ctxH = frameMarry(fpH, 0);
  uint32_t fpM = b.frame(nmM, si(4), {}, {}, {}, addrOf(nmH) + FakeResumeOffset);
  uint32_t fpK = b.frame(nmK, closureWithOuter(ctxH), {}, {}, {}, addrOf(nmM) + FakeResumeOffset);
  b.finish(addrOf(nmK) + BlockCodeAfterCall);
  NMethodHeader *unwind = target(2);
  fakeLookups.push_back({sysOops[SysOopUnwindSelector], sysOops[SysOopBlockContextClass], {addrOf(unwind)}});
  HarnessRegs out = nonLocalReturn(fpK);
  ASSERT_EQ(out.where, 1u);
  ASSERT_TRUE(frameIsMarried(fpK));
  ASSERT_TRUE(frameIsMarried(fpM));
  EXPECT_EQ(out.ebx, memWord(fpK + FRAME_THISCONTEXT));
  EXPECT_EQ(out.esi, Value);
  EXPECT_EQ(out.edi, memWord(fpM + FRAME_THISCONTEXT));
  EXPECT_EQ(memWord(out.esp), addrOf(nmK) + BlockCodeAfterCall);
  EXPECT_EQ(out.ebp, fpK);
}

// Cannot-return: a home without a sender gets the send itself; a home that
// is not among the block's senders makes the block's own context get it;
// a sender slot that holds no context counts as none.
TEST(NonLocalReturn, CannotReturn) {
  for (int mode = 0; mode < 3; mode++) {
    bool notInChain = mode == 1;
    SCOPED_TRACE(mode == 0 ? "home without sender" : mode == 1 ? "home elsewhere" : "home whose sender is no context");
    reset();
    oop elsewhere = heapContext(fixtureNil());
    oop home = heapContext(mode == 0 ? fixtureNil() : mode == 1 ? elsewhere : si(3));
    NMethodHeader *nmB = fakeNMethod({0, 0, 12}), *nmK = fakeNMethod({0, 0, 12, false, true});
    StackPage *page = stackPageAllocate(0);
    FrameBuilder b(page, heapContext(fixtureNil()));
    b.frame(nmB, si(1), {}, {}, {}, 0);
    uint32_t fpK = b.frame(nmK, closureWithOuter(home), {}, {}, {}, addrOf(nmB) + FakeResumeOffset);
    b.finish(addrOf(nmK) + BlockCodeAfterCall);
    NMethodHeader *cannotReturn = target(1);
    fakeLookups.push_back({sysOops[SysOopCannotReturnSelector], sysOops[SysOopMethodContextClass], {addrOf(cannotReturn)}});
    fakeLookups.push_back({sysOops[SysOopCannotReturnSelector], sysOops[SysOopBlockContextClass], {addrOf(cannotReturn)}});
    HarnessRegs out = nonLocalReturn(fpK);
    ASSERT_EQ(out.where, 1u);
    EXPECT_EQ(out.ebx, notInChain ? memWord(fpK + FRAME_THISCONTEXT) : home);
    EXPECT_EQ(out.esi, Value);
    EXPECT_EQ(memWord(out.esp), addrOf(nmK) + BlockCodeAfterCall);
    EXPECT_EQ(out.ebp, fpK);
  }
}

// The limit traps finish the frame set-up: temporaries, then the error
// temporary of a primitive method (nil for no error), under the continuation.
TEST(LimitTraps, FinishTheFrameSetUp) {
  struct Case { const char *what; void (*stub)(); uint32_t temps; oop error; std::vector<oop> pushed; } cases[] = {
    {"method with primitive, error object", glueMethodEntryTrap, 2, si(-4), {0, 0, si(-4)}},
    {"method with primitive, no error", glueMethodEntryTrap, 0, 0, {0}},
    {"block with temporaries", glueBlockEntryTrap, 3, 0, {0, 0, 0}},
    {"block without temporaries", glueBlockEntryTrap, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    StackPage *page = stackPageAllocate(0);
    FrameBuilder b(page, fixtureNil());
    NMethodHeader *nm = fakeNMethod({1, c.temps, 12, c.stub == glueMethodEntryTrap});
    uint32_t fp = b.frame(nm, si(2), {si(3)}, {}, {}, 0);
    uint32_t top = b.sp;
    b.finish(captureAddress(1));
    HarnessRegs in{0, si(2), 0, c.error, si(3), 0, fp, page->sp, 0, 0}, out{};
    harnessRun(&in, c.stub, &out);
    ASSERT_EQ(out.where, 1u);
    EXPECT_EQ(out.ebp, fp);
    EXPECT_EQ(out.esp, top - 4 * (uint32_t)c.pushed.size());
    for (size_t k = 0; k < c.pushed.size(); k++)
      EXPECT_EQ(memWord(top - 4 - 4 * (uint32_t)k), c.pushed[k] ? c.pushed[k] : fixtureNil()) << k;
    EXPECT_EQ(memWord(top), si(3));
  }
}
