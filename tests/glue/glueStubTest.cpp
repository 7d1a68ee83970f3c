// The call-out and resume stubs: registers in, the engine routine called and
// its arguments (with the host stack aligned to 16 and the Smalltalk
// registers parked), and registers, esp and stack after.
#include <gtest/gtest.h>
#include "harness.h"
#include "glue.h"
#include "vmStack.h"
#include <cstring>
#include <vector>

// Enters the stubs with known registers and checks which engine routine is called, with what
// arguments, and where control and the stack end up. The fixture fills the call table with
// recorders that log the call and then act as the current mode says: answer, push a continuation,
// or resume without returning. The page's sp and fp link the two sides: a call-out stub parks esp
// and ebp there, and a recorder or a resume stub redirects control through them. Set the mode
// before a run that calls out; the table and the anchor are restored after each test.
alignas(4096) static uint8_t zone[4 * 4096];

// The values are all distinct, so a swapped register or argument shows up. RCX doubles as the
// argument count for the N stubs, while the numbered stubs must pass their own number and not this
// 6.
enum : uint32_t { RBX = 0x11110003, RSI = 0x22220007, RDI = 0x3333000b, RDX = 0x4444000f, RCX = 6, ANSWER = 0x5555000f,
                  SUPER = 0x66660010 };

struct Call {
  uint32_t slot;
  uint32_t args[4];
  bool aligned;
  uint32_t parkedSp, parkedFp, eflags;
};
static std::vector<Call> calls;
enum Mode { Answer, PushContinuation, Resume };
static Mode mode;

// A routine is not told which table entry it was called through, so the byte offset is a template
// parameter and each entry gets its own function. Four words are read whatever the real routine
// takes; the surplus ones are not compared.
template <uint32_t Slot>
static uint32_t recorder(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Recorded before the mode acts, because two of the modes move sp and would hide the value the
  // stub parked.
  Call k{Slot, {a, b, c, d}, ((uintptr_t)&a % 16) == 0, currentStack->sp, currentStack->fp, 0};
  asm volatile("pushfl; popl %0" : "=r"(k.eflags));
  calls.push_back(k);
  if (mode == PushContinuation) {
    // With sp parked at S the continuation goes to S - 4. The stub's return pops it, so esp is
    // back at S with the original return address still on top, as a method entry expects.
    currentStack->sp -= 4;
    memWord(currentStack->sp) = captureAddress(1);
  } else if (mode == Resume) {
    // The continuation goes to S - 8 and the result to S - 4. The resume pops only the
    // continuation, so esp ends at S - 4, and the return at the end is not reached in this mode.
    currentStack->sp -= 8;
    memWord(currentStack->sp) = captureAddress(2);
    memWord(currentStack->sp + 4) = ANSWER;
    glueResumeWithResult();
  }
  return ANSWER;
}

// Expands to one assignment per index. Entry 3, for example, gets recorder<12>, which matches the
// GC_ constants because those are byte offsets.
template <uint32_t... Slots>
static void installRecorders(std::integer_sequence<uint32_t, Slots...>) {
  uint32_t *table = reinterpret_cast<uint32_t *>(&glueCalls);
  ((table[Slots] = (uint32_t)(uintptr_t)recorder<Slots * 4>), ...);
}

struct GlueFixture : testing::Test {
  GlueCalls saved;
  uint32_t savedAnchor[ANCHOR_WORDS];
  StackPage *page;
  uint32_t S, F;
  void SetUp() override {
    saved = glueCalls;
    memcpy(savedAnchor, glueCStackAnchor, sizeof savedAnchor);
    // Covers all GC_COUNT entries, so a stub that calls the wrong routine is logged with that
    // routine's slot instead of entering the engine.
    installRecorders(std::make_integer_sequence<uint32_t, GC_COUNT>());
    calls.clear();
    stackZoneInitialize(zone, 4);
    page = stackPageAllocate(0);
    F = pageAddr(page, 950);
    S = pageAddr(page, 900);
    memWord(S) = captureAddress(0);
    memWord(F + FRAME_NMETHOD) = 0x1000;   // an unmarried frame
  }
  void TearDown() override {
    glueCalls = saved;
    memcpy(glueCStackAnchor, savedAnchor, sizeof savedAnchor);
  }
  HarnessRegs run(void (*stub)(), uint32_t ebx = RBX, uint32_t ecx = RCX) {
    memWord(S) = captureAddress(0);
    // eax goes in as 0xDEAD, so a later check of eax cannot pass just because the stub left it
    // alone.
    HarnessRegs in{0xDEAD, ebx, ecx, RDX, RSI, RDI, F, S, 0, 0}, out{};
    harnessRun(&in, stub, &out);
    return out;
  }
};

