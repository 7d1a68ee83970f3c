// Stand-ins; see mmStandIns3.h.  No frames or translated methods exist yet:
// contexts are read as stored and nothing needs marrying.
#include "mmStandIns3.h"
#include "mmSysOop.h"
#include "mmRemember.h"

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
