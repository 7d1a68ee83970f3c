// Content hashes of byte objects (1700, 1701, 1702) and the scrambled hash
// of an oop (1747).
#pragma once
#include <cstdint>
#include "mmObject.h"

// The multiplier of the content hashes.
const uint32_t ContentHashMultiplier = 1664525;

// The scrambled hash of an oop as a SmallInteger oop (the native template's result too).
inline oop scrambledOopHash(oop o) { return (((o >> 2) * 6658100u) & 0x3FFFFFFCu) + 3; }

void registerHashPrimitives();
