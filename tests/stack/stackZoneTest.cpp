// Stack zone: victim choice, the overflow sequence of stackMakeRoom (the
// bottom frame never moves), and the words each root walker visits.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "vmInterrupt.h"
#include "glue.h"
#include <algorithm>

static StackPage *pageWithFrame(uint32_t temps) {
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  NMethodHeader *nm = fakeNMethod({0, temps, std::max<uint32_t>(12, temps)});
  b.frame(nm, smallIntegerOop(1), {}, std::vector<oop>(temps, smallIntegerOop(2)), {}, 0);
  b.finish(addrOf(nm) + 120);
  return page;
}

static bool isFree(StackPage *page) {
  for (uint32_t p = stackFreeChain; p; p = reinterpret_cast<StackPage *>((uintptr_t)p)->next)
    if (p == addrOf(page)) return true;
  return false;
}

// A frame with t temporaries occupies 40 + 4t bytes of its page (page base
// words 1019-1023 included, resume address included): t = 14 is 96 bytes.
TEST(StackZone, VictimChoice) {
  struct Case {
    const char *name;
    uint32_t pages;
    std::vector<uint32_t> temps;   // one page each, oldest first
    int victim;                    // index into temps
  } cases[] = {
    {"three pages: k = 0 flushes the oldest", 3, {30, 0, 0}, 0},
    {"second oldest nearly empty", 8, {30, 5, 30, 30, 30, 30, 30, 30}, 1},
    {"96 bytes is nearly empty", 8, {30, 14, 30, 30, 30, 30, 30, 30}, 1},
    {"100 bytes is not", 8, {30, 15, 30, 30, 30, 30, 30, 30}, 0},
    {"only the oldest quarter is examined", 8, {30, 30, 0, 30, 30, 30, 30, 30}, 0},
    {"every candidate full: oldest", 12, {30, 30, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"third of twelve nearly empty", 12, {30, 30, 5, 30, 30, 30, 30, 30, 30, 30, 30, 30}, 2},
    {"newest met in the walk: oldest", 8, {30, 0}, 0},
  };
  for (const Case &c : cases) {
    fixtureReset(c.pages);
    std::vector<StackPage *> pages;
    for (uint32_t t : c.temps) pages.push_back(pageWithFrame(t));
    uint64_t steals = pageStealCount;
    ASSERT_TRUE(stackPageFlushVictim()) << c.name;
    EXPECT_EQ(pageStealCount, steals + 1) << c.name;
    for (size_t i = 0; i < pages.size(); i++) EXPECT_EQ(isFree(pages[i]), (int)i == c.victim) << c.name << " page " << i;
  }
}

TEST(StackZone, AllocationFlushesAVictimWhenNoPageIsFree) {
  fixtureReset(3);
  StackPage *a = pageWithFrame(20), *b = pageWithFrame(20), *c = pageWithFrame(20);
  (void)b; (void)c;
  StackPage *d = stackPageAllocate(1);
  EXPECT_EQ(d, a);              // the oldest was flushed and handed out again
  EXPECT_EQ(currentStack, d);
  EXPECT_EQ(stackRing[0], addrOf(d));
}

TEST(StackZone, FreeingTheCurrentPageClearsCurrentStack) {
  fixtureReset(4);
  StackPage *p = stackPageAllocate(0);
  stackPageFree(p);
  EXPECT_EQ(currentStack, nullptr);
  EXPECT_TRUE(stackIsSentinel(stackRing[0]));
  EXPECT_EQ(p->sp, pageEnd(p));
  EXPECT_EQ(p->fp, pageAddr(p, PageBaseWord));
}

TEST(StackZone, LimitIsPoisonedWhenAnInterruptIsPending) {
  fixtureReset(4);
  StackPage *p = stackPageAllocate(0);
  EXPECT_EQ(stackLimit, p->realLim);
  EXPECT_EQ(p->realLim, pageAddr(p, PageRealLimWord));
  vmInterruptSet(InterruptTimer);
  stackPageMakeCurrent(p);
  EXPECT_EQ(stackLimit, 0xFFFFFFFFu);
  vmInterruptClear(InterruptTimer);
  stackPageMakeCurrent(p);
  EXPECT_EQ(stackLimit, p->realLim);
}

// A page with a bottom frame of 400 temporaries (so that every frame above
// it lies below the relocation floor) and five frames of 5 temporaries.
struct OverflowPage {
  StackPage *page;
  std::vector<uint32_t> fps;   // bottom first
};

static OverflowPage deepPage(uint32_t upper) {
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureObject(6));
  NMethodHeader *big = fakeNMethod({0, 100, 100});
  b.frame(big, smallIntegerOop(0), {}, std::vector<oop>(400, smallIntegerOop(0)), {}, 0);
  for (uint32_t i = 0; i < upper; i++) {
    NMethodHeader *nm = fakeNMethod({0, 5, 12});
    b.frame(nm, smallIntegerOop(i + 1), {}, std::vector<oop>(5, smallIntegerOop(i)), {}, addrOf(big) + 200 + i);
  }
  b.finish(addrOf(big) + 300);
  return {page, b.fps};
}

