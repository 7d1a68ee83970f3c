// The primitive stubs for 0 to 5 arguments, succeeding and failing through
// the primitive protocol, the counted stub of kinds 3 and 4, and the
// user-primitive stubs (hook called, its answer ignored, then the handler).
#include <gtest/gtest.h>
#include "harness.h"
#include "glue.h"
#include "vmStack.h"
#include "vmPrimitive.h"
#include <cstring>
#include <vector>

// Drives the primitive stubs and the host-stack anchor with chosen registers, then checks the
// arguments the handlers saw and the registers and stack left behind. The fixture puts a recording
// hook into the user-primitive entries of the call table, builds a stack page in this zone, and
// restores the table and the anchor afterwards. A test lays out a send by hand and harnessRun
// enters the stub; reaching capture 0 means a normal return, capture 3 the failure path. Handlers
// and hook report through the statics below, so the flags must be set before a run and the records
// read after it.
alignas(4096) static uint8_t zone[4 * 4096];

enum : uint32_t { RECEIVER = 0x11110003, ERROR = 0x77770003, RESULT = 0x5555000f, HOOKANSWER = 0 };

static std::vector<uint32_t> handlerArgs;
static bool handlerAligned;
static bool fail;
// The handler is not told how many arguments the send had, so the test passes the count for
// primFailCode through here.
static uint32_t failArgs;
static std::vector<uint32_t> hookArgs;

// One handler serves 0 to 5 arguments. With fewer than five, the trailing entries are whatever
// lies above on the host stack, so tests compare only the first n.
static oop handler(oop r, oop a0, oop a1, oop a2, oop a3, oop a4) {
  handlerArgs = {r, a0, a1, a2, a3, a4};
  // The first argument sits where the stack pointer was just before the call instruction, which is
  // the address the 16-byte rule applies to.
  handlerAligned = ((uintptr_t)&r % 16) == 0;
  return fail ? primFailCode(ERROR, failArgs) : RESULT;
}

static uint32_t hook(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  hookArgs = {a, b, c, d};
  return HOOKANSWER;
}

struct PrimFixture : testing::Test {
  uint32_t savedAnchor[ANCHOR_WORDS];
  GlueCalls saved;
  StackPage *page;
  uint32_t S;
  std::vector<oop> args;
  void SetUp() override {
    memcpy(savedAnchor, glueCStackAnchor, sizeof savedAnchor);
    saved = glueCalls;
    uint32_t *table = reinterpret_cast<uint32_t *>(&glueCalls);
    // The GC_ constants are byte offsets into the table, hence the step of 4 and the division by 4
    // to get a word index.
    for (uint32_t slot = GC_UPGLUEHOOK1; slot <= GC_UPGLUEHOOK5; slot += 4) table[slot / 4] = (uint32_t)(uintptr_t)hook;
    stackZoneInitialize(zone, 4);
    page = stackPageAllocate(0);
  }
  void TearDown() override {
    memcpy(glueCStackAnchor, savedAnchor, sizeof savedAnchor);
    glueCalls = saved;
  }
  // Lays out a send of n arguments to a primitive method and calls the stub
  // as the prologue does: the send's return address (capture 0) with the
  // pushed receiver and arguments 0..n-3 above it, the failure address
  // (capture 3) on top.
  HarnessRegs call(void (*stub)(), uint32_t n, uint32_t ecx) {
    args.clear();
    for (uint32_t k = 0; k < n; k++) args.push_back(0x100003 + (k << 8));
    S = pageAddr(page, 900);
    memWord(S) = captureAddress(0);
    // The last two arguments travel in esi and edi, and only the rest are pushed. For n = 5 the
    // receiver is at S + 16, args[0] at S + 12, args[1] at S + 8 and args[2] at S + 4.
    if (n > 2) {
      memWord(S + 4 * (n - 1)) = RECEIVER;
      for (uint32_t k = 0; k + 2 < n; k++) memWord(S + 4 * (n - 2 - k)) = args[k];
    }
    memWord(S - 4) = captureAddress(3);
    // For n = 5 esi gets args[3] and edi args[4]; for n = 1 esi gets args[0] and edi a filler. The
    // fillers differ from the argument values.
    uint32_t esi = n == 0 ? 0xE51 : n <= 2 ? args[0] : args[n - 2];
    uint32_t edi = n <= 1 ? 0xED1 : n == 2 ? args[1] : args[n - 1];
    currentStack = page;
    page->receiver = 0;
    HarnessRegs in{0, RECEIVER, ecx, (uint32_t)(uintptr_t)handler, esi, edi, pageAddr(page, 950), S - 4, 0, 0}, out{};
    handlerArgs.clear();
    hookArgs.clear();
    harnessRun(&in, stub, &out);
    return out;
  }
};

