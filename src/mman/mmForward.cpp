/*
 * Redirects slots from vacated old-space headers to their new addresses, clearing the low two
 * bits.
 */
#include "mmForward.h"
#include "mmSpaces.h"

void followForwarded(oop *slot) {
  oop o = *slot;
  if (!isPointerOop(o) || !isOldAddress(o)) return;
  const ObjectHeader *h = headerOf(o);
  if (h->flags & FlagIsMarked) *slot = h->dataPtr & ~3u;
}