static int framesOn(StackPage *page) {
  int k = 0;
  for (uint32_t fp = page->fp; fp != pageAddr(page, PageBaseWord); fp = memWord(fp)) k++;
  return k;
}

TEST(StackZone, OverflowSequenceMovesOneFrameMoreEachTime) {
  struct Step { char action; int expectFramesLeft; int expectFramesMoved; };
  // 'o': overflow of the page under test (made current first); 'x': an
  // overflow of another page in between.
  struct Case { const char *name; uint32_t upper; std::vector<Step> steps; } cases[] = {
    {"one, two, then stopped by the floor", 5, {{'o', 5, 1}, {'o', 3, 2}, {'o', 1, 2}}},
    {"another page's overflow resets the count", 5, {{'o', 5, 1}, {'x', 5, 0}, {'o', 4, 1}, {'o', 2, 2}}},
    {"only the bottom frame: nothing moves", 0, {{'o', 1, 0}, {'o', 1, 0}}},
    {"one frame above the bottom", 1, {{'o', 1, 1}}},
  };
  for (const Case &c : cases) {
    fixtureReset(16);
    OverflowPage t = deepPage(c.upper);
    StackPage *other = pageWithFrame(3);
    for (const Step &s : c.steps) {
      if (s.action == 'x') {
        stackPageMakeCurrent(other);
        stackMakeRoom();
        EXPECT_EQ(framesOn(t.page), s.expectFramesLeft) << c.name;
        continue;
      }
      stackPageMakeCurrent(t.page);
      stackMakeRoom();
      EXPECT_EQ(framesOn(t.page), s.expectFramesLeft) << c.name;
      if (s.expectFramesMoved) {
        ASSERT_NE(currentStack, t.page) << c.name;
        EXPECT_EQ(framesOn(currentStack), s.expectFramesMoved) << c.name;
      } else {
        EXPECT_EQ(currentStack, t.page) << c.name;
      }
    }
    // The page under test keeps its bottom frame and its sender.
    uint32_t last = t.page->fp;
    while (memWord(last) != pageAddr(t.page, PageBaseWord)) last = memWord(last);
    EXPECT_EQ(last, t.fps[0]) << c.name;
  }
}

// The relocated top frames resume where they were; the source page's new
// top frame resumes at the moved frame's return address.
TEST(StackZone, RelocationCutsTheSourcePage) {
  fixtureReset(8);
  OverflowPage t = deepPage(3);
  uint32_t movedFp = t.fps[3];
  uint32_t retpc = memWord(movedFp + FRAME_RETPC);
  uint32_t resume = memWord(t.page->sp);
  stackMakeRoom();
  StackPage *np = currentStack;
  EXPECT_EQ(t.page->fp, t.fps[2]);
  EXPECT_EQ(memWord(t.page->sp), retpc);
  EXPECT_EQ(memWord(np->sp), resume);
  EXPECT_EQ(memWord(np->fp), pageAddr(np, PageBaseWord));
  EXPECT_EQ(memWord(np->fp + FRAME_RETPC), addrOf((void *)glueRootReturn));
  // The caller was married to give the new page its sender.
  EXPECT_TRUE(frameIsMarried(t.fps[2]));
  EXPECT_EQ(*pageWord(np, PageSenderWord), memWord(t.fps[2] + FRAME_THISCONTEXT));
}

