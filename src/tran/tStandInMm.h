// What the translator and the lookup need of object memory, until the
// memory manager provides it: the well-known-oop registry, the space
// bounds, identity hashes and the scavenger's forwarding query.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "vmMmIface.h"

// Registry slots the translator reads besides the run-time's.
enum : uint32_t {
  SysSmallInteger = 7, SysCharacter = 8, SysFloat = 9, SysPoint = 10, SysDoesNotUnderstand = 14,
  SysSpecialSelectors = 17, SysByteString = 19, SysByteArray = 24, SysIndexedSelector25 = 25,
  SysIndexedSelector26 = 26, SysIndexedSelector27 = 27, SysTwoByteString = 29, SysDouble = 32,
  SysBadBytecode = 38,
};

extern uint32_t permSpaceEnd;     // perm space is [newSpaceLimit, permSpaceEnd)
extern uint32_t identityHashSeed;

uint32_t assignIdentityHash(ObjectHeader *header);
// After a scavenge: rewrites *ref with the survivor's address; false when it died.
bool mmForwardIfMoved(uint32_t *ref);

inline bool isNewSpaceObject(oop o) { return isPointerOop(o) && o < newSpaceLimit; }
