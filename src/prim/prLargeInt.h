// LargeInteger primitives: integers of any size held as LargePositiveInteger
// and LargeNegativeInteger byte objects, magnitude least significant byte
// first, always answered in normal form.
#pragma once
#include <cstdint>
#include "mmObject.h"

// The four little-endian bytes of 2^29, as one word.
extern uint32_t smallIntegerLimitBytes;

// One operand or result: a magnitude of byteCount bytes (read as 32-bit words,
// the body being padded to whole words), its sign, and its object.
struct LargeIntegerOperand {
  uint8_t *bytes;
  bool negative;
  uint32_t byteCount;
  oop object;
};

// A zeroed result object of the sign's class; 1, or 0 when allocation fails.
int newLargeIntegerResult(bool negative, uint32_t byteCount, LargeIntegerOperand *record);
// Brings the record's object into normal form: a SmallInteger when the value
// fits, else an object without zero bytes on top; object 0 when a shorter
// copy cannot be allocated.
void normalizeLargeInteger(LargeIntegerOperand *record);

void registerLargeIntegerPrimitives();