TEST_F(PrimFixture, ArityAndCountedStubsSucceedAndFail) {
  struct Case { uint32_t n; void (*stub)(); } cases[] = {
    {0, gluePrimCall0}, {1, gluePrimCall1}, {2, gluePrimCall2},
    {3, gluePrimCallOut3}, {4, gluePrimCallOutN}, {5, gluePrimCallOutN},
  };
  for (const Case &c : cases)
    for (int f = 0; f < 2; f++) {
      SCOPED_TRACE(testing::Message() << c.n << " arguments" << (f ? ", failing" : ""));
      fail = f;
      failArgs = c.n;
      HarnessRegs out = call(c.stub, c.n, c.n);
      ASSERT_FALSE(handlerArgs.empty());
      EXPECT_TRUE(handlerAligned);
      EXPECT_EQ(handlerArgs[0], RECEIVER);
      for (uint32_t k = 0; k < c.n; k++) EXPECT_EQ(handlerArgs[1 + k], args[k]) << "argument " << k;
      EXPECT_EQ(page->receiver, 0u);
      EXPECT_EQ(page->failAddr, captureAddress(3));
      if (!f) {
        EXPECT_EQ(out.where, 0u);
        EXPECT_EQ(out.ebx, RESULT);
        // Success drops the return address and the n - 1 pushed words. For n = 5 that is 4 + 16,
        // so esp ends at S + 20; up to two arguments nothing was pushed and it ends at S + 4.
        EXPECT_EQ(out.esp, S + 4 + (c.n > 2 ? 4 * (c.n - 1) : 0));
      } else {
        EXPECT_EQ(out.where, 3u);
        EXPECT_EQ(out.ebx, RECEIVER);
        EXPECT_EQ(out.edx, ERROR);
        // Only the failure address has been popped. The send's return address is still on top, so
        // the method body can go on as if just entered.
        EXPECT_EQ(out.esp, S);
        if (c.n >= 1) {
          EXPECT_EQ(out.esi, c.n <= 2 ? args[0] : args[c.n - 2]);
        }
        if (c.n >= 2) {
          EXPECT_EQ(out.edi, c.n == 2 ? args[1] : args[c.n - 1]);
        }
        if (c.n > 2) {   // the pushed receiver and arguments stay for the method's frame
          EXPECT_EQ(memWord(S + 4 * (c.n - 1)), RECEIVER);
          EXPECT_EQ(memWord(S + 4), args[c.n - 3]);
        }
      }
      EXPECT_EQ(out.eflags & FlagDirection, 0u);
    }
}

// Unlike handler, this one receives the count and a stack address instead of the arguments, so it
// can pass the count to primFailCode itself.
static oop countedHandler(oop r, uint32_t count, uint32_t sp) {
  handlerArgs = {r, count, sp};
  handlerAligned = ((uintptr_t)&r % 16) == 0;
  return fail ? primFailCode(ERROR, count) : RESULT;
}

TEST_F(PrimFixture, CountedStubPassesCountAndStack) {
  for (uint32_t n = 0; n <= 5; n++)
    for (int f = 0; f < 2; f++) {
      SCOPED_TRACE(testing::Message() << n << " arguments" << (f ? ", failing" : ""));
      fail = f;
      S = pageAddr(page, 900);
      memWord(S) = captureAddress(0);
      memWord(S - 4) = captureAddress(3);
      currentStack = page;
      HarnessRegs in{0, RECEIVER, n, (uint32_t)(uintptr_t)countedHandler, 0xE51, 0xED1, pageAddr(page, 950), S - 4, 0, 0}, out{};
      harnessRun(&in, gluePrimCallOut, &out);
      ASSERT_EQ(handlerArgs.size(), 3u);
      EXPECT_TRUE(handlerAligned);
      EXPECT_EQ(handlerArgs[1], n);
      // The address handed over is that of the send's return address, not of the failure address 4
      // bytes below it.
      EXPECT_EQ(handlerArgs[2], S);
      EXPECT_EQ(page->numArgs, f ? n : n);
      EXPECT_EQ(out.where, f ? 3u : 0u);
      // No receiver or arguments were laid out here, yet the stub must still drop their n - 1
      // words, because it goes by the count in ecx alone.
      if (!f) EXPECT_EQ(out.esp, S + 4 + (n > 2 ? 4 * (n - 1) : 0));
      else EXPECT_EQ(out.edx, ERROR);
    }
}

