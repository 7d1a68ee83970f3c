// Conversions between C integers and Integer objects (SmallIntegers and
// LargePositive/LargeNegativeIntegers).
#pragma once
#include <cstdint>
#include "mmObject.h"

// A signed 64-bit value as a SmallInteger, or a LargeInteger of 4 to 8
// magnitude bytes; 0 when allocation fails.
oop int64ToInteger(uint32_t low, uint32_t high);
// An unsigned 64-bit value as a SmallInteger or a LargePositiveInteger of 4 to
// 8 bytes; 0 when allocation fails.
oop uint64ToInteger(uint32_t low, uint32_t high);
// Reads a C integer of byteSize 1, 2, 4 or 8 bytes from a SmallInteger, a
// Character or a LargeInteger (exactly 4 body bytes for the short sizes, at
// most 8 for 8); 1 on success, 0 on failure.
int oopToCInteger(void *out, oop value, int isUnsigned, uint32_t byteSize);
// A new immutable LargeInteger of the sign's class with n zeroed bytes; 0 when
// allocation fails.
oop newLargeIntegerObject(bool negative, uint32_t n);
