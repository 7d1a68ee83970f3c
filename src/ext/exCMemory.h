// C heap memory and typed access to C data for the image.
#pragma once
#include <cstdint>
#include "exCType.h"
#include "mmObject.h"

// Byte size of each type code: 1, 2, 4, 8 or 0.
extern uint8_t cTypeByteSizes[CTypeTableSize];

// The marker loadCValue answers for a refused load.
const oop CValueRefused = 2;

// The value of type at address as an object (for code 13 a new instance of
// klass holding the address in slot 0 and slot1 in slot 1).  0 when memory
// runs out, CValueRefused for a bad type, checked word or address, or an
// address that cannot be read.
oop loadCValue(uint32_t address, oop checked, oop type, oop klass, oop slot1);
// Stores value at address by type; non-zero on success, 0 when refused
// (also when the address cannot be written).
int storeCValue(uint32_t address, oop value, oop type, oop checked);

// Fills cTypeByteSizes and registers the C memory primitives.
void registerCallSupportPrimitives();
