// What the run-time uses of the object memory: the registry, eden and the
// allocation fall-backs, the store check and the scavenger's copy routine.
#pragma once
#include <cstdint>
#include "mmObject.h"

extern oop *sysOops;                 // body of the well-known-oop registry
extern uint32_t edenAllocPtr;
extern uint32_t edenSoftLimit;
extern uint32_t newSpaceLimit;       // every address below it is new space

enum : uint32_t {
  SysNil = 0, SysTrue = 1, SysFalse = 2, SysMethodContext = 4, SysBlockContext = 5, SysArray = 12,
  SysPrimitiveErrors = 18,
};
inline oop nilOop() { return sysOops[SysNil]; }

ObjectHeader *allocNewObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, uint32_t fill);
ObjectHeader *allocOldObject(oop klass, uint32_t byteSize, uint32_t flags, uint32_t fill, uint32_t mayUseReserve);
// After a reference value is stored into object (object not new, value not immediate).
void mmStoreCheck(oop object, oop value);
// Moves one live new object; answers the forwarding word (new address | 2).
uint32_t scavengeObject(ObjectHeader *header, uint32_t markFlag, uint32_t force);

inline bool isNewObject(oop o) { return !isImmediate(o) && o < newSpaceLimit; }
// The store check with the caller's exclusions applied.
inline void vmStoreCheck(oop object, oop value) {
  if (!isImmediate(value) && !isNewObject(object)) mmStoreCheck(object, value);
}
// For a slot holding a new-space oop: true when it is already a copy in the
// future space, or was forwarded (the slot is then rewritten); false when
// the object has not been moved yet.
bool mmForwardIfMoved(oop *slot);
