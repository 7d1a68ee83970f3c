// Frames and married contexts: marry, the computed slots, fetch, flush and
// rebuild with ctxToFrame, compared word for word; relocation with married
// frames above; widowing and stabilizing.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "vmResume.h"
#include "vmTranIface.h"
#include "glue.h"

// Drives the frame and context code on stack pages built by hand: a FrameBuilder lays down frames
// over fake nmethods, finish supplies the resume address of the top frame, and the tests then
// marry, flush, relocate or stabilize. Values are distinct small integers, so a misplaced word
// shows up in a comparison. Each test calls fixtureReset before allocating pages, because the
// frames, the page ring and currentStack are shared engine state. Results are read back from raw
// frame words, page words and context slots.
static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

// Stands in as the sender of a page's bottom frame. The tests compare it by identity and do not
// resume it.
static oop heapContext() {
  oop c = fixtureObject(6);
  headerOf(c)->klass = sysOops[SysOopMethodContextClass];
  return c;
}

struct Activation {
  std::vector<oop> pushed;    // receiver and args 0..n-3 (n > 2), highest first
  std::vector<oop> below;     // receiver word, register args, temps, operands, highest first
  // Kept apart from the word lists because it lies outside the frame's own words: in the callee's
  // return word, or at the page's sp for the top frame.
  uint32_t resume;
};

// The words a frame holds for its context: what must survive a round trip.
static Activation capture(uint32_t fp, uint32_t n) {
  Activation a;
  // With more than two arguments the receiver and all but the last two arguments lie above the
  // return address. For n = 3 the loop reads fp + 12 and fp + 8, the receiver and argument 0; for
  // n up to 2 nothing was pushed there.
  if (n > 2)
    for (uint32_t w = fp + 4 * n; w >= fp + 8; w -= 4) a.pushed.push_back(memWord(w));
  for (uint32_t w = fp + FRAME_RECEIVER; w >= frameStackTop(fp); w -= 4) a.below.push_back(memWord(w));
  a.resume = frameResumeAddress(fp);
  return a;
}

