// The process listings of the stack printers and crash dumps: the active
// process (the current stack, or the scheduler's checked slots when there
// is none) and every instance of the Process class.
#include "vmPrint.h"
#include "vmStack.h"
#include "mmEnumerate.h"
#include "mmPrint.h"
#include "mmScheduler.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include "vmFrame.h"
#include "exStart.h"
#include <initializer_list>

static oop slotAt(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }

static bool pointerObject(oop o, uint32_t slots) {
  return probablyObj(o) && hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= slots;
}

// The current stack: its page header and its chain.
static void printCurrentStack(FILE *f, int brief) {
  uint32_t page = (uint32_t)(uintptr_t)currentStack;
  if (!dbgIsStackPage(page)) {
    fprintf(f, "currentStack 0x%lx isn't a stack.\n", (unsigned long)page);
    return;
  }
  dbgPrintStackPage(f, page);
  dbgPrintChainFromFrame(f, currentStack->fp, brief);
}

// The scheduler's active process when the scheduler is an object of two
// slots or more, else 0.
static oop activeProcess() {
  oop s = sysOops ? sysOops[SysOopScheduler] : 0;
  return pointerObject(s, SchedActiveProcess + 1) ? slotAt(s, SchedActiveProcess) : 0;
}

// The checks of one object the listing follows: an object, with pointers,
// of at least the slots it reads (else the text for too few).
static bool passes(FILE *f, const char *name, oop o, uint32_t slots, const char *tooFew) {
  if (!probablyObj(o)) fprintf(f, "!probablyObj(%s:0x%lx)\n", name, (unsigned long)o);
  else if (!hasPointers(headerOf(o))) fprintf(f, "!objHasPtrs(%s)\n", name);
  else if (slotCount(headerOf(o)) < slots) fputs(tooFew, f);
  else return true;
  return false;
}

void dbgPrintActiveProcess(FILE *f, int brief) {
  if (currentStack) {
    printCurrentStack(f, brief);
    return;
  }
  oop scheduler = sysOops ? sysOops[SysOopScheduler] : 0;
  if (!passes(f, "scheduler", scheduler, SchedActiveProcess + 1, "!objHasPtrs(scheduler)\n")) return;
  oop process = slotAt(scheduler, SchedActiveProcess);
  if (process == nilObject()) {
    fputs("!(process != sysOop(nilOopX))\n", f);
    return;
  }
  if (!passes(f, "process", process, ProcSuspendedContext + 1, "!(objOopDataSlots(process) >= suspendedCtxX)\n")) return;
  oop context = slotAt(process, ProcSuspendedContext);
  if (context == nilObject()) {
    fputs("!(ctxt != sysOop(nilOopX))\n", f);
    return;
  }
  if (!passes(f, "ctxt", context, CtxSlots, "!(objOopDataSlots(ctxt) >= oopsizeof(context))\n")) return;
  dbgPrintChainFromContext(f, context, brief);
}

// The class of the first process waiting on the registry's semaphore at
// index, or 0.
static oop waitingProcessClass(int32_t index) {
  if (index < 0 || !pointerObject(sysOopRegistry, (uint32_t)index + 1)) return 0;
  oop semaphore = sysOops[index];
  if (!pointerObject(semaphore, ListFirstLink + 1)) return 0;
  oop process = slotAt(semaphore, ListFirstLink);
  if (process == nilObject() || !probablyObj(process)) return 0;
  oop klass = headerOf(process)->klass;
  return probablyObj(klass) ? klass : 0;
}

static int isProcessClass(oop target, oop header) { return dbgIsClass(header) && classIsNamed("Process", header); }

static oop processClass() {
  for (int32_t index : {scavengeSemaphoreIndex, timerSemaphoreIndex, inputSemaphoreIndex})
    if (oop klass = waitingProcessClass(index)) return klass;
  oop found = 0;
  return enumerateNewAndOld(0, isProcessClass, &found, 1, 0) != 0 ? found : 0;
}

// The listing's settings while the heap walk calls printProcess.
static FILE *listing;
static int listingBrief;
static oop listingActive;

static void printProcess(FILE *f, oop process) {
  if (!hasPointers(headerOf(process)) || slotCount(headerOf(process)) <= ProcPriority) {
    fputs("!(objOopDataSlots(process) >= suspendedCtxX)\n", f);
    return;
  }
  oop priority = slotAt(process, ProcPriority);
  fprintf(f, "\nprocess 0x%lx%s priority: %ld\n", (unsigned long)process, process == listingActive ? " (activeProcess)" : "",
          (long)(isSmallInteger(priority) ? smallIntegerValue(priority) : -1));
  oop context = slotAt(process, ProcSuspendedContext);
  if (context != nilObject()) dbgPrintChainFromContext(f, context, listingBrief);
  else if (process != listingActive) fputs("suspendedContext is nil\n", f);
  else if (!currentStack) fputs("activeProcess's currentStack is NULL\n", f);
  else printCurrentStack(f, listingBrief);
}

static int printIfInstance(oop klass, oop header) {
  if (headerOf(header)->klass == klass && probablyObj(header)) printProcess(listing, header);
  return 0;
}

void dbgPrintAllProcesses(FILE *f, int brief) {
  oop klass = sysOops ? processClass() : 0;
  if (!klass) {
    fputs("Could not find any processes!\n", f);
    return;
  }
  listing = f;
  listingBrief = brief;
  listingActive = activeProcess();
  enumerateNewAndOld(klass, printIfInstance, nullptr, 0, 0);
}
