// Which space an address belongs to.  New space lies below newSpaceLimit,
// perm space from there up to permSpaceEnd; old segments, large and fixed
// space all lie above perm space.
#pragma once
#include <cstdint>

extern uint32_t newSpaceLimit;
extern uint32_t permSpaceEnd;

inline bool isNewAddress(uint32_t a) { return a < newSpaceLimit; }
inline bool isPermAddress(uint32_t a) { return a >= newSpaceLimit && a < permSpaceEnd; }
inline bool isOldAddress(uint32_t a) { return a >= permSpaceEnd; }