// Runs 96 shapes: six argument counts, two temp counts, two operand depths, bottom or not, and top
// frame or under a callee. Argument counts on both sides of two matter because the frame layout
// changes there.
TEST(Frames, RoundTripThroughMarryFlushAndCtxToFrame) {
  for (uint32_t n = 0; n <= 5; n++)
    for (uint32_t t : {0u, 2u})
      for (uint32_t d : {0u, 3u})
        for (int bottom = 0; bottom < 2; bottom++)
          for (int callee = 0; callee < 2; callee++) {
            SCOPED_TRACE(testing::Message() << "args " << n << " temps " << t << " depth " << d
                                            << (bottom ? " bottom" : " over a caller") << (callee ? " under a 3-arg callee" : ""));
            fixtureReset(8);
            StackPage *page = stackPageAllocate(0);
            oop sender = heapContext();
            FrameBuilder b(page, sender);
            NMethodHeader *callerNm = fakeNMethod({0, 1, 12});
            if (!bottom) b.frame(callerNm, si(900), {}, {si(901)}, {}, 0);
            NMethodHeader *nm = fakeNMethod({n, t, 12});
            std::vector<oop> args, temps, ops;
            for (uint32_t k = 0; k < n; k++) args.push_back(si(100 + k));
            for (uint32_t k = 0; k < t; k++) temps.push_back(si(200 + k));
            for (uint32_t k = 0; k < d; k++) ops.push_back(si(300 + k));
            uint32_t fp = b.frame(nm, si(7), args, temps, ops, addrOf(callerNm) + 180);
            uint32_t resume = addrOf(nm) + 200;
            if (callee) {
              NMethodHeader *calleeNm = fakeNMethod({3, 0, 12});
              // Three arguments make the callee push its receiver and first argument next to the
              // tested frame's operands, so finding the end of that frame must leave those words
              // out.
              b.frame(calleeNm, si(500), {si(501), si(502), si(503)}, {}, {}, resume);
              b.finish(addrOf(calleeNm) + 210);
            } else {
              b.finish(resume);
            }
            Activation before = capture(fp, n);
            ASSERT_EQ(before.resume, resume);
            // One receiver word, at most two register arguments, the temps and the operands. For n
            // = 5, t = 2, d = 3 this is 1 + 10 - 3 = 8; a larger count would mean that callee
            // words were taken for operands.
            ASSERT_EQ(before.below.size(), 1 + n + t + d - (n > 2 ? n - 2 : 0));

            oop ctx = frameMarry(fp, 0);
            ASSERT_NE(ctx, 0u);
            EXPECT_EQ(headerOf(ctx)->klass, (uint32_t)CtxTagMethod);
            EXPECT_EQ(headerOf(ctx)->flags, 0x80180000u);
            EXPECT_TRUE(ctxIsMarried(ctx));
            EXPECT_EQ(slots(ctx)[CtxMethod], nm->vmethod);
            EXPECT_EQ(slots(ctx)[CtxReceiver], si(7));
            // The pc is the negated byte offset of the resume address from the nmethod header:
            // header + 200 gives -200. It therefore does not depend on where the frame lies.
            EXPECT_EQ(frameComputedPc(fp), smallIntegerOop(-200));
            // The receiver is not counted. The largest case is 5 + 2 + 3 = 10, which fits the 12
            // slots of the stack array.
            EXPECT_EQ(frameComputedStackp(fp), si(n + t + d));
            // For a frame over a caller, the answer must be the context held in the caller's own
            // frame. That word is read after the call, since the caller was not married
            // explicitly. A bottom frame answers the page's sender.
            oop senderCtx = frameComputedSender(fp);
            if (bottom) EXPECT_EQ(senderCtx, sender);
            else EXPECT_EQ(senderCtx, memWord(b.fps[0] + FRAME_THISCONTEXT));
            oop array = frameFetchStack(fp, frameStackTop(fp));
            ASSERT_NE(array, 0u);
            EXPECT_EQ(slotCount(headerOf(array)), 12u);
            std::vector<oop> expect;
            for (oop a : args) expect.push_back(a);
            for (oop x : temps) expect.push_back(x);
            for (oop x : ops) expect.push_back(x);
            while (expect.size() < 12) expect.push_back(fixtureNil());
            EXPECT_EQ(std::vector<oop>(slots(array), slots(array) + 12), expect);
            EXPECT_EQ(slots(ctx)[CtxStackp], si(n + t + d));

            // Flushing writes the frame's state into the context and restores its real class. The
            // page was the only one, so currentStack becomes null.
            ASSERT_TRUE(stackPageFlush(page));
            EXPECT_EQ(headerOf(ctx)->klass, sysOops[SysOopMethodContextClass]);
            EXPECT_EQ(slots(ctx)[CtxPc], smallIntegerOop(-200));
            EXPECT_EQ(slots(ctx)[CtxSender], bottom ? sender : senderCtx);
            EXPECT_FALSE(ctxIsMarried(ctx));
            EXPECT_EQ(currentStack, nullptr);

            // Read before ctxToFrame, because a married context uses its sender slot for the frame
            // pointer plus one and the heap sender would be lost from it.
            oop heapSender = slots(ctx)[CtxSender];
            StackPage *np = ctxToFrame(ctx);
            ASSERT_NE(np, nullptr);
            EXPECT_EQ(*pageWord(np, PageSenderWord), heapSender);
            EXPECT_EQ(*pageWord(np, PageContextWord), ctx);
            uint32_t nfp = np->fp;
            // The rebuilt frame is alone on its page: its saved frame pointer is the page base,
            // which ends frame walks, and it returns into glueRootReturn instead of a caller's
            // code.
            EXPECT_EQ(memWord(nfp), pageAddr(np, PageBaseWord));
            EXPECT_EQ(memWord(nfp + FRAME_RETPC), addrOf((void *)glueRootReturn));
            EXPECT_TRUE(ctxIsMarried(ctx));
            Activation after = capture(nfp, n);
            EXPECT_EQ(after.pushed, before.pushed);
            EXPECT_EQ(after.below, before.below);
            EXPECT_EQ(after.resume, before.resume);
          }
}

