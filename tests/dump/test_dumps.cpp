// Chains, process listings and whole dumps of "stack.txt" as golden files:
// the active process across two pages and heap contexts, dead hybrids,
// sender cycles, the three ways of finding the processes, appended dumps
// and a dump file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "dumpWorld.h"
#include "exStart.h"
#include "mmPrint.h"
#include "mmSysOop.h"
#include "vmDump.h"
#include "vmFrame.h"
#include "vmPrint.h"
#include "vmStack.h"

namespace {

oop si(int32_t v) { return smallIntegerOop(v); }

// Two pages of frames: the newer (current) page holds a block frame over a
// frame of three arguments, its bottom frame called from a married frame
// on the older page; the older page's bottom frame returns to two heap
// contexts.
struct Scene {
  DumpWorld &w;
  oop foo, bar, aFoo, aBar, closure, processClass;
  oop mMain, mRun, mCompute, mThree, mBlock;
  NMethodHeader *nRun, *nCompute, *nThree, *nBlock;
  oop h1, h2, c1;
  StackPage *older, *newer;
  uint32_t f0, f1, f2, f3;
  oop active;

  explicit Scene(DumpWorld &world, const char *processClassName = "Process") : w(world) {
    bar = w.heap.namedClass(w.heap.objectClass, FormatPointers | 1, "Bar");
    foo = w.heap.namedClass(bar, FormatPointers | 1, "Foo");
    processClass = w.heap.namedClass(w.heap.objectClass, FormatPointers | 4, processClassName);
    mMain = w.method(bar, "main", 0);
    mRun = w.method(bar, "run", 0);
    mCompute = w.method(foo, "compute:", 1);
    mThree = w.method(foo, "a:b:c:", 3);
    mBlock = w.blockMethod(0);
    aFoo = w.instance(foo, 1);
    aBar = w.instance(bar, 1);
    nRun = w.nMethod(mRun, w.heap.symbol("run"), 0, 1);
    nCompute = w.nMethod(mCompute, w.heap.symbol("compute:"), 1, 0);
    nThree = w.nMethod(mThree, w.heap.symbol("a:b:c:"), 3, 1, NMFlagIsUnwind);
    nBlock = w.nMethod(mBlock, 0, 0, 0, NMFlagBlock | NMFlagIsHandle);
    h2 = w.heapContext(mMain, aBar, w.heap.nil);
    h1 = w.heapContext(mRun, aFoo, h2);
    older = stackPageAllocate(0);
    FrameBuilder b(older, h1);
    f0 = b.frame(nRun, aFoo, {}, {si(7)}, {}, 0);
    f1 = b.frame(nCompute, aFoo, {si(5)}, {}, {aBar}, addressOf(nRun) + 60);
    b.finish(addressOf(nCompute) + 70);
    c1 = frameMarry(f1, 0);
    newer = stackPageAllocate(0);
    closure = w.instance(w.closureClass, 3);
    slotsOf(headerOf(closure))[0] = mBlock;
    slotsOf(headerOf(closure))[1] = c1;
    FrameBuilder a(newer, c1);
    f2 = a.frame(nThree, aFoo, {si(1), si(2), si(3)}, {w.heap.nil}, {}, 0);
    f3 = a.frame(nBlock, closure, {}, {}, {si(9)}, addressOf(nThree) + 80);
    a.finish(addressOf(nBlock) + 40);
    active = w.process(processClass, 4, w.heap.nil);
    w.setActiveProcess(active);
  }
};

std::string chainFrom(uint32_t fp, int brief) {
  return DumpWorld::captured([&] { dbgPrintChainFromFrame(dbgStream, fp, brief); });
}

std::string chainFrom(oop context) {
  return DumpWorld::captured([&] { dbgPrintChainFromContext(dbgStream, context, 1); });
}

}  // namespace