TEST_F(PrimFixture, UserPrimitiveStubsCallTheHookThenTheHandler) {
  struct Case { uint32_t n; void (*stub)(); std::vector<int> hook; } cases[] = {
    // Hook arguments: -1 the handler, -2 the receiver, k >= 0 argument k, -3 the count.
    {0, glueUserPrim0, {-1, -2}}, {1, glueUserPrim1, {-1, -2, 0}}, {2, glueUserPrim2, {-1, -2, 0, 1}},
    {3, glueUserPrim3, {-1, -2, 1, 2}}, {4, glueUserPrimN, {-1, 2, 3, -3}}, {5, glueUserPrimN, {-1, 3, 4, -3}},
  };
  for (const Case &c : cases)
    for (int f = 0; f < 2; f++) {
      SCOPED_TRACE(testing::Message() << c.n << " arguments" << (f ? ", failing" : ""));
      fail = f;
      failArgs = c.n;
      HarnessRegs out = call(c.stub, c.n, c.n);
      // The hook records four words on each call, so the size shows that it ran, while the loop
      // below checks only the words listed for the case.
      ASSERT_EQ(hookArgs.size(), 4u);
      for (size_t i = 0; i < c.hook.size(); i++) {
        int h = c.hook[i];
        // For n = 4 the list -1, 2, 3, -3 reads as the handler, args[2], args[3] and the count 4;
        // the receiver is not passed in that form.
        uint32_t expect = h == -1 ? (uint32_t)(uintptr_t)handler : h == -2 ? RECEIVER : h == -3 ? c.n : args[h];
        EXPECT_EQ(hookArgs[i], expect) << "hook argument " << i;
      }
      ASSERT_FALSE(handlerArgs.empty());     // the hook's answer (0) was ignored
      EXPECT_TRUE(handlerAligned);
      EXPECT_EQ(handlerArgs[0], RECEIVER);
      for (uint32_t k = 0; k < c.n; k++) EXPECT_EQ(handlerArgs[1 + k], args[k]) << "argument " << k;
      EXPECT_EQ(out.where, f ? 3u : 0u);
      if (!f) {
        EXPECT_EQ(out.ebx, RESULT);
        EXPECT_EQ(out.esp, S + 4 + (c.n > 2 ? 4 * (c.n - 1) : 0));
      } else {
        EXPECT_EQ(out.edx, ERROR);
        EXPECT_EQ(out.esp, S);
      }
    }
}

// A handler that completed the call itself (receiver cleared) and answered
// the word above the new resume address leaves that word as it is.
static uint32_t otherResume;
static oop switchingHandler(oop r, oop a0) {
  currentStack->receiver = 0;
  currentStack->sp = otherResume;
  return memWord(otherResume + 4);
}

TEST_F(PrimFixture, HandlerThatResumedElsewhere) {
  // A second resume point on the same page, holding capture 1. Reaching that capture instead of 0
  // or 3 proves the stub took the sp the handler left.
  otherResume = pageAddr(page, 700);
  memWord(otherResume) = captureAddress(1);
  memWord(otherResume + 4) = 0xCAFE0003;
  S = pageAddr(page, 900);
  memWord(S) = captureAddress(0);
  memWord(S - 4) = captureAddress(3);
  currentStack = page;
  HarnessRegs in{0, RECEIVER, 0, (uint32_t)(uintptr_t)switchingHandler, 0x100003, 0, pageAddr(page, 950), S - 4, 0, 0}, out{};
  harnessRun(&in, gluePrimCall1, &out);
  EXPECT_EQ(out.where, 1u);
  EXPECT_EQ(out.ebx, 0xCAFE0003u);
  EXPECT_EQ(memWord(otherResume + 4), 0xCAFE0003u);
  // Only the resume address was popped, so the answered word is still on top of the stack as well
  // as in ebx.
  EXPECT_EQ(out.esp, otherResume + 4);
  EXPECT_EQ(page->numArgs, 0u);
}

// The anchor: a first return of 0, then a second return with fn's answer
// once glueCallOnCStack unwinds to it, callee-saved state intact.
static uint32_t anchorCell;
static uint32_t onAnchor(uint32_t arg, uint32_t continuation) {
  handlerArgs = {arg, continuation};
  handlerAligned = ((uintptr_t)&arg % 16) == 0;
  return arg + 1;
}

// Kept out of line so that the unwinding starts from a frame below the test's own, which is
// abandoned on the way.
__attribute__((noinline)) static void unwindToAnchor() { glueCallOnCStack(41, onAnchor, anchorCell); }

TEST(GlueAnchor, SetAndUnwind) {
  uint32_t saved[ANCHOR_WORDS];
  memcpy(saved, glueCStackAnchor, sizeof saved);
  // The code after the anchor call runs twice, as with setjmp. Being volatile, the counter lives
  // in memory and keeps its first increment across the second return.
  volatile int passes = 0;
  volatile uint32_t keep = 0x12345678;
  uint32_t r = glueSetCStackAnchor(&anchorCell);
  passes = passes + 1;
  if (r == 0) {
    EXPECT_EQ(passes, 1);
    EXPECT_NE(anchorCell, 0u);
    EXPECT_EQ(glueCStackAnchor[ANCHOR_SP] % 4, 0u);
    // Control does not come back here: onAnchor answers 41 + 1, and the anchor call above returns
    // again with 42, which skips this branch.
    unwindToAnchor();
  }
  EXPECT_EQ(r, 42u);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(keep, 0x12345678u);
  ASSERT_EQ(handlerArgs.size(), 2u);
  EXPECT_EQ(handlerArgs[0], 41u);
  EXPECT_EQ(handlerArgs[1], anchorCell);
  EXPECT_TRUE(handlerAligned);
  memcpy(glueCStackAnchor, saved, sizeof saved);
}
