// The stack-limit traps: a frame set-up whose limit check failed (the abort
// stub left the frame's first words, receiver and register arguments, with
// the continuation on top) gets room and is finished here; a backward jump
// only reloads the limit.  Both serve pending interrupts.
#include "vmGlueRoutines.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "vmInterrupt.h"
#include "mmSysOop.h"

static void reloadLimitAndServe() {
  __atomic_store_n(&stackLimit, currentStack->realLim, __ATOMIC_SEQ_CST);
  if (vmInterruptsPending()) vmServiceInterrupts();
}

// Makes room for the frame, then pushes its temporaries (and the error
// temporary when withError) under the continuation.
static void finishFrame(bool withError, oop value) {
  StackPage *page = currentStack;
  NMethodHeader *nm = frameNMethod(page->fp);
  uint32_t size = nmExtFrameSize(nm);
  uint64_t need = size > 12 ? (uint64_t)page->sp - 4ull * (size - 12) : page->sp;
  if ((uint64_t)page->realLim > need) {
    stackMakeRoom();
    page = currentStack;
  }
  uint32_t t = nmExtNumTemps(nm);
  if (!t && !withError) return;
  uint32_t continuation = memWord(page->sp);
  uint32_t sp = page->sp + 4;
  oop nil = nilObject();
  for (uint32_t k = 0; k < t; k++) {
    sp -= 4;
    memWord(sp) = nil;
  }
  if (withError) {
    sp -= 4;
    memWord(sp) = value ? value : nil;
  }
  sp -= 4;
  memWord(sp) = continuation;
  page->sp = sp;
}

extern "C" {

uint32_t stackOverflowTrap(oop value) {
  finishFrame(true, value);
  reloadLimitAndServe();
  return 0;
}

uint32_t stackOverflowTrapBlock() {
  finishFrame(false, 0);
  reloadLimitAndServe();
  return 0;
}

uint32_t stackLimitReset() {
  reloadLimitAndServe();
  return 0;
}

}  // extern "C"