// The brief chain, worked out by hand; the verbose one as a golden file.
TEST(Dumps, ActiveProcessAcrossTwoPagesAndHeapContexts) {
  DumpWorld w;
  Scene s(w);
  std::string expected = "frame " + hexWord(s.f3) + " a(n) BlockClosure [] in Foo>>compute:\n" +
                         "frame " + hexWord(s.f2) + " a(n) Foo a:b:c:\n" +
                         "frame " + hexWord(pageAddr(s.newer, PageBaseWord)) + " <Hybrid Method Context>\n" +
                         "frame " + hexWord(s.f1) + " a(n) Foo compute:\n" +
                         "frame " + hexWord(s.f0) + " a(n) Foo run\n" +
                         "frame " + hexWord(pageAddr(s.older, PageBaseWord)) + " a(n) MethodContext\n" +
                         "context " + hexWord(s.h1) + " Foo(Bar)>>run\n" +
                         "context " + hexWord(s.h2) + " Bar>>main\n";
  EXPECT_EQ(expected, chainFrom(s.newer->fp, 1));
  expectGolden("chain-verbose", chainFrom(s.newer->fp, 0));
  dbgDumpToStackFileMsg(1, 0, "brief active process\n");
  dbgDumpToStackFileMsg(0, 0, "verbose active process\n");
  expectGolden("dump-active", w.stackText());
}

// A married context whose frame has gone is printed and ends the walk; so
// does a sender that is no context.
TEST(Dumps, DeadHybridsAndBadSenders) {
  DumpWorld w;
  Scene s(w);
  memWord(s.f1 + FRAME_THISCONTEXT) = s.h2;
  std::string expected = "frame " + hexWord(pageAddr(s.newer, PageBaseWord)) + " <Hybrid Method Context>\n" +
                         "context " + hexWord(s.c1) + " Foo>>compute:\n" +
                         "(context " + hexWord(s.c1) + " is a dead hybrid)\n";
  EXPECT_EQ(expected, chainFrom(pageAddr(s.newer, PageBaseWord), 1));
  slotsOf(headerOf(s.h2))[CtxSender] = si(3);
  EXPECT_EQ("context " + hexWord(s.h1) + " Foo(Bar)>>run\ncontext " + hexWord(s.h2) + " Bar>>main\n!probablyObj(ctxt)\n",
            chainFrom(s.h1));
  slotsOf(headerOf(s.h2))[CtxSender] = w.instance(w.methodContextClass, 4);
  EXPECT_NE(std::string::npos, chainFrom(s.h1).find("!(objOopDataSlots(ctxt) >= oopsizeof(context))\n"));
  slotsOf(headerOf(s.h2))[CtxSender] = w.heap.oldBytes(w.heap.byteArrayClass, 24);
  EXPECT_NE(std::string::npos, chainFrom(s.h1).find("!objHasPtrs(ctxt)\n"));
}

// A chain that comes round again stops at the first context met twice,
// whether the loop is of heap contexts or runs through a page's frames.
TEST(Dumps, SenderCyclesEnd) {
  DumpWorld w;
  Scene s(w);
  oop h0 = w.heapContext(s.mRun, s.aFoo, s.h1);
  slotsOf(headerOf(s.h2))[CtxSender] = s.h1;
  auto line = [&](oop c, const char *method) { return "context " + hexWord(c) + " " + method + "\n"; };
  EXPECT_EQ(line(h0, "Foo(Bar)>>run") + line(s.h1, "Foo(Bar)>>run") + line(s.h2, "Bar>>main") +
                "(context " + hexWord(s.h1) + " repeats)\n",
            chainFrom(h0));
  slotsOf(headerOf(s.h2))[CtxSender] = s.h2;
  EXPECT_EQ(line(s.h1, "Foo(Bar)>>run") + line(s.h2, "Bar>>main") + "(context " + hexWord(s.h2) + " repeats)\n",
            chainFrom(s.h1));
  // The older page's bottom frame returns to a context whose sender is the
  // married frame's own context.
  slotsOf(headerOf(s.h2))[CtxSender] = s.c1;
  std::string text = chainFrom(s.newer->fp, 1);
  EXPECT_NE(std::string::npos, text.find("(context " + hexWord(s.c1) + " repeats)\n")) << text;
  EXPECT_EQ(text.rfind("frame " + hexWord(s.f1)), text.find("frame " + hexWord(s.f1))) << text;
}

