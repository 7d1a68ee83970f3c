// Stand-ins; see mmStandIns3.h.  Contexts are stored into as they are and no
// translated method is invalidated.
#include "mmStandIns3.h"
#include "mmRemember.h"
#include "nmLookup.h"
#include "nmMap.h"

oop ctxStore(oop context, oop value, uint32_t index) {
  storeSlot(context, index, value);
  return value;
}

uint32_t nmInvalidateReferencing(oop o) { return 0; }

// The lookup's and the code cache's own routines replace these two wherever
// the translator is linked; only a program that links none of it (the
// run-time's tests, whose translator doubles stand for the rest) uses them.
__attribute__((weak)) oop nmStandardClassOf(oop klass, int withAtPut) { return 0; }
__attribute__((weak)) bool nmFlushNewRefs() { return false; }
