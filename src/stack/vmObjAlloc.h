// Objects the run-time makes for frames: 36-byte contexts and the Arrays
// that hold their stacks.  Eden first by bumping, then the general
// new-space routine, then old space; 0 when all fail.
#pragma once
#include <cstdint>
#include "mmObject.h"

oop vmAllocPointerObject(oop klass, uint32_t slots);
oop vmAllocContext(uint32_t classWord);
oop vmAllocArray(uint32_t slots);
