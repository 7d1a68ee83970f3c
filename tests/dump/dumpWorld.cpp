/*
 * Sets up classes, methods, contexts and stack frames by hand, so that a dump of them can be
 * compared as text. DumpWorld comes first, because DumpScene makes its objects and frames through
 * it. Both work on engine globals and on two fixed memory areas shared by the whole process, so
 * worlds must follow one another and not overlap in time. The text is read back from a world's own
 * folder, from a child process that may die in the middle, or from a run of the engine, and
 * expectGolden replaces the addresses that vary before comparing.
 */
#include "dumpWorld.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "exBanner.h"
#include "exExit.h"
#include "exStart.h"
#include "mmLarge.h"
#include "mmPrint.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include "tqtest.h"
#include "vmDump.h"
#include "vmFrame.h"
#include "vmStack.h"
#include "ntevent.h"
#include "ntstart.h"
#include "hostSignal.h"

// The code area ends at 0x30000000 + 0x40000 = 0x30040000, below the zone's start, so the two
// mappings cannot overlap. Enlarging the code area past 1 MiB would run into the zone.
static const uint32_t CodeCacheAddress = 0x30000000, CodeCacheBytes = 256 * 1024;
static const uint32_t ZoneAddress = 0x30100000, ZonePages = 16;

uint32_t addressOf(const void *p) { return (uint32_t)(uintptr_t)p; }

