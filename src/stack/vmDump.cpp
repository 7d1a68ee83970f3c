// Crash dumps.  A dump runs under a guard that takes every exception: a
// fault while the printers follow a corrupt heap ends the dump with a line
// naming the exception, and the file is still closed.  On a thread other
// than the engine thread the processes are not listed: the engine thread
// may be running them.
#include "vmDump.h"
#include "vmPrint.h"
#include "exBanner.h"
#include "exExit.h"
#include "mmFixed.h"
#include "mmGlobalGC.h"
#include "mmIncGC.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "mmPrint.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "hostClock.h"
#include "hostSignal.h"
#include "hostThread.h"
#include <ctime>

static int dumping;

bool dbgDumping() { return __atomic_load_n(&dumping, __ATOMIC_SEQ_CST) != 0; }

// Seconds from 1601 (the system time's origin) to 1970.
static const uint64_t FileTimeEpochSeconds = 11644473600ull;

static void printHerald(FILE *f) {
  fprintf(f, "%s\nVM version: %d platform: %d release: %d.%d flags: %d\n", bannerLine(), vmVersion, vmPlatform,
          vmRelease, (vmMinorAndFlags >> 4) + 1, vmMinorAndFlags & 15);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t units = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
  time_t seconds = (time_t)(units / 10000000 - FileTimeEpochSeconds);
  struct tm local;
  char text[32] = "";
  if (localtime_r(&seconds, &local)) asctime_r(&local, text);
  fprintf(f, "%s\n", text);
}

static void printMemory(FILE *f) {
  fputs("\nOldSpace:\n", f);
  oldSpacePrintSegments(f);
  fputs("\nFixedSpace:\n", f);
  fixedSpacePrintStatistics(f);
  fputs("\nLargeSpace:\n", f);
  largeSpacePrintStatistics(f);
  fputs("\nRemember table:\n", f);
  rtPrintStatistics(f);
  fputs("\nOld remember table:\n", f);
  oldRtPrintStatistics(f);
  fputs("\nMemory manager:\n", f);
  gcPrintStatistics(f);
  incGCPrintStatistics(f);
  scavengePrintStatistics(f);
}

struct Dump {
  int brief, allProcesses;
  const char *text;   // the headline text, or null
  oop headline;       // else a String headline, or 0
  bool engineThread;
};

static void printDump(FILE *f, const Dump &d) {
  printHerald(f);
  if (d.text) {
    fputs(d.text, f);
  } else if (d.headline && probablyObj(d.headline) && !hasPointers(headerOf(d.headline))) {
    const ObjectHeader *h = headerOf(d.headline);
    fprintf(f, "%.*s\n\n", (int)byteSize(h), reinterpret_cast<const char *>(bytesOf(h)));
  }
  if (!d.engineThread) fprintf(f, "on thread %lu, not the engine thread\n", (unsigned long)GetCurrentThreadId());
  else if (d.allProcesses) dbgPrintAllProcesses(f, d.brief);
  else dbgPrintActiveProcess(f, d.brief);
  printMemory(f);
}

static void writeDump(const Dump &d) {
  if (__atomic_exchange_n(&dumping, 1, __ATOMIC_SEQ_CST)) return;
  if (FILE *f = dbgDumpFileOpen()) {
    dbgStream = f;
    HostGuard guard;
    hostGuardPush(&guard, nullptr, nullptr);
    if (sigsetjmp(guard.jump, 1) == 0) {
      printDump(f, d);
      hostGuardPop(&guard);
    } else {
      fprintf(f, "(dump ended by exception 0x%08lx)\n", (unsigned long)guard.record.ExceptionCode);
    }
    fputs("\n\n", f);
    dbgDumpFileClose();
    dbgStream = nullptr;
  }
  __atomic_store_n(&dumping, 0, __ATOMIC_SEQ_CST);
}

void dbgDumpToStackFile(int brief, int allProcesses, oop headline) {
  writeDump({brief, allProcesses, nullptr, headline, exitOnEngineThread()});
}

void dbgDumpToStackFileMsg(int brief, int allProcesses, const char *text) {
  writeDump({brief, allProcesses, text, 0, exitOnEngineThread()});
}

void dbgDumpOnOtherThread(const char *text) { writeDump({0, 0, text, 0, false}); }

void dbgDumpUnhandledException(uint32_t code, uint32_t address) {
  char text[64];
  snprintf(text, sizeof text, "Unhandled exception 0x%08lx at 0x%08lx\n", (unsigned long)code, (unsigned long)address);
  dbgDumpToStackFileMsg(0, 1, text);
}

static void dumpAtExit(bool onEngineThread) {
  if (onEngineThread) dbgDumpToStackFileMsg(0, 1, "Dump on vmExit:\n");
  else dbgDumpOnOtherThread("Dump on vmExit:\n");
}

void dbgDumpInitialize() {
  tzset();
  dbgDumpFileMake();
  exitStepInstall(ExitStepDump, dumpAtExit);
}
