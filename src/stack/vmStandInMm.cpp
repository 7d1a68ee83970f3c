// Stand-ins for the object memory the run-time needs until the memory
// manager lands: the registry body, eden bounds, the allocation fall-backs
// (which find no room), the store check, the scavenger's copy and the
// collectors' interrupt routines.  Tests fill eden and the registry.
#include "vmMmIface.h"

oop *sysOops;
uint32_t edenAllocPtr;
uint32_t edenSoftLimit;
uint32_t newSpaceLimit;

ObjectHeader *allocNewObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, uint32_t fill) { return nullptr; }
ObjectHeader *allocOldObject(oop klass, uint32_t byteSize, uint32_t flags, uint32_t fill, uint32_t mayUseReserve) {
  return nullptr;
}
void mmStoreCheck(oop object, oop value) {}
uint32_t scavengeObject(ObjectHeader *header, uint32_t markFlag, uint32_t force) { return oopOf(header) | 2; }

void mmScavengeInterrupt() {}
void largeSpaceCompactIfNeeded() {}
void signalLowSpaceSemaphore() {}
void preemptActiveProcess() {}
