// Stand-ins; see mmStandIns3.h.  No frames, translated methods or
// collectors exist yet: contexts are read as stored, nothing needs marrying
// or flushing, and the scavenges never run.
#include "mmStandIns3.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmIncGC.h"
#include <ctime>

oop int64ToInteger(uint32_t low, uint32_t high) {
  int64_t v = (int64_t)(((uint64_t)high << 32) | low);
  if (fitsSmallInteger(v)) return smallIntegerOop((int32_t)v);
  bool negative = v < 0;
  uint64_t m = negative ? 0 - (uint64_t)v : (uint64_t)v;
  uint32_t bytes = 4;
  while (bytes < 8 && (m >> (8 * bytes)) != 0) bytes++;
  oop klass = sysOops[negative ? SysOopLargeNegativeIntegerClass : SysOopLargePositiveIntegerClass];
  oop h = allocateObject(klass, 0, bytes, AllocBytes, 0);
  if (!h) return 0;
  uint8_t *b = bytesOf(headerOf(h));
  for (uint32_t i = 0; i < bytes; i++) b[i] = (uint8_t)(m >> (8 * i));
  return h;
}

oop ctxFetch(oop context, uint32_t byteOffset) { return slotsOf(headerOf(context))[byteOffset / 4]; }

oop ctxStore(oop context, oop value, uint32_t index) {
  storeSlot(context, index, value);
  return value;
}

static bool isStandardClass(oop c) {
  return c == sysOops[SysOopArrayClass] || c == sysOops[SysOopByteStringClass] ||
         c == sysOops[SysOopByteArrayClass] || c == sysOops[SysOopTwoByteStringClass];
}

// Without method lookup: the nearest standard superclass of the same kind
// (pointers or bytes) is taken to supply the accessors.
oop nmStandardClassOf(oop klass, int withAtPut) {
  oop nil = nilObject();
  bool pointers = formatHasPointers(classFormatOf(klass));
  for (int depth = 0; isPointerOop(klass) && klass != nil && depth < 10000; depth++) {
    if (isStandardClass(klass)) return formatHasPointers(classFormatOf(klass)) == pointers ? klass : 0;
    const ObjectHeader *h = headerOf(klass);
    if (!hasPointers(h) || slotCount(h) <= ClassFormatSlot) return 0;
    klass = slotsOf(h)[ClassSuperclassSlot];
  }
  return 0;
}

uint32_t nmInvalidateReferencing(oop o) { return 0; }
void nmFlushNewRefs() {}

int stackMarryAll() { return 1; }
int stackFlushAll() { return 1; }
void stackForEachSlot(void (*visit)(oop *slot)) {}

int mmScavengeTenuringPair(oop a, oop b) { return 0; }
int mmScavengeTenuringClass(oop klass) { return 0; }
int mmScavengeTenuringIf(oop target) { return 0; }
int mmScavengeTenuringAllKeepingWeak() { return 0; }
int mmScavengeKeepingWeak() { return 0; }

void signalFinalizationIfPending() {}

// While marking, a marked header that received another's contents is rescanned.
void incGCBecomeBarrier(oop a, oop b) {
  if (incGCState != IncGCMarking) return;
  if (headerOf(a)->flags & FlagIsMarked) incMarkObject(a);
  if (headerOf(b)->flags & FlagIsMarked) incMarkObject(b);
}

uint64_t ntMicrosecondClock() {
  const uint64_t SecondsFrom1901To1970 = 2177452800ull;
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return ((uint64_t)t.tv_sec + SecondsFrom1901To1970) * 1000000ull + (uint64_t)t.tv_nsec / 1000;
}