// Golden lists of the words the slot walker visits: page word indexes, and
// -1/-2 for the vmethod word of the top/bottom frame's nMethod.  Derived
// from the frame layout by hand (see the comments of each row).
TEST(StackZone, WalkersVisitGoldenWords) {
  struct Case { uint32_t n; bool twoFrames; std::vector<int> words; } cases[] = {
    // One frame of n args, 1 temp, 1 operand.  n <= 2: retpc 1019, fp 1018,
    // receiver 1015, args, temp, operand down to 1013-n; then 1020.
    {0, false, {1013, 1014, 1015, -2, 1020}},
    {1, false, {1012, 1013, 1014, 1015, -2, 1020}},
    {2, false, {1011, 1012, 1013, 1014, 1015, -2, 1020}},
    // n > 2: pushed receiver 1019, args 0..n-3 below it, retpc 1020-n,
    // fp 1019-n, receiver 1016-n, two register args, temp, operand.
    {3, false, {1009, 1010, 1011, 1012, 1013, -2, 1018, 1019, 1020}},
    {4, false, {1008, 1009, 1010, 1011, 1012, -2, 1017, 1018, 1019, 1020}},
    {5, false, {1007, 1008, 1009, 1010, 1011, -2, 1016, 1017, 1018, 1019, 1020}},
    // A top frame of n args over a bottom frame with nothing but its receiver
    // (1015).  n <= 2: top retpc 1014, fp 1013, receiver 1010.
    {0, true, {1008, 1009, 1010, -1, 1015, -2, 1020}},
    {1, true, {1007, 1008, 1009, 1010, -1, 1015, -2, 1020}},
    {2, true, {1006, 1007, 1008, 1009, 1010, -1, 1015, -2, 1020}},
    // n > 2: the top frame's pushed receiver 1014 and args down to 1017-n lie
    // between its retpc (1015-n) and the bottom receiver.
    {3, true, {1004, 1005, 1006, 1007, 1008, -1, 1013, 1014, 1015, -2, 1020}},
    {4, true, {1003, 1004, 1005, 1006, 1007, -1, 1012, 1013, 1014, 1015, -2, 1020}},
    {5, true, {1002, 1003, 1004, 1005, 1006, -1, 1011, 1012, 1013, 1014, 1015, -2, 1020}},
  };
  static std::vector<int> *seen;
  static NMethodHeader *topNm, *bottomNm;
  static StackPage *page;
  for (const Case &c : cases) {
    fixtureReset(4);
    page = stackPageAllocate(0);
    FrameBuilder b(page, fixtureNil());
    std::vector<oop> args;
    for (uint32_t k = 0; k < c.n; k++) args.push_back(smallIntegerOop(10 + k));
    if (c.twoFrames) {
      bottomNm = fakeNMethod({0, 0, 12});
      b.frame(bottomNm, smallIntegerOop(1), {}, {}, {}, 0);
      topNm = fakeNMethod({c.n, 1, 12});
      b.frame(topNm, smallIntegerOop(2), args, {smallIntegerOop(3)}, {smallIntegerOop(4)}, addrOf(bottomNm) + 200);
    } else {
      bottomNm = fakeNMethod({c.n, 1, 12});
      topNm = nullptr;
      b.frame(bottomNm, smallIntegerOop(2), args, {smallIntegerOop(3)}, {smallIntegerOop(4)}, 0);
    }
    b.finish(addrOf(bottomNm) + 220);
    std::vector<int> got;
    seen = &got;
    stackForEachSlot([](uint32_t a) {
      if (topNm && a == addrOf(&topNm->vmethod)) seen->push_back(-1);
      else if (a == addrOf(&bottomNm->vmethod)) seen->push_back(-2);
      else seen->push_back((int)((a - addrOf(page)) / 4));
    });
    EXPECT_EQ(got, c.words) << "args " << c.n << (c.twoFrames ? " over a bottom frame" : "");
    // The oop walker sees the same words minus immediates: only the nMethods' methods here.
    std::vector<int> oops;
    seen = &oops;
    stackForEachOop([](oop o) {
      seen->push_back(o == bottomNm->vmethod ? -2 : (topNm && o == topNm->vmethod) ? -1 : o == fixtureNil() ? 9 : 0);
    });
    // The bottom frame's sender (word 1020) is nil, an object.
    std::vector<int> expected = c.twoFrames ? std::vector<int>{-1, -2, 9} : std::vector<int>{-2, 9};
    EXPECT_EQ(oops, expected) << "args " << c.n;
  }
}

TEST(StackZone, WalkersOfAnEmptyZoneDoNothing) {
  fixtureReset(4);
  static int calls;
  calls = 0;
  stackForEachSlot([](uint32_t) { calls++; });
  stackForEachOop([](oop) { calls++; });
  stackForEachReturnPC([](uint32_t, uint32_t) { calls++; });
  EXPECT_EQ(calls, 0);
}
