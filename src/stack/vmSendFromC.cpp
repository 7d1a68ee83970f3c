// Entering a method from C: a call prepared on currentStack that the caller
// enters through a resume stub, or an entered frame built as the prologue
// would and answered as its context.
#include "vmGlueRoutines.h"
#include "vmSend.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "vmTranIface.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "mmSysOop.h"

static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline void push(uint32_t value) {
  currentStack->sp -= 4;
  memWord(currentStack->sp) = value;
}

// The nMethod for selector on receiver taking n arguments, or null.
static NMethodHeader *methodForCall(oop receiver, oop selector, uint32_t n) {
  oop klass = classOf(receiver);
  uint32_t r = nmLookup(selector, klass);
  if (r != TranslateNotUnderstood && r < 5) r = sendLookupAndTranslate(klass, selector, r);
  if (r < 5) return nullptr;
  NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
  return nmExtNumArgs(nm) == n ? nm : nullptr;
}

// Room for the frame, and the pushed receiver and arguments 0..n-3 under
// the top frame's resume address.
static void pushCallerWords(NMethodHeader *nm, oop receiver, const oop *args, uint32_t n) {
  uint32_t size = nmExtFrameSize(nm);
  if (size < CtxMinStackSlots) size = CtxMinStackSlots;
  if ((uint64_t)currentStack->sp < (uint64_t)currentStack->realLim + 4 * size) stackMakeRoom();
  if (n > 2) {
    uint32_t resume = memWord(currentStack->sp);
    memWord(currentStack->sp) = receiver;
    for (uint32_t k = 0; k + 2 < n; k++) push(args[k]);
    push(resume);
  }
}

uint32_t sendFromC(oop receiver, oop selector, const oop *args, uint32_t n) {
  NMethodHeader *nm = methodForCall(receiver, selector, n);
  if (!nm) return 0;
  pushCallerWords(nm, receiver, args, n);
  push(addrOf(nm) + glueEntry);
  for (uint32_t k = n; k < 2; k++) push(0);
  if (n >= 2) push(args[n - 1]);
  if (n >= 1) push(args[n >= 2 ? n - 2 : 0]);
  push(receiver);
  return 1;
}

oop sendFromCThreaded(oop receiver, oop selector, const oop *args, uint32_t n) {
  NMethodHeader *nm = methodForCall(receiver, selector, n);
  if (!nm) return 0;
  pushCallerWords(nm, receiver, args, n);
  StackPage *page = currentStack;
  push(page->fp);
  uint32_t fp = page->sp;
  page->fp = fp;
  oop nil = nilObject();
  push(nil);   // thisContext slot
  push(addrOf(nm));
  push(receiver);
  if (n >= 1) push(args[n >= 2 ? n - 2 : 0]);
  if (n >= 2) push(args[n - 1]);
  for (uint32_t t = nmExtNumTemps(nm); t > 0; t--) push(nil);
  push(nmMapOffsetAt(nm));
  return frameMarry(fp, 0);
}
