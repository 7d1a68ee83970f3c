// Crashes in child processes, with the exception filter of platform start
// in force: each child dies by its own signal, the event log holds the
// exception's code and address, and "stack.txt" holds the herald, the
// headline and (for a crash on the engine thread) the processes.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "dumpWorld.h"
#include "exExit.h"
#include "hostSignal.h"
#include "hostThread.h"
#include "mmOld.h"
#include "ntstart.h"
#include "tqchild.h"
#include "vmDump.h"
#include "vmFrame.h"
#include "vmStack.h"
#include "tqtest.h"

extern "C" void crashUd2();
extern "C" void crashDivide();
extern "C" char crashDivideAt[];
asm(R"(
  .text
  .globl crashUd2, crashDivide, crashDivideAt
crashUd2:
  ud2
crashDivide:
  xorl %ecx, %ecx
  movl $1, %eax
  cltd
crashDivideAt:
  idivl %ecx
  ret
)");

namespace {

// A NULL write in the engine's own code.
void writeThroughNull() { oldSegmentInit(nullptr, 16, 0); }

DWORD faultingThread(void *) {
  writeThroughNull();
  return 0;
}

void otherThreadFault() {
  HANDLE t = CreateThread(nullptr, 0, faultingThread, nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
}

// Runs the code at pc on a stack page whose frames leave under 1 KiB free:
// the signal frame must go to the alternate stack.
const uint32_t NativeFaultOffset = 100;

void nativeFault(DumpScene &s) {
  NMethodHeader *nm = s.w.nMethod(s.mCompute, s.w.heap.symbol("compute:"), 1, 0);
  uint8_t *code = reinterpret_cast<uint8_t *>(nm) + NativeFaultOffset;
  const uint8_t storeToNull[] = {0xA3, 0x00, 0x00, 0x00, 0x00};   // mov [0], eax
  memcpy(code, storeToNull, sizeof storeToNull);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, s.c1);
  uint32_t fp = b.frame(nm, s.aFoo, {smallIntegerOop(1)}, {}, std::vector<oop>(780, smallIntegerOop(2)), 0);
  b.finish(addressOf(code));
  if (page->sp - addressOf(page) >= 1024) _exit(20);
  printf("site %08x\n", addressOf(code));
  fflush(stdout);
  asm volatile("movl %%eax, %%esp\n\tmovl %%edx, %%ebp\n\tjmp *%%ecx" : : "a"(page->sp), "d"(fp), "c"(code) : "memory");
  __builtin_unreachable();
}

// A waiting process whose context lies in memory that is reserved but not
// committed: the dump faults when it reads the context.  Byte objects whose
// bodies the dump never reads fill the rest of the context's pages.
void faultInsideTheDump(DumpScene &s) {
  for (int i = 0; i < 3; i++) s.w.heap.oldBytes(s.w.heap.byteArrayClass, 2000);
  oop context = s.w.heapContext(s.mRun, s.aFoo, s.w.heap.nil);
  for (int i = 0; i < 3; i++) s.w.heap.oldBytes(s.w.heap.byteArrayClass, 2000);
  oop waiter = s.w.process(s.processClass, 3, context);
  s.w.semaphore({waiter});
  uint32_t body = headerOf(context)->dataPtr;
  uint32_t from = body & ~4095u, to = (body + 4 * CtxSlots + 4095) & ~4095u;
  if (mprotect((void *)(uintptr_t)from, to - from, PROT_NONE) != 0) _exit(21);
  writeThroughNull();
}

// Recursion until the stack runs out: each call keeps a frame of its own.
volatile bool recurse = true;
void overflow(int depth) {
  volatile char pad[256];
  pad[0] = (char)depth;
  if (recurse) overflow(depth + 1);
  pad[1] = pad[0];
}

struct Crash {
  const char *title;
  std::function<void(DumpScene &)> crash;
  int signalNumber;
  uint32_t code;
  uint32_t site, span;   // the faulting instruction lies in [site, site + span); else the child prints it
  bool engineThread;
  std::string alsoInDump;
};

// The little-endian word at byte offset of the log line's data.
uint32_t dataWord(const std::string &line, size_t offset) {
  size_t at = line.find(" data ");
  if (at == std::string::npos) return 0;
  std::istringstream bytes(line.substr(at + 6));
  uint32_t word = 0;
  for (size_t i = 0; i < offset + 4; i++) {
    unsigned b = 0;
    bytes >> std::hex >> b;
    if (i >= offset) word |= (uint32_t)b << (8 * (i - offset));
  }
  return word;
}

}  // namespace

