// Stand-ins; see mmScavengeStandIns.h.
#include "mmScavengeStandIns.h"
#include "mmSysOop.h"

void nmAfterScavenge() {}
void compactOldSpaceOnly() {}

bool objectRefersTo(oop o, oop target) {
  if (!isPointerOop(o)) return false;
  const ObjectHeader *h = headerOf(o);
  if (!hasPointers(h) || h->dataPtr == 0 || sizeCode(h) > SizeExtended) return false;
  const oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++)
    if (slots[i] == target) return true;
  return false;
}

void incGCNoteTenured(oop o) {}
void incGCRescanObjectWeakness(oop o) {}
void incGCRescanPermObject(oop o) {}
void txPatchEdenLimit() {}
