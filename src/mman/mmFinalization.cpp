// Creation of the finalization queue.
#include "mmFinalization.h"
#include "mmSysOop.h"
#include "mmOld.h"
#include "exError.h"

FinalizationCursors finalizationCursors;

static const uint32_t QueueInitialBytes = 100;

void initFinalizationQueue() {
  if (sysOops[SysOopFinalizationQueue] == nilObject()) {
    oop queue = allocOldObject(sysOops[SysOopFinalizationQueueClass], QueueInitialBytes, AllocWeak, nilObject(), false);
    if (!queue) reportError("Unable to create finalization queue.", 1030, __FILE__, __LINE__);
    sysOopAtPut(queue, SysOopFinalizationQueue);
  }
  const ObjectHeader *h = headerOf(sysOops[SysOopFinalizationQueue]);
  uint32_t named = formatNamedSlots(classFormatOf(h->klass));
  FinalizationCursors &c = finalizationCursors;
  c.end = h->dataPtr + 4 * slotCount(h);
  c.first = h->dataPtr + 4 * named;
  if (c.first > c.end) c.first = c.end;
  c.read = c.write = c.first;
  oop nil = nilObject();
  while (c.write < c.end && *reinterpret_cast<const oop *>((uintptr_t)c.write) != nil) c.write += 4;
  c.overflow = 0;
}
