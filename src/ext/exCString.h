// C strings of String objects.
#pragma once
#include <cstdint>
#include "mmObject.h"

// The address of a NUL-terminated form of a String or Symbol: its own body
// when that is terminated or has room for the terminator, else a new
// terminated copy (a ByteArray when characters must be converted).  The copy
// is an ordinary new object.  0 when it cannot be made.
uint32_t stringToCString(oop string);
