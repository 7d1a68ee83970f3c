// A world for the stack printers and the crash dumps at fixed addresses, so
// that what they print compares as text: the test heap with classes that
// carry names, methods held in method dictionaries, nMethods in a code
// cache, a stack zone, a scheduler with processes, an injected clock at
// 2000-01-01 00:00 UTC, and a folder of its own for "stack.txt".
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "dbgCapture.h"
#include "fakeClock.h"
#include "frameBuilder.h"
#include "mmObject.h"
#include "nmCache.h"
#include "testHeap.h"
#include "tqchild.h"
#include "tqtest.h"

struct DumpWorld {
  DumpWorld();
  ~DumpWorld();
  DumpWorld(const DumpWorld &) = delete;
  DumpWorld &operator=(const DumpWorld &) = delete;

  TestHeap heap;
  FakeClock clock;
  std::string folder;   // where the dumps of this world go

  oop arrayClass = 0, methodClass = 0, dictionaryClass = 0, closureClass = 0;
  oop methodContextClass = 0, blockContextClass = 0, semaphoreClass = 0, schedulerClass = 0;
  oop scheduler = 0;

  // A method of the class (its dictionary gets the selector) or an
  // unbound one (klass 0); a block method is in no dictionary.
  oop method(oop klass, const char *selector, uint32_t nArgs);
  oop blockMethod(uint32_t nArgs);
  // An nMethod of the method: counts and extra flags; its selector is the
  // symbol given (0 for none).
  NMethodHeader *nMethod(oop method, oop selector, uint32_t nArgs, uint32_t nTemps, uint32_t flags = 0);
  oop heapContext(oop method, oop receiver, oop sender);
  oop instance(oop klass, uint32_t slots);
  // A Process of the class (four slots) and a Semaphore with waiters.
  oop process(oop klass, int priority, oop context);
  oop semaphore(const std::vector<oop> &waiters);
  void setActiveProcess(oop process);

  // The text of this world's "stack.txt" ("" when it does not exist).
  std::string stackText() const;
};

// Two pages of frames: the newer (current) page holds a block frame over a
// frame of three arguments, its bottom frame called from a married frame
// on the older page; the older page's bottom frame returns to two heap
// contexts.  The active process is a Process (of a class of the name
// given) without a context.
struct DumpScene {
  DumpWorld &w;
  oop foo, bar, aFoo, aBar, closure, processClass;
  oop mMain, mRun, mCompute, mThree, mBlock;
  NMethodHeader *nRun, *nCompute, *nThree, *nBlock;
  oop h1, h2, c1;
  StackPage *older, *newer;
  uint32_t f0, f1, f2, f3;
  oop active;
  explicit DumpScene(DumpWorld &world, const char *processClassName = "Process");
};

// A fresh folder for a child's "stack.txt", event log and empty profile;
// removed with them at the end.
struct ChildFolder {
  ChildFolder();
  ~ChildFolder();
  std::string path;
};
// A program of tests/dump (NAME.som, class NAME) built with the class
// library and run by build/tesquan in the folder with the options; what
// it printed and left in "stack.txt".
struct EngineRun {
  TqRunResult run;
  std::string dump;
};
EngineRun runDumpProgram(const ChildFolder &folder, const std::string &name, const std::string &options);
// What a child left: how it ended, its dump and its event log.
struct WorldChild {
  TqChildResult child;
  std::string dump, events;
};
// Runs fn in a child process (ended by SIGALRM after 10 s) with a world
// and its scene, whose dumps, event log (EVENTLOG_FILE) and profile
// (WININI) are in the folder, and with the exception filter of platform
// start in force.
WorldChild runWorldChild(const ChildFolder &folder, const std::function<void(DumpScene &)> &fn);

uint32_t addressOf(const void *p);
std::string hexWord(uint32_t v);   // 0x%08x
std::string hexShort(uint32_t v);  // 0x%x
// The contents of a regular file, "" when there is none to read.
std::string fileText(const std::string &path);
// Compares text with tests/dump/golden/<name>.txt; with TQ_GOLDEN=update in
// the environment it writes the file instead.  The addresses of engine
// globals, which move with each build, are written as names: the
// large-space record as LARGESPACE, the stack ring's sentinel as RING.
void expectGolden(const std::string &name, const std::string &text);
