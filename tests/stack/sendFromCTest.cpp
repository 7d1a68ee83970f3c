// Entering a method from C: the call prepared on the stack (pushed words,
// continuation, register arguments and receiver in the order the resume
// stub pops them), the frame built for a threaded call-in, and no change
// when the method takes another number of arguments.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "sendDoubles.h"
#include "vmSend.h"
#include "vmTranIface.h"

static oop si(int v) { return smallIntegerOop(v); }

namespace {
struct CWorld {
  StackPage *page;
  uint32_t fp, sp, resume;
  oop receiver, selector;
};

// Sets up a suspended caller whose top operand is 901, a mark that shows whether words below the
// prepared call were disturbed. The receiver is a SmallInteger, so its class comes from
// immediateClassTable; the fresh class and selector form the single lookup entry, which answers a
// method of methodArgs arguments and two temporaries.
CWorld world(uint32_t methodArgs) {
  fixtureReset(4);
  fakeLookups.clear();
  CWorld w;
  w.page = stackPageAllocate(0);
  FrameBuilder b(w.page, fixtureNil());
  NMethodHeader *top = fakeNMethod({0, 0, 12});
  w.fp = b.frame(top, si(1), {}, {}, {si(901)}, 0);
  w.resume = addrOf(top) + FakeResumeOffset;
  b.finish(w.resume);
  w.sp = w.page->sp;
  w.receiver = si(5);
  w.selector = fixtureObject(0);
  oop klass = fixtureObject(3);
  immediateClassTable[OopTagSmallInteger] = klass;
  NMethodHeader *nm = fakeNMethod({methodArgs, 2, 12});
  fakeLookups.push_back({w.selector, klass, {addrOf(nm)}});
  return w;
}

// Reads upwards from sp, so the vector is in the order in which the words are popped.
std::vector<oop> wordsFrom(uint32_t address, uint32_t count) {
  std::vector<oop> v;
  for (uint32_t k = 0; k < count; k++) v.push_back(memWord(address + 4 * k));
  return v;
}
}  // namespace

TEST(SendFromC, PreparesTheCallOnTheStack) {
  for (uint32_t n = 0; n <= 4; n++) {
    SCOPED_TRACE(n);
    CWorld w = world(n);
    std::vector<oop> args;
    for (uint32_t k = 0; k < n; k++) args.push_back(si(100 + (int)k));
    ASSERT_EQ(sendFromC(w.receiver, w.selector, args.data(), n), 1u);
    NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)fakeLookups[0].results[0]);
    // Popped by glueResumePop3: receiver, esi, edi; then the continuation.
    std::vector<oop> expect = {w.receiver};
    // Registers take the last two arguments: with n = 4, esi gets args[2] and edi args[3]. With n
    // = 1, esi gets args[0] and edi is 0.
    expect.push_back(n == 0 ? 0 : args[n >= 2 ? n - 2 : 0]);
    expect.push_back(n >= 2 ? args[n - 1] : 0);
    expect.push_back(addrOf(nm) + glueEntry);
    expect.push_back(w.resume);
    if (n > 2) {
      // The receiver is pushed first and so lies highest. With n = 4 the words read args[1],
      // args[0], receiver.
      for (uint32_t k = n - 2; k-- > 0;) expect.push_back(args[k]);
      expect.push_back(w.receiver);
    }
    expect.push_back(si(901));
    EXPECT_EQ(wordsFrom(w.page->sp, (uint32_t)expect.size()), expect);
    // The frame pointer is still the caller's: the call is prepared but no frame is built.
    EXPECT_EQ(w.page->fp, w.fp);
  }
}

TEST(SendFromC, ThreadedCallBuildsAnEnteredFrame) {
  CWorld w = world(3);
  oop args[3] = {si(100), si(101), si(102)};
  oop context = sendFromCThreaded(w.receiver, w.selector, args, 3);
  ASSERT_NE(context, 0u);
  NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)fakeLookups[0].results[0]);
  uint32_t fp = w.page->fp;
  EXPECT_EQ(memWord(fp), w.fp);
  EXPECT_EQ(memWord(fp + FRAME_RETPC), w.resume);
  EXPECT_EQ(memWord(fp + 8), si(100));        // pushed argument 0
  EXPECT_EQ(memWord(fp + 12), w.receiver);    // pushed receiver
  EXPECT_EQ(frameNMethod(fp), nm);
  EXPECT_EQ(memWord(fp + FRAME_THISCONTEXT), context);
  EXPECT_EQ(memWord(fp + FRAME_RECEIVER), w.receiver);
  // Register arguments lie downwards from fp - 16, so reading upwards gives the last one first;
  // the two nil temporaries follow below.
  EXPECT_EQ(wordsFrom(fp - 20, 2), (std::vector<oop>{si(102), si(101)}));
  EXPECT_EQ(wordsFrom(fp - 28, 2), (std::vector<oop>{fixtureNil(), fixtureNil()}));
  EXPECT_EQ(w.page->sp, fp - 32);
  EXPECT_EQ(memWord(w.page->sp), addrOf(nm) + FakeBodyOffset);
  // The count covers one pushed argument, two register arguments and two temporaries: 5.
  EXPECT_EQ(frameComputedStackp(fp), si(1 + 2 + 2));
}

TEST(SendFromC, AnotherArgumentCountLeavesTheStack) {
  CWorld w = world(2);
  oop args[1] = {si(100)};
  EXPECT_EQ(sendFromC(w.receiver, w.selector, args, 1), 0u);
  EXPECT_EQ(sendFromCThreaded(w.receiver, w.selector, args, 1), 0u);
  // This selector is a new object without a lookup entry, so the lookup itself fails.
  EXPECT_EQ(sendFromC(w.receiver, fixtureObject(0), args, 1), 0u);   // not understood
  // Compared after the three refused calls, so a word left behind by one of them would show here.
  EXPECT_EQ(w.page->sp, w.sp);
  EXPECT_EQ(w.page->fp, w.fp);
}
