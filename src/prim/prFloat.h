// Float (IEEE single) and Double (IEEE double) primitives and the helpers
// that read, write and test floating-point values.
#pragma once
#include <cstdint>
#include "mmObject.h"

// 1 unless the exponent field is all ones (an infinity or a NaN), else 0.
int isFiniteDouble(double d);
int isFiniteFloat(float f);
// The double in the body of a Double, and a store into it.
double fetchDouble(oop d);
void storeDouble(double value, oop d);
void storeCDouble(double value, double *address);
// A new Float of the value, or 0 when it cannot be allocated.
oop newFloat(float value);

void registerFloatPrimitives();
void registerDoublePrimitives();
