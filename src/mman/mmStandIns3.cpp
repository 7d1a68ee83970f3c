// Stand-ins; see mmStandIns3.h.  No translated method is invalidated.
#include "mmStandIns3.h"
#include "nmLookup.h"
#include "nmMap.h"

uint32_t nmInvalidateReferencing(oop o) { return 0; }

// The lookup's and the code cache's own routines replace these two wherever
// the translator is linked; only a program that links none of it (the
// run-time's tests, whose translator doubles stand for the rest) uses them.
__attribute__((weak)) oop nmStandardClassOf(oop klass, int withAtPut) { return 0; }
__attribute__((weak)) bool nmFlushNewRefs() { return false; }
