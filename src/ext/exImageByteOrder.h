// Byte-order helpers for the body of an object read from an image of the
// other byte order.  Each covers the body's words: (byte size + 3) / 4.
#pragma once
#include "mmObject.h"

// Reverses the four bytes of every word.
void swapBodyBytes32(oop object);
// Exchanges the two halves of every word.
void rotateBodyWords16(oop object);
// Exchanges the two bytes of every 16-bit unit.
void swapBodyBytes16(oop object);
