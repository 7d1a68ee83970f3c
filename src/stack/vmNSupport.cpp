// Run-time support that translated code reaches through the glue: the store
// check of a store into an old object, and the creation of closures and
// Arrays, answered in ebx.  Values a routine consumes lie on the Smalltalk
// stack above the glue call's return address, the first pushed highest.
#include "vmGlueRoutines.h"
#include "vmObjAlloc.h"
#include "vmResume.h"
#include "vmStack.h"
#include "vmFatal.h"
#include "mmRemember.h"
#include "mmSysOop.h"

enum : uint32_t { ClosureMethod = 0, ClosureOuter = 1, ClosureCopied = 2, ClosureSlots = 3 };

static oop newClosure(const char *what) {
  oop closure = vmAllocPointerObject(sysOops[SysOopBlockClosureClass], ClosureSlots);
  if (!closure) mmAllocationFailure(what, __FILE__, __LINE__);
  return closure;
}

static oop newArray(uint32_t slots, const char *what) {
  oop array = vmAllocArray(slots);
  if (!array) mmAllocationFailure(what, __FILE__, __LINE__);
  return array;
}

// Moves c values from above the return address into array (element 0 is the
// one pushed first) and drops them from the stack.
static void popValuesInto(oop array, uint32_t c) {
  StackPage *page = currentStack;
  uint32_t sp = page->sp;
  for (uint32_t i = 0; i < c; i++) storeSlot(array, i, memWord(sp + 4 * (c - i)));
  memWord(sp + 4 * c) = memWord(sp);
  page->sp = sp + 4 * c;
}

// The single value above the return address, dropped from the stack.
static oop popOneValue() {
  StackPage *page = currentStack;
  uint32_t sp = page->sp;
  oop value = memWord(sp + 4);
  memWord(sp + 4) = memWord(sp);
  page->sp = sp + 4;
  return value;
}

static oop closureWith(oop closure, oop method, oop outer, oop copied) {
  storeSlot(closure, ClosureMethod, method);
  storeSlot(closure, ClosureOuter, outer);
  storeSlot(closure, ClosureCopied, copied);
  return closure;
}

extern "C" {

uint32_t nsStoreCheck(oop object, oop value) {
  storeCheck(object, value);
  return 0;
}

oop thisContextOfCurrentFrame() { return activeContext(); }

oop nsCreateCopyingBlock(oop method, uint32_t c) {
  oop closure = newClosure("copying block");
  oop copied = newArray(c, "block copied values");
  popValuesInto(copied, c);
  return closureWith(closure, method, nilObject(), copied);
}

oop nsCreateCopyingBlock1(oop method, oop value) {
  return closureWith(newClosure("copying block(1)"), method, nilObject(), value);
}

oop nsCreateFullBlock(oop method) {
  oop closure = newClosure("full block");
  return closureWith(closure, method, activeContext(), nilObject());
}

oop nsCreateFullCopyingBlock(oop method, uint32_t c) {
  oop closure = newClosure("full copying block");
  oop copied = nilObject();
  if (c == 1) {
    copied = popOneValue();
  } else if (c > 1) {
    copied = newArray(c, "block copied values");
    popValuesInto(copied, c);
  }
  return closureWith(closure, method, activeContext(), copied);
}

oop nsConsArray(uint32_t c) {
  oop array = newArray(c, "cons array");
  popValuesInto(array, c);
  return array;
}

oop nsCreateArray(uint32_t bytes) { return newArray(bytes / 4, "create array"); }

}  // extern "C"