TEST(Frames, RelocationKeepsMarriedFramesAboveMarried) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, heapContext());
  NMethodHeader *nmB = fakeNMethod({0, 0, 12});
  NMethodHeader *nm1 = fakeNMethod({3, 1, 12});
  NMethodHeader *nm2 = fakeNMethod({1, 0, 12});
  NMethodHeader *nm3 = fakeNMethod({0, 2, 12});
  uint32_t fB = b.frame(nmB, si(1), {}, {}, {si(2)}, 0);
  uint32_t f1 = b.frame(nm1, si(3), {si(4), si(5), si(6)}, {si(7)}, {}, addrOf(nmB) + 100);
  uint32_t f2 = b.frame(nm2, si(8), {si(9)}, {}, {si(10)}, addrOf(nm1) + 120);
  uint32_t f3 = b.frame(nm3, si(11), {}, {si(12), si(13)}, {}, addrOf(nm2) + 140);
  b.finish(addrOf(nm3) + 160);
  // Only the upper two frames are married. f1, where the page is split, is not, so both kinds of
  // frame get moved.
  oop c2 = frameMarry(f2, 0), c3 = frameMarry(f3, 0);
  oop pc2 = frameComputedPc(f2), pc3 = frameComputedPc(f3);
  Activation a1 = capture(f1, 3);
  // This state belongs to the running top frame, so it has to move to the new page with it and be
  // cleared on the old one.
  page->receiver = si(77);           // a stub-entered primitive in progress
  page->arg[0] = si(78);
  page->failAddr = 0x1234;
  ASSERT_TRUE(frameRelocate(f1, 0, 0));
  StackPage *np = currentStack;
  ASSERT_NE(np, page);
  EXPECT_EQ(np->receiver, si(77));
  EXPECT_EQ(np->arg[0], si(78));
  EXPECT_EQ(np->failAddr, 0x1234u);
  EXPECT_EQ(page->receiver, 0u);
  EXPECT_EQ(page->fp, fB);
  // The old return address of f1 becomes the resume word of fB, now the top frame of the old page.
  EXPECT_EQ(memWord(page->sp), addrOf(nmB) + 100);
  // Frames on different pages cannot be linked by a saved frame pointer, so fB gets a context to
  // serve as the new page's sender.
  EXPECT_EQ(*pageWord(np, PageSenderWord), memWord(fB + FRAME_THISCONTEXT));
  EXPECT_TRUE(frameIsMarried(fB));
  ASSERT_TRUE(ctxIsMarried(c2));
  ASSERT_TRUE(ctxIsMarried(c3));
  // A married context holds its frame pointer plus one in the sender slot, and the caller's frame
  // pointer plus one in the pc slot. Both must be rewritten when frames move, or the contexts
  // would still point into the old page.
  uint32_t n2 = slots(c2)[CtxSender] - 1, n3 = slots(c3)[CtxSender] - 1;
  EXPECT_EQ(stackPageOf(n2), np);
  EXPECT_EQ(np->fp, n3);
  EXPECT_EQ(memWord(n3), n2);
  EXPECT_EQ(slots(c3)[CtxPc], n2 + 1);
  EXPECT_EQ(frameComputedPc(n2), pc2);
  EXPECT_EQ(frameComputedPc(n3), pc3);
  // f1 has no context to lead to its new place, so it is found through the saved frame pointer of
  // the frame above.
  uint32_t n1 = memWord(n2);
  EXPECT_EQ(memWord(n1), pageAddr(np, PageBaseWord));
  Activation moved = capture(n1, 3);
  EXPECT_EQ(moved.pushed, a1.pushed);
  EXPECT_EQ(moved.below, a1.below);
  EXPECT_EQ(moved.resume, a1.resume);
  EXPECT_EQ(memWord(n1 + FRAME_RETPC), addrOf((void *)glueRootReturn));
  // keepCurrent leaves currentStack alone.
  fixtureReset(8);
  StackPage *p1 = stackPageAllocate(0);
  FrameBuilder b1(p1, heapContext());
  b1.frame(nmB = fakeNMethod({0, 0, 12}), si(1), {}, {}, {}, 0);
  uint32_t g = b1.frame(fakeNMethod({0, 0, 12}), si(2), {}, {}, {}, addrOf(nmB) + 100);
  b1.finish(addrOf(nmB) + 150);
  StackPage *p2 = stackPageAllocate(0);
  FrameBuilder b2(p2, heapContext());
  b2.frame(fakeNMethod({0, 0, 12}), si(3), {}, {}, {}, 0);
  b2.finish(addrOf(nmB) + 160);
  // The frame to move is on p1 while p2 is current. With a last argument of 0, as above, the new
  // page becomes current; with 1, p2 has to stay.
  ASSERT_TRUE(frameRelocate(g, 0, 1));
  EXPECT_EQ(currentStack, p2);
}