// Stack effect after the stub: the capture reached and esp relative to S.
struct Row {
  const char *name;
  void (*stub)();
  uint32_t slot;                 // GC_ offset of the routine called
  // Only the leading arguments that matter; an empty list means the routine's arguments are not
  // checked.
  std::vector<uint32_t> args;
  Mode mode;
  int where;
  // 4 when the return address at S was popped, 0 when a pushed continuation was popped instead, -4
  // when the resume left its result word on the stack.
  int32_t espDelta;
  // RBX where the stub must preserve the register and drop the routine's answer, ANSWER where the
  // answer is the result.
  uint32_t ebxAfter;
};

TEST_F(GlueFixture, CallOutStubs) {
  Row rows[] = {
    {"glueSend0", glueSend0, GC_SENDLINKSITE, {RBX, RDX, 0}, PushContinuation, 1, 0, RBX},
    {"glueSend1", glueSend1, GC_SENDLINKSITE, {RBX, RDX, 1}, PushContinuation, 1, 0, RBX},
    {"glueSend2", glueSend2, GC_SENDLINKSITE, {RBX, RDX, 2}, PushContinuation, 1, 0, RBX},
    {"glueSend3", glueSend3, GC_SENDLINKSITE, {RBX, RDX, 3}, PushContinuation, 1, 0, RBX},
    {"glueSendN", glueSendN, GC_SENDLINKSITE, {RBX, RDX, RCX}, PushContinuation, 1, 0, RBX},
    {"glueSendNoCheck0", glueSendNoCheck0, GC_SENDLINKSITENOCHECK, {RBX, RDX, 0}, PushContinuation, 1, 0, RBX},
    {"glueSendNoCheck3", glueSendNoCheck3, GC_SENDLINKSITENOCHECK, {RBX, RDX, 3}, PushContinuation, 1, 0, RBX},
    {"glueSendNoCheckN", glueSendNoCheckN, GC_SENDLINKSITENOCHECK, {RBX, RDX, RCX}, PushContinuation, 1, 0, RBX},
    {"glueSendNonImm1", glueSendNonImm1, GC_SENDLINKSITENONIMM, {RBX, RDX, 1}, PushContinuation, 1, 0, RBX},
    {"glueSendNonImmN", glueSendNonImmN, GC_SENDLINKSITENONIMM, {RBX, RDX, RCX}, PushContinuation, 1, 0, RBX},
    {"glueSendSuper2", glueSendSuper2, GC_SENDLINKSITESUPER, {RBX, RDX, SUPER, 2}, PushContinuation, 1, 0, RBX},
    {"glueSendSuperN", glueSendSuperN, GC_SENDLINKSITESUPER, {RBX, RDX, SUPER, RCX}, PushContinuation, 1, 0, RBX},
    {"gluePicMiss", gluePicMiss, GC_PICMISSCLOSED, {RBX, RCX}, Answer, 0, 4, RBX},
    {"glueOpenPicMiss", glueOpenPicMiss, GC_PICMEGAMORPHICDISPATCH, {RBX, RCX}, Answer, 0, 4, RBX},
    {"gluePicDnu", gluePicDnu, GC_DNUDISPATCHFROMPIC, {RBX, RSI, RDI, RCX}, Resume, 2, -4, ANSWER},
    {"glueUnlinkedEntry", glueUnlinkedEntry, GC_ICRELINKCALLER, {RBX}, Answer, 0, 4, RBX},
    {"glueDnu0", glueDnu0, GC_DNUSEND0, {RBX}, Resume, 2, -4, ANSWER},
    {"glueDnu1", glueDnu1, GC_DNUSEND1, {RBX, RSI}, Resume, 2, -4, ANSWER},
    {"glueDnu2", glueDnu2, GC_DNUSEND2, {RBX, RSI, RDI}, Resume, 2, -4, ANSWER},
    {"glueDnu3", glueDnu3, GC_DNUSEND3, {RBX, RSI, RDI}, Resume, 2, -4, ANSWER},
    {"glueDnuN", glueDnuN, GC_DNUSENDN, {RBX, RSI, RDI}, Resume, 2, -4, ANSWER},
    {"glueRootReturn", glueRootReturn, GC_ROOTRETURN, {}, Answer, 0, 4, RBX},
    {"glueCannotReturn", glueCannotReturn, GC_SENDSPECIALSELECTOR15, {RBX}, Resume, 2, -4, ANSWER},
    {"glueNonLocalReturn", glueNonLocalReturn, GC_NONLOCALRETURN, {RBX, RSI}, Answer, 0, 4, ANSWER},
    {"glueBadBytecode", glueBadBytecode, GC_NSBADBYTECODE, {RBX}, Resume, 2, -4, ANSWER},
    {"glueMethodEntryTrap", glueMethodEntryTrap, GC_STACKOVERFLOWTRAP, {RDX}, Answer, 0, 4, RBX},
    {"glueBlockEntryTrap", glueBlockEntryTrap, GC_STACKOVERFLOWTRAPBLOCK, {}, Answer, 0, 4, RBX},
    {"glueLimitTrap", glueLimitTrap, GC_STACKLIMITRESET, {}, Answer, 0, 4, RBX},
    {"glueCallPrimitive", glueCallPrimitive, GC_CALLPRIMITIVEFROMNATIVE, {RBX}, Answer, 0, 4, ANSWER},
    {"glueThisContext slow", glueThisContext, GC_THISCONTEXTOFCURRENTFRAME, {}, Answer, 0, 4, ANSWER},
    {"glueContextStore", glueContextStore, GC_CTXSTORECHECKED, {RSI, RBX, RCX}, Answer, 0, 4, ANSWER},
    {"glueStoreCheck", glueStoreCheck, GC_NSSTORECHECK, {RSI, RBX}, Answer, 0, 4, RBX},
    {"glueNoModification", glueNoModification, GC_NSSENDNOMODIFICATION, {RSI, RBX, RCX}, Resume, 2, -4, ANSWER},
    {"glueSendToThisContext", glueSendToThisContext, GC_SENDTOTHISCONTEXT, {}, Resume, 2, -4, ANSWER},
    {"glueSpecialSend1", glueSpecialSend1, GC_NSSPECIALSEND1, {RBX, RCX}, Resume, 2, -4, ANSWER},
    {"glueSpecialSend2", glueSpecialSend2, GC_NSSPECIALSEND2, {RBX, RCX}, Resume, 2, -4, ANSWER},
    {"glueSpecialSend3", glueSpecialSend3, GC_NSSPECIALSEND3, {RBX, RCX}, Resume, 2, -4, ANSWER},
    {"glueCreateFullBlock", glueCreateFullBlock, GC_NSCREATEFULLBLOCK, {RBX}, Answer, 0, 4, ANSWER},
    {"glueCreateFullCopyingBlock", glueCreateFullCopyingBlock, GC_NSCREATEFULLCOPYINGBLOCK, {RBX, RSI}, Answer, 0, 4, ANSWER},
    {"glueCreateCopyingBlock", glueCreateCopyingBlock, GC_NSCREATECOPYINGBLOCK, {RBX, RSI}, Answer, 0, 4, ANSWER},
    {"glueCreateCopyingBlock1", glueCreateCopyingBlock1, GC_NSCREATECOPYINGBLOCK1, {RBX, RSI}, Answer, 0, 4, ANSWER},
    {"glueConsArray", glueConsArray, GC_NSCONSARRAY, {RBX}, Answer, 0, 4, ANSWER},
    {"glueCreateArray", glueCreateArray, GC_NSCREATEARRAY, {RSI}, Answer, 0, 4, ANSWER},
  };
  // The super stubs pass this class as their third argument. It is in none of the input registers,
  // so it has to be set before they run.
  superSendClass = SUPER;
  for (const Row &r : rows) {
    calls.clear();
    mode = r.mode;
    // The recorder reads the parked sp and fp through currentStack, so it must name the page that
    // S and F lie on.
    currentStack = page;
    HarnessRegs out = run(r.stub);
    ASSERT_EQ(calls.size(), 1u) << r.name;
    const Call &c = calls[0];
    EXPECT_EQ(c.slot, r.slot) << r.name;
    for (size_t i = 0; i < r.args.size(); i++) EXPECT_EQ(c.args[i], r.args[i]) << r.name << " argument " << i;
    EXPECT_TRUE(c.aligned) << r.name;
    EXPECT_EQ(c.parkedSp, S) << r.name;
    EXPECT_EQ(c.parkedFp, F) << r.name;
    EXPECT_EQ(c.eflags & FlagDirection, 0u) << r.name;
    EXPECT_EQ(out.where, (uint32_t)r.where) << r.name;
    // A delta of -4 converts to unsigned and wraps, which still gives S - 4.
    EXPECT_EQ(out.esp, S + r.espDelta) << r.name;
    EXPECT_EQ(out.ebp, F) << r.name;
    EXPECT_EQ(out.ebx, r.ebxAfter) << r.name;
    if (r.mode != Resume) {   // a routine that does not return leaves only ebx defined
      EXPECT_EQ(out.esi, RSI) << r.name;
      EXPECT_EQ(out.edi, RDI) << r.name;
    }
    EXPECT_EQ(out.eflags & FlagDirection, 0u) << r.name;
    if (r.mode != Resume) {
      // After a returning routine eax holds the address of the current stack page.
      EXPECT_EQ(out.eax, (uint32_t)(uintptr_t)page) << r.name;
    }
  }
}