// The Process class is the class of a process waiting on one of the
// engine's semaphores, else the class named "Process"; the active process
// lists the current stack, a suspended one its context, one without a
// context says so.
TEST(Dumps, AllProcesses) {
  struct Case {
    const char *golden;
    const char *className;
    bool waiting;
  } cases[] = {
      {"processes-semaphore", "Proc", true},
      {"processes-search", "Process", false},
      {"processes-none", "Proc", false},
  };
  for (Case &c : cases) {
    DumpWorld w;
    Scene s(w, c.className);
    oop waiter = w.process(s.processClass, 3, s.h1);
    w.process(s.processClass, 2, w.heap.nil);
    oop semaphore = w.semaphore(c.waiting ? std::vector<oop>{waiter} : std::vector<oop>{});
    sysOopAtPut(semaphore, 62);
    timerSemaphoreIndex = 62;
    std::string text = DumpWorld::captured([] { dbgPrintAllProcesses(dbgStream, 1); });
    expectGolden(c.golden, text);
  }
  DumpWorld w;
  Scene s(w);
  oop small = w.instance(s.processClass, 2);
  w.process(s.processClass, 1, si(4));
  currentStack = nullptr;
  std::string text = DumpWorld::captured([] { dbgPrintAllProcesses(dbgStream, 1); });
  EXPECT_NE(std::string::npos, text.find("!(objOopDataSlots(process) >= suspendedCtxX)\n")) << text << hexWord(small);
  EXPECT_NE(std::string::npos, text.find(" (activeProcess) priority: 4\nactiveProcess's currentStack is NULL\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" priority: 1\n!probablyObj(ctxt)\n")) << text;
}

// Each dump appends to "stack.txt" and starts with the herald; a String
// headline is followed by an empty line.
TEST(Dumps, AppendedDumpsAndHeadlines) {
  DumpWorld w;
  Scene s(w);
  dbgDumpToStackFileMsg(1, 1, "first\n");
  std::string first = w.stackText();
  ASSERT_EQ(0u, first.find("Tesquan(R) 7.9.1 Oct 18 2012\nVM version: 72 platform: 47 release: 73.10 flags: 0\n"
                           "Sat Jan  1 00:00:00 2000\n\nfirst\n\nprocess "))
      << first;
  dbgDumpToStackFileMsg(1, 1, "first\n");
  EXPECT_EQ(first + first, w.stackText());
  oop headline = w.heap.symbol("from the image");
  dbgDumpToStackFile(1, 0, headline);
  std::string third = w.stackText().substr(2 * first.size());
  EXPECT_EQ(0u, third.find("Tesquan(R) 7.9.1 Oct 18 2012\n"));
  EXPECT_NE(std::string::npos, third.find("\nfrom the image\n\nStack at " + hexShort(addressOf(s.newer)) + ":\n")) << third;
  dbgDumpToStackFile(1, 0, 0);
  EXPECT_NE(std::string::npos, w.stackText().find("2000\n\nStack at ", 2 * first.size() + third.size()));
}

// A dump whose file cannot be opened writes nothing.
TEST(Dumps, UnwritableFileWritesNothing) {
  DumpWorld w;
  Scene s(w);
  ASSERT_EQ(0, mkdir((w.folder + "/stack.txt").c_str(), 0777));
  dbgDumpToStackFileMsg(0, 1, "nowhere\n");
  struct stat st;
  ASSERT_EQ(0, stat((w.folder + "/stack.txt").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(nullptr, dbgStream);
  EXPECT_FALSE(dbgDumping());
}
