// The image's quit and debug-break primitives.
#pragma once
#include "mmObject.h"

// 113 quit, 114 break, 117 quit with status, 118 break unless valid.
void registerQuitPrimitives();
// Whether an oop is an immediate, a new-space object below its area's
// allocation pointer, or an object whose header lies in an old or perm table.
bool isPlausibleOop(oop o);