TEST(Frames, ReturnedFrameWidowsItsContext) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, heapContext());
  NMethodHeader *nmB = fakeNMethod({0, 0, 12});
  NMethodHeader *nm = fakeNMethod({1, 0, 12});
  b.frame(nmB, si(1), {}, {}, {}, 0);
  uint32_t f = b.frame(nm, si(2), {si(3)}, {}, {}, addrOf(nmB) + 100);
  b.finish(addrOf(nm) + 120);
  oop c = frameMarry(f, 0);
  EXPECT_EQ(frameComputedPc(f), smallIntegerOop(-120));
  // The pc of a top frame is read from the word at sp on each request, so it follows the running
  // code from -120 to -140 without the context being updated.
  memWord(page->sp) = addrOf(nm) + 140;   // the frame ran on
  EXPECT_EQ(frameComputedPc(f), smallIntegerOop(-140));
  // The frame returns: the caller is the top frame again.
  page->sp = f + 8;
  memWord(page->sp) = addrOf(nmB) + 100;
  // The word at f is the saved frame pointer of the caller. After this step no walk from page->fp
  // reaches f, although c still refers to it.
  page->fp = memWord(f);
  // The return itself does nothing to the context; this query finds the frame gone. It has to come
  // before the slot checks, which expect a plain context with nil sender and the cannotResumeEntry
  // pc.
  EXPECT_FALSE(ctxIsMarried(c));
  EXPECT_EQ(headerOf(c)->klass, sysOops[SysOopMethodContextClass]);
  EXPECT_EQ(slots(c)[CtxSender], fixtureNil());
  EXPECT_EQ(slots(c)[CtxPc], smallIntegerOop(-(int32_t)cannotResumeEntry));
}

TEST(Frames, StabilizingTheBottomFrameFreesThePage) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  oop sender = heapContext();
  FrameBuilder b(page, sender);
  NMethodHeader *nm = fakeNMethod({2, 1, 12});
  uint32_t f = b.frame(nm, si(1), {si(2), si(3)}, {si(4)}, {si(5)}, 0);
  b.finish(addrOf(nm) + 100);
  oop c = frameMarry(f, 0);
  // The frame is the only one on its page, so nothing remains there: the page leaves the ring and
  // the context takes over the page's sender.
  ASSERT_TRUE(stabilizeThisContext(c, 0));
  EXPECT_EQ(currentStack, nullptr);
  EXPECT_TRUE(stackIsSentinel(stackRing[0]));
  EXPECT_EQ(headerOf(c)->klass, sysOops[SysOopMethodContextClass]);
  EXPECT_EQ(slots(c)[CtxSender], sender);
  EXPECT_EQ(slots(c)[CtxPc], smallIntegerOop(-100));
  // Two arguments, one temp and one operand, stored in that order from the first slot of the stack
  // array.
  EXPECT_EQ(slots(c)[CtxStackp], si(4));
  oop *s = slots(slots(c)[CtxStack]);
  EXPECT_EQ(std::vector<oop>(s, s + 4), (std::vector<oop>{si(2), si(3), si(4), si(5)}));
}

