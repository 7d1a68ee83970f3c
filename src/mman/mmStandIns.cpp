// Stand-ins; see mmStandIns.h.
#include "mmStandIns.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmRemember.h"

oop errorWithArgument(oop error, oop argument) {
  if ((error & 1) || argument == 0 || !hasPointers(headerOf(error)) || slotCount(headerOf(error)) == 0) return error;
  oop copy = shallowCopyInNewSpace(error);
  if (!copy) return error;
  storeSlot(copy, 0, argument);
  return copy;
}

// No frames exist yet, so no married context can be stabilized.
bool stabilizeThisContext(oop context, int mayFail) { return false; }