TEST(Crashes, ChildrenDieByTheirSignalAfterTheLogAndTheDump) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  uint32_t engineCode = addressOf((void *)oldSegmentInit), recursion = addressOf((void *)overflow);
  const Crash crashes[] = {
      {"NULL write in engine code", [](DumpScene &) { writeThroughNull(); }, SIGSEGV, 0xC0000005, engineCode, 64, true,
       ""},
      {"ud2", [](DumpScene &) { crashUd2(); }, SIGILL, 0xC000001D, addressOf((void *)crashUd2), 1, true, ""},
      {"divide by zero", [](DumpScene &) { crashDivide(); }, SIGFPE, 0xC0000094, addressOf(crashDivideAt), 1, true, ""},
      {"native code on a nearly full page", nativeFault, SIGSEGV, 0xC0000005, 0, 0, true, "\n>Frame at "},
      {"another thread", [](DumpScene &) { otherThreadFault(); }, SIGSEGV, 0xC0000005, engineCode, 64, false,
       ", not the engine thread\n"},
      {"inside the dump", faultInsideTheDump, SIGSEGV, 0xC0000005, engineCode, 64, true,
       "(dump ended by exception 0xc0000005)\n"},
      {"C stack overflow", [](DumpScene &) { overflow(0); }, SIGSEGV, 0xC0000005, recursion, 256, true, ""},
  };
  for (const Crash &c : crashes) {
    ChildFolder folder;
    WorldChild e = runWorldChild(folder, c.crash);
    const TqChildResult &r = e.child;
    const std::string &events = e.events, &dump = e.dump;
    EXPECT_EQ(128 + c.signalNumber, r.status) << c.title << "\n" << r.err;
    EXPECT_EQ(0u, events.find("test_dump: error event 65535 category 0 data ")) << c.title << "\n" << events;
    EXPECT_EQ(1, (int)std::count(events.begin(), events.end(), '\n')) << c.title << "\n" << events;
    uint32_t code = dataWord(events, 0), address = dataWord(events, 12);
    EXPECT_EQ(c.code, code) << c.title;
    if (c.span) {
      EXPECT_TRUE(address >= c.site && address < c.site + c.span) << c.title << " " << hexWord(address);
    } else {
      EXPECT_EQ("site " + hexWord(address).substr(2) + "\n", r.out) << c.title;
    }
    char headline[80];
    snprintf(headline, sizeof headline, "\nUnhandled exception 0x%08x at 0x%08x\n", c.code, address);
    EXPECT_EQ(0u, dump.find("Tesquan(R) 7.9.1 Oct 18 2012\nVM version: 72 platform: 47 release: 73.10 flags: 0\n"))
        << c.title << "\n" << dump;
    EXPECT_NE(std::string::npos, dump.find(headline)) << c.title << "\n" << dump;
    EXPECT_EQ(c.engineThread, dump.find("\nprocess 0x") != std::string::npos) << c.title << "\n" << dump;
    EXPECT_TRUE(c.alsoInDump.empty() || dump.find(c.alsoInDump) != std::string::npos) << c.title << "\n" << dump;
  }
}

namespace {

DWORD faultWhileDumping(void *) {
  while (!dbgDumping()) Sleep(1);
  Sleep(200);
  writeThroughNull();
  return 0;
}

}  // namespace

// A crash on another thread while the engine thread writes a dump (into a
// pipe that its reader has stopped reading) takes the default action at
// once: no event is logged and no second dump begins.
TEST(Crashes, CrashWhileDumpingEndsAtOnce) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  ChildFolder folder;
  std::string pipe = folder.path + "/stack.txt";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0666));
  int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  WorldChild e = runWorldChild(folder, [](DumpScene &) {
    CreateThread(nullptr, 0, faultWhileDumping, nullptr, 0, nullptr);
    for (;;) dbgDumpToStackFileMsg(0, 1, "again\n");
  });
  close(reader);
  EXPECT_EQ(128 + SIGSEGV, e.child.status) << e.child.err;
  EXPECT_EQ("", e.events);
}

// A dump into a pipe that nobody reads writes nothing and does not wait.
TEST(Crashes, PipeWithoutReaderWritesNothing) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  DumpScene s(w);
  std::string pipe = w.folder + "/stack.txt";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0666));
  dbgDumpToStackFileMsg(0, 1, "nobody reads\n");
  EXPECT_FALSE(dbgDumping());
  unlink(pipe.c_str());
}