// The send-site miss pops the continuation into eax, clears edx and jumps to it.
TEST_F(GlueFixture, SendSiteMissJumpsToTheContinuation) {
  mode = PushContinuation;
  HarnessRegs out = run(glueSendSiteMiss);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, (uint32_t)GC_PICMISSMONOMORPHIC);
  EXPECT_EQ(calls[0].args[0], RBX);
  EXPECT_EQ(out.where, 1u);
  // The continuation was removed from the stack before the jump, so the send's own return address
  // at S is on top for the code reached.
  EXPECT_EQ(out.esp, S);
  EXPECT_EQ(out.eax, captureAddress(1));
  EXPECT_EQ(out.edx, 0u);
}

TEST_F(GlueFixture, ContextFastPathsStayOnTheSmalltalkStack) {
  // thisContext of a married frame.
  memWord(F + FRAME_NMETHOD) = 0x1001;
  // With the context already stored in the frame, the stub can load it directly; the empty call
  // log below proves that no routine was entered.
  memWord(F + FRAME_THISCONTEXT) = 0x7770;
  HarnessRegs out = run(glueThisContext);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(out.ebx, 0x7770u);
  EXPECT_EQ(out.esp, S + 4);
  // A slot of a heap context (class word an object).
  static uint32_t body[6] = {1, 2, 0xABC0, 4, 5, 6};
  static ObjectHeader ctx = {(uint32_t)(uintptr_t)body, 0x9990, 0};
  // ecx is a byte offset into the body here: 8 selects body[2], which is 0xABC0.
  out = run(glueContextFetch, (uint32_t)(uintptr_t)&ctx, 8);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(out.ebx, 0xABC0u);
  EXPECT_EQ(out.esp, S + 4);
  // A married context goes to ctxFetch.
  static ObjectHeader married = {(uint32_t)(uintptr_t)body, 19, 0};
  mode = Answer;
  out = run(glueContextFetch, (uint32_t)(uintptr_t)&married);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, (uint32_t)GC_CTXFETCH);
  EXPECT_EQ(calls[0].args[0], (uint32_t)(uintptr_t)&married);
  EXPECT_EQ(calls[0].args[1], RCX);
  EXPECT_EQ(out.ebx, ANSWER);
}