TEST(Frames, StabilizingAMiddleFrameRelocatesTheFramesAbove) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, heapContext());
  NMethodHeader *nmB = fakeNMethod({0, 0, 12});
  NMethodHeader *nm = fakeNMethod({0, 0, 12});
  uint32_t fB = b.frame(nmB, si(1), {}, {}, {}, 0);
  uint32_t f1 = b.frame(nm, si(2), {}, {}, {}, addrOf(nmB) + 100);
  uint32_t f2 = b.frame(nm, si(3), {}, {}, {}, addrOf(nm) + 110);
  b.finish(addrOf(nm) + 120);
  (void)f2;
  oop c1 = frameMarry(f1, 0);
  ASSERT_TRUE(stabilizeThisContext(c1, 0));
  EXPECT_EQ(page->fp, fB);
  EXPECT_EQ(memWord(page->sp), addrOf(nmB) + 100);
  // f1 resumes where f2 would have returned to, at offset 110; offset 120 belongs to f2, the top
  // frame.
  EXPECT_EQ(slots(c1)[CtxPc], smallIntegerOop(-110));
  EXPECT_EQ(slots(c1)[CtxSender], memWord(fB + FRAME_THISCONTEXT));
  // The frame above now sits alone on a fresh page, its sender the stabilized context.
  EXPECT_EQ(*pageWord(currentStack, PageSenderWord), c1);
}

TEST(Frames, FramesOfAMethodAreAllStabilized) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, heapContext());
  NMethodHeader *other = fakeNMethod({0, 0, 12});
  NMethodHeader *target = fakeNMethod({1, 1, 12});
  b.frame(other, si(1), {}, {}, {}, 0);
  b.frame(target, si(2), {si(3)}, {si(4)}, {si(5)}, addrOf(other) + 100);
  b.frame(other, si(6), {}, {}, {}, addrOf(target) + 110);
  b.frame(target, si(7), {si(8)}, {si(9)}, {}, addrOf(other) + 120);
  b.finish(addrOf(target) + 130);
  // The target's frames are the top one and one between two others, so stabilizing them spreads
  // the remaining frames over several pages.
  ASSERT_TRUE(stackFramesOfMethod(target->vmethod));
  int remaining = 0, others = 0;
  for (uint32_t p = stackRing[0]; !stackIsSentinel(p); p = reinterpret_cast<StackPage *>((uintptr_t)p)->next) {
    StackPage *pg = reinterpret_cast<StackPage *>((uintptr_t)p);
    // Saved frame pointers lead from the newest frame to the bottom one, whose link is the page
    // base. The count has to cover the whole ring, as one page no longer holds all the frames.
    for (uint32_t fp = pg->fp; fp != pageAddr(pg, PageBaseWord); fp = memWord(fp)) {
      if (frameNMethod(fp) == target) remaining++;
      else others++;
    }
  }
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(others, 2);
}

TEST(Frames, ReturnPcWalkListsEveryResumeWord) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, heapContext());
  NMethodHeader *nm = fakeNMethod({0, 0, 12});
  NMethodHeader *nm3 = fakeNMethod({3, 0, 12});
  uint32_t f0 = b.frame(nm, si(1), {}, {}, {}, 0);
  uint32_t f1 = b.frame(nm3, si(2), {si(3), si(4), si(5)}, {}, {}, addrOf(nm) + 100);
  uint32_t f2 = b.frame(nm, si(6), {}, {}, {}, addrOf(nm3) + 110);
  b.finish(addrOf(nm) + 120);
  frameMarry(f0, 0);
  page->receiver = si(9);            // a stub-entered primitive runs
  page->failAddr = addrOf(nm3) + FakeFailOffset;
  // Static because a lambda without captures has to reach it; cleared so that a repeated run
  // starts empty.
  static std::vector<std::pair<uint32_t, uint32_t>> seen;
  seen.clear();
  // The low two bits are masked off so that only the header address is compared.
  stackForEachReturnPC([](uint32_t fp, uint32_t a) { seen.push_back({memWord(fp + FRAME_NMETHOD) & ~3u, a}); });
  std::vector<std::pair<uint32_t, uint32_t>> expect = {
    {addrOf(nm3), addrOf(&page->failAddr)},
    {addrOf(nm), page->sp},
    {addrOf(nm3), f2 + FRAME_RETPC},
    {addrOf(nm), f1 + FRAME_RETPC},
  };
  // Each pair names the nmethod an address points into and the word holding that address. The
  // return word of f2 thus belongs to f1's nmethod, nm3, and the root return of f0 is not listed.
  EXPECT_EQ(seen, expect);
  // The walk reported nm3 for failAddr, yet the page's nmethod word must read nm afterwards.
  EXPECT_EQ(*pageWord(page, PageNMethodWord), addrOf(nm));
}
