// A conflate heap laid over the body of a fixed-space byte object, for image
// code that calls zlib through the link registry.
#include "exCellHeap.h"
#include "mmObject.h"

z_stream *oeConflateInitHeapObj(oop object) {
  if (!isPointerOop(object)) return nullptr;
  const ObjectHeader *h = headerOf(object);
  if (sizeCode(h) != SizeFixed || hasPointers(h)) return nullptr;
  return oeConflateInitAlloc(reinterpret_cast<void *>((uintptr_t)h->dataPtr), byteSize(h));
}