TEST_F(GlueFixture, ResumeStubs) {
  // A register the stub does not pop is expected to keep its input, hence RSI and RDI in the rows
  // that pop fewer words.
  struct Case { const char *name; void (*stub)(); uint32_t ebx, esi, edi; int32_t espDelta; } cases[] = {
    {"glueResumeWithResult", glueResumeWithResult, 0xA1, RSI, RDI, 4},
    {"glueResumeWithResult2", glueResumeWithResult2, 0xA1, RSI, RDI, 4},
    {"glueResumePopResult", glueResumePopResult, 0xA1, RSI, RDI, 8},
    {"glueResumePop1", glueResumePop1, 0xA1, RSI, RDI, 8},
    {"glueResumePop1b", glueResumePop1b, 0xA1, RSI, RDI, 8},
    {"glueResumePop2", glueResumePop2, 0xA1, 0xA2, RDI, 12},
    {"glueResumePop3", glueResumePop3, 0xA1, 0xA2, 0xA3, 16},
    {"glueResumePop3b", glueResumePop3b, 0xA1, 0xA2, 0xA3, 16},
  };
  for (const Case &c : cases) {
    // Resume stubs: the page holds [sp] = continuation, then the popped words.
    bool withResult = c.stub == glueResumeWithResult || c.stub == glueResumeWithResult2;
    uint32_t sp = pageAddr(page, 800);
    if (withResult) {
      memWord(sp) = captureAddress(3);
      memWord(sp + 4) = 0xA1;
    } else {
      memWord(sp) = 0xA1;
      memWord(sp + 4) = 0xA2;
      memWord(sp + 8) = 0xA3;
      // The delta counts the popped words plus the continuation. For glueResumePop2, 12 / 4 - 1 =
      // 2, so the continuation is at sp + 8, replacing 0xA3; for three pops it is at sp + 12.
      int pops = c.espDelta / 4 - 1;
      memWord(sp + 4 * pops) = captureAddress(3);
    }
    page->sp = sp;
    page->fp = pageAddr(page, 810);
    currentStack = page;
    // ebx, ebp and esp go in as 0, so the right values afterwards can only have come from the
    // page.
    HarnessRegs in{0, 0, 0, 0, RSI, RDI, 0, 0, 0, 0}, out{};
    harnessRun(&in, c.stub, &out);
    EXPECT_EQ(out.where, 3u) << c.name;
    EXPECT_EQ(out.ebx, c.ebx) << c.name;
    EXPECT_EQ(out.esi, c.esi) << c.name;
    EXPECT_EQ(out.edi, c.edi) << c.name;
    EXPECT_EQ(out.esp, sp + c.espDelta) << c.name;
    EXPECT_EQ(out.ebp, pageAddr(page, 810)) << c.name;
  }
}