std::string hexWord(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Without padding, unlike hexWord: 0x1f gives "0x1f" here and "0x0000001f" there. Expected texts
// must use the form that the printer in question writes.
std::string hexShort(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// The code cache and the zone lie at the same addresses in every world.
static void *fixedArea(uint32_t address, uint32_t bytes, int protection) {
  // MAP_FIXED_NOREPLACE fails instead of replacing a mapping already there. A kernel that doesn't
  // know the flag may return another address, so the result is compared with the address asked for
  // and not just with MAP_FAILED.
  void *p = mmap((void *)(uintptr_t)address, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p != (void *)(uintptr_t)address) {
    perror("DumpWorld mmap");
    abort();
  }
  return p;
}

DumpWorld::DumpWorld() {
  // Static, so the areas are mapped once per process; mapping them again for the next world would
  // fail. Later worlds reuse them, which is why both are cleared below before the zones are
  // initialized.
  static void *code = fixedArea(CodeCacheAddress, CodeCacheBytes, PROT_READ | PROT_WRITE | PROT_EXEC);
  static void *zone = fixedArea(ZoneAddress, ZonePages * PAGE_BYTES, PROT_READ | PROT_WRITE);
  memset(code, 0, CodeCacheBytes);
  memset(zone, 0, ZonePages * PAGE_BYTES);
  nmZoneInit(CodeCacheAddress, CodeCacheBytes);
  stackZoneInitialize(zone, ZonePages);
  heraldString[0] = 0;
  scavengeSemaphoreIndex = timerSemaphoreIndex = inputSemaphoreIndex = -1;
  exitSetEngineThread();

  classNameX = metaclassSlots = thisClassX = -1;
  sysOopAtPut(heap.symbol("doesNotUnderstand:"), SysOopDoesNotUnderstandSelector);
  arrayClass = heap.namedClass(heap.objectClass, FormatPointers | FormatIndexable, "Array");
  sysOopAtPut(arrayClass, SysOopArrayClass);
  initDebugPrinters();
  methodClass = heap.namedClass(heap.objectClass, FormatPointers | FormatIndexable | 2, "CompiledMethod");
  dictionaryClass = heap.namedClass(heap.objectClass, FormatPointers | FormatIndexable, "MethodDictionary");
  closureClass = heap.namedClass(heap.objectClass, FormatPointers | 3, "BlockClosure");
  methodContextClass = heap.namedClass(heap.objectClass, FormatPointers | FormatIndexable | 6, "MethodContext");
  blockContextClass = heap.namedClass(methodContextClass, FormatPointers | FormatIndexable | 6, "BlockContext");
  semaphoreClass = heap.namedClass(heap.objectClass, FormatPointers | 3, "Semaphore");
  schedulerClass = heap.namedClass(heap.objectClass, FormatPointers | 2, "ProcessorScheduler");
  sysOopAtPut(methodContextClass, SysOopMethodContextClass);
  sysOopAtPut(blockContextClass, SysOopBlockContextClass);
  sysOopAtPut(closureClass, SysOopBlockClosureClass);
  sysOopAtPut(semaphoreClass, SysOopSemaphoreClass);
  // Slot 0 of the scheduler takes an array of five two-slot list objects; slot 1 is the active
  // process, filled by setActiveProcess.
  scheduler = heap.oldObject(schedulerClass, 2);
  oop lists = heap.oldObject(arrayClass, 5);
  for (uint32_t i = 0; i < 5; i++) slotsOf(headerOf(lists))[i] = heap.oldObject(heap.objectClass, 2);
  slotsOf(headerOf(scheduler))[0] = lists;
  sysOopAtPut(scheduler, SysOopScheduler);

  // The dump's herald carries a date, and the tests expect "Sat Jan  1 00:00:00 2000" whatever the
  // time zone of the machine.
  setenv("TZ", "UTC", 1);
  char name[] = "/tmp/tqdump-XXXXXX";
  folder = mkdtemp(name);
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(folder.c_str()) != 0) abort();
  // The directory current at this call decides where "stack.txt" goes, so the change of directory
  // must come before it. Afterwards the process returns to where it was, and dumps still land in
  // the world's folder.
  dbgDumpInitialize();
  if (chdir(here) != 0) abort();
}

DumpWorld::~DumpWorld() {
  unlink((folder + "/stack.txt").c_str());
  // A test may have made "stack.txt" a directory, which unlink does not remove. Whichever of the
  // two calls doesn't fit simply fails, and the folder has to be empty for the last rmdir.
  rmdir((folder + "/stack.txt").c_str());
  rmdir(folder.c_str());
  // These globals outlive the world, and the next one clears the stack zone, so no pointer to a
  // page may remain.
  currentStack = nullptr;
  scavengeSemaphoreIndex = timerSemaphoreIndex = inputSemaphoreIndex = -1;
  classNameX = metaclassSlots = thisClassX = -1;
}

static oop methodObject(DumpWorld &w, uint32_t nArgs, bool block, oop holder) {
  oop m = w.heap.oldObject(w.methodClass, 2);
  // The argument count starts at bit 2 and the block mark is 32: three arguments give 12, a block
  // without arguments 32. Counts must stay below 8, since 8 << 2 would itself set the block bit.
  slotsOf(headerOf(m))[0] = smallIntegerOop((int32_t)((nArgs << 2) | (block ? 32 : 0)));
  slotsOf(headerOf(m))[1] = holder;
  return m;
}

oop DumpWorld::method(oop klass, const char *selector, uint32_t nArgs) {
  oop m = methodObject(*this, nArgs, false, klass ? klass : heap.nil);
  if (!klass) return m;
  // A dictionary of the pairs so far and this one.
  oop old = slotsOf(headerOf(klass))[ClassMethodDictSlot];
  // Dictionaries hold selector and method in alternate slots and are replaced by a copy two slots
  // longer. Bar's grows from 0 to 2 with "main" and to 4 with "run". A selector given twice is
  // appended again, not overwritten.
  uint32_t n = old == heap.nil ? 0 : slotCount(headerOf(old));
  oop d = heap.oldObject(dictionaryClass, n + 2);
  for (uint32_t i = 0; i < n; i++) slotsOf(headerOf(d))[i] = slotsOf(headerOf(old))[i];
  slotsOf(headerOf(d))[n] = heap.symbol(selector);
  slotsOf(headerOf(d))[n + 1] = m;
  slotsOf(headerOf(klass))[ClassMethodDictSlot] = d;
  return m;
}

oop DumpWorld::blockMethod(uint32_t nArgs) { return methodObject(*this, nArgs, true, heap.nil); }

NMethodHeader *DumpWorld::nMethod(oop method, oop selector, uint32_t nArgs, uint32_t nTemps, uint32_t flags) {
  NMethodHeader *nm = nmAlloc(200);
  nm->link = 0;
  nm->vmethod = method;
  nm->selector = selector;
  // Keeps only the age bits that nmAlloc left in the flags and sets the rest anew. Counts for
  // which nmNeedsExtended holds are also stored separately by the next line.
  nm->flags = (nm->flags & NMAgeMask) | nmCountFlags(nArgs, nTemps, 12) | flags;
  if (nmNeedsExtended(nArgs, nTemps, 12)) nmSetExtendedCounts(nm, nArgs, nTemps, 12);
  return nm;
}

oop DumpWorld::heapContext(oop method, oop receiver, oop sender) {
  oop c = heap.oldObject(methodContextClass, 6);
  oop *s = slotsOf(headerOf(c));
  s[CtxMethod] = method;
  s[CtxPc] = smallIntegerOop(3);
  s[CtxSender] = sender;
  s[CtxReceiver] = receiver;
  s[CtxStackp] = smallIntegerOop(0);
  return c;
}

oop DumpWorld::instance(oop klass, uint32_t slots) { return heap.oldObject(klass, slots); }

// Slot 1 is the suspended context and slot 2 the priority. Slots 0 and 3, the next waiter and the
// semaphore waited on, are filled in by semaphore().
oop DumpWorld::process(oop klass, int priority, oop context) {
  oop p = heap.oldObject(klass, 4);
  slotsOf(headerOf(p))[1] = context;
  slotsOf(headerOf(p))[2] = smallIntegerOop(priority);
  return p;
}

// Chains the waiters through their slot 0: for {a, b}, a links to b and b to nil, and the
// semaphore's slots 0 and 1 hold a and b. Without waiters those two slots stay as oldObject made
// them.
oop DumpWorld::semaphore(const std::vector<oop> &waiters) {
  oop s = heap.oldObject(semaphoreClass, 3);
  slotsOf(headerOf(s))[2] = smallIntegerOop(0);
  for (size_t i = 0; i < waiters.size(); i++) {
    slotsOf(headerOf(waiters[i]))[0] = i + 1 < waiters.size() ? waiters[i + 1] : heap.nil;
    slotsOf(headerOf(waiters[i]))[3] = s;
  }
  if (!waiters.empty()) {
    slotsOf(headerOf(s))[0] = waiters.front();
    slotsOf(headerOf(s))[1] = waiters.back();
  }
  return s;
}

void DumpWorld::setActiveProcess(oop process) { slotsOf(headerOf(scheduler))[1] = process; }

static oop si(int32_t v) { return smallIntegerOop(v); }

DumpScene::DumpScene(DumpWorld &world, const char *processClassName) : w(world) {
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
  // The older page is built first, because the newer page's bottom frame needs c1 as its sender,
  // and c1 exists only once f1 has been married.
  older = stackPageAllocate(0);
  FrameBuilder b(older, h1);
  f0 = b.frame(nRun, aFoo, {}, {si(7)}, {}, 0);
  // The last argument is an address inside the caller's nMethod, here nRun for f0. Bottom frames
  // pass 0, as they return to the context given to the FrameBuilder.
  f1 = b.frame(nCompute, aFoo, {si(5)}, {}, {aBar}, addressOf(nRun) + 60);
  b.finish(addressOf(nCompute) + 70);
  c1 = frameMarry(f1, 0);
  newer = stackPageAllocate(0);
  closure = w.instance(w.closureClass, 3);
  slotsOf(headerOf(closure))[0] = mBlock;
  // The outer context is that of f1, which runs compute:, so the block's frame prints as "[] in
  // Foo>>compute:".
  slotsOf(headerOf(closure))[1] = c1;
  FrameBuilder a(newer, c1);
  f2 = a.frame(nThree, aFoo, {si(1), si(2), si(3)}, {w.heap.nil}, {}, 0);
  f3 = a.frame(nBlock, closure, {}, {}, {si(9)}, addressOf(nThree) + 80);
  a.finish(addressOf(nBlock) + 40);
  active = w.process(processClass, 4, w.heap.nil);
  w.setActiveProcess(active);
}

std::string fileText(const std::string &path) {
  struct stat st;
  // A test can leave a FIFO under this name, and opening one for reading would wait for a writer.
  // Anything but a regular file therefore counts as empty.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string DumpWorld::stackText() const { return fileText(folder + "/stack.txt"); }

static void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  // The search resumes behind the inserted text, so a replacement containing the pattern is not
  // replaced again. The pattern must not be empty, or the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

EngineRun runDumpProgram(const ChildFolder &folder, const std::string &name, const std::string &options) {
  std::string image = folder.path + "/p.im";
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " +
                        tqSourcePath("tests/dump/" + name + ".som"));
  // This check does not stop the function: after a failed build the engine is still run, and its
  // result is returned as well.
  EXPECT_EQ(0, k.status) << k.err;
  TqRunResult r = tqRun("cd " + folder.path + " && WININI=win.ini timeout 10 " + tqBuildPath("tesquan") + " " +
                        options + " p.im " + name);
  // ChildFolder's destructor removes only the names it lists, and a leftover image would keep its
  // rmdir from succeeding.
  unlink(image.c_str());
  return {r, fileText(folder.path + "/stack.txt")};
}

ChildFolder::ChildFolder() {
  char name[] = "/tmp/tqchild-dump-XXXXXX";
  path = mkdtemp(name);
  std::ofstream(path + "/win.ini").close();
}

ChildFolder::~ChildFolder() {
  for (const char *file : {"/stack.txt", "/events.log", "/win.ini"}) unlink((path + file).c_str());
  rmdir(path.c_str());
}

WorldChild runWorldChild(const ChildFolder &folder, const std::function<void(DumpScene &)> &fn) {
  TqChildResult r = tqRunChild([&] {
    alarm(10);
    setenv("EVENTLOG_FILE", (folder.path + "/events.log").c_str(), 1);
    setenv("WININI", (folder.path + "/win.ini").c_str(), 1);
    DumpWorld w;
    // Dumps go to the caller's folder instead, and a child that dies by a signal runs no
    // destructor, so the world's still empty folder is removed right away.
    rmdir(w.folder.c_str());
    DumpScene s(w);
    if (chdir(folder.path.c_str()) != 0) _exit(99);
    ntSetApplicationName();
    ntEventLogOpen();
    SetUnhandledExceptionFilter(ntExceptionFilter);
    // The second call, now from within the caller's folder, redirects "stack.txt" there;
    // DumpWorld's constructor had pointed it at its own.
    dbgDumpInitialize();
    fn(s);
  });
  return {r, fileText(folder.path + "/stack.txt"), fileText(folder.path + "/events.log")};
}

void expectGolden(const std::string &name, const std::string &raw) {
  std::string text = raw;
  // The space or newline after the address is part of the pattern, so that 0x804a0 cannot match
  // the start of 0x804a01.
  replaceAll(text, "seg " + hexShort(addressOf(&largeSpace)) + " ", "seg LARGESPACE ");
  replaceAll(text, hexShort(addressOf(stackRing)) + "\n", "RING\n");
  std::string path = tqSourcePath("tests/dump/golden/" + name + ".txt");
  const char *mode = getenv("TQ_GOLDEN");
  if (mode && !strcmp(mode, "update")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // A missing golden file reads as "", so the comparison fails unless the text is empty too.
  EXPECT_EQ(fileText(path), text) << "golden file " << path;
}
