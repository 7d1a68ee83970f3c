// Allocation of contexts and stack Arrays for the frame routines.
#include "vmObjAlloc.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmAllocate.h"

// Makes pointer objects whose slots all start as nil, bumping edenAllocPtr while header and slots
// fit below edenSoftLimit and otherwise handing the request to allocateNewThenOld.
oop vmAllocPointerObject(oop klass, uint32_t slots) {
  uint32_t bytes = slots * 4;
  uint32_t flags = FlagHasPtrs;
  oop nil = nilObject();
  // The sum is taken in 64 bits so it cannot wrap past the limit; 6 slots need 12 + 24 = 36 bytes.
  if (bytes <= SizeInlineMax && (uint64_t)edenAllocPtr + 12 + bytes <= edenSoftLimit) {
    ObjectHeader *h = reinterpret_cast<ObjectHeader *>((uintptr_t)edenAllocPtr);
    edenAllocPtr += 12 + bytes;
    h->dataPtr = oopOf(h) + 12;
    h->klass = klass;
    h->flags = flags | (bytes << FlagSizeShift);
    for (uint32_t i = 0; i < slots; i++) slotsOf(h)[i] = nil;
    return oopOf(h);
  }
  return allocateNewThenOld(klass, 0, bytes, flags, nil);
}

oop vmAllocContext(uint32_t classWord) { return vmAllocPointerObject(classWord, 6); }
oop vmAllocArray(uint32_t slots) { return vmAllocPointerObject(sysOops[SysOopArrayClass], slots); }