TEST(GlueLayout, TablesAndAreaBounds) {
  EXPECT_EQ(glueLabels.rootReturn, (uint32_t)(uintptr_t)glueRootReturn);
  EXPECT_EQ(glueLabels.dnu[4], (uint32_t)(uintptr_t)glueDnuN);
  // The send stubs are laid out in groups of five, for 0 to 3 arguments and then N. Index 19 is
  // the N form of the group at 15, and index 7 the two-argument form of the group at 5.
  EXPECT_EQ(sendStubs[15 + 4], (uint32_t)(uintptr_t)glueSendSuperN);
  EXPECT_EQ(sendStubs[5 + 2], (uint32_t)(uintptr_t)glueSendNoCheck2);
  EXPECT_EQ(primCallStubs[3], (uint32_t)(uintptr_t)gluePrimCallOut3);
  EXPECT_EQ(primCallStubs[9], (uint32_t)(uintptr_t)glueUserPrimN);
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(glueAreaStart), 0xC3);
  for (uint32_t a : sendStubs) {
    // Strictly greater, because the byte checked above occupies the start of the area and no send
    // stub may begin there.
    EXPECT_GT(a, glueLabels.areaStart);
    EXPECT_LT(a, glueLabels.areaEnd);
  }
  // The anchor routine must lie outside the area, beyond its end, so an address range test on the
  // area does not take it for a stub.
  EXPECT_GT((uint32_t)(uintptr_t)glueSetCStackAnchor, glueLabels.areaEnd);
}
