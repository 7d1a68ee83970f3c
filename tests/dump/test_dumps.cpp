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
#include "tqtest.h"

namespace {

oop si(int32_t v) { return smallIntegerOop(v); }

std::string chainFrom(uint32_t fp, int brief) {
  return captureDbgStream([&] { dbgPrintChainFromFrame(dbgStream, fp, brief); });
}

std::string chainFrom(oop context) {
  return captureDbgStream([&] { dbgPrintChainFromContext(dbgStream, context, 1); });
}

}  // namespace

// The brief chain, worked out by hand; the verbose one as a golden file.
TEST(Dumps, ActiveProcessAcrossTwoPagesAndHeapContexts) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  DumpScene s(w);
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
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  DumpScene s(w);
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
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  DumpScene s(w);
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
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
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
    DumpScene s(w, c.className);
    oop waiter = w.process(s.processClass, 3, s.h1);
    w.process(s.processClass, 2, w.heap.nil);
    oop semaphore = w.semaphore(c.waiting ? std::vector<oop>{waiter} : std::vector<oop>{});
    sysOopAtPut(semaphore, 62);
    timerSemaphoreIndex = 62;
    std::string text = captureDbgStream([] { dbgPrintAllProcesses(dbgStream, 1); });
    expectGolden(c.golden, text);
  }
  DumpWorld w;
  DumpScene s(w);
  oop small = w.instance(s.processClass, 2);
  w.process(s.processClass, 1, si(4));
  currentStack = nullptr;
  std::string text = captureDbgStream([] { dbgPrintAllProcesses(dbgStream, 1); });
  EXPECT_NE(std::string::npos, text.find("!(objOopDataSlots(process) >= suspendedCtxX)\n")) << text << hexWord(small);
  EXPECT_NE(std::string::npos, text.find(" (activeProcess) priority: 4\nactiveProcess's currentStack is NULL\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" priority: 1\n!probablyObj(ctxt)\n")) << text;
}

// Each dump appends to "stack.txt" and starts with the herald; a String
// headline is followed by an empty line.
TEST(Dumps, AppendedDumpsAndHeadlines) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  DumpScene s(w);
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
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  DumpScene s(w);
  ASSERT_EQ(0, mkdir((w.folder + "/stack.txt").c_str(), 0777));
  dbgDumpToStackFileMsg(0, 1, "nowhere\n");
  struct stat st;
  ASSERT_EQ(0, stat((w.folder + "/stack.txt").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(nullptr, dbgStream);
  EXPECT_FALSE(dbgDumping());
}
