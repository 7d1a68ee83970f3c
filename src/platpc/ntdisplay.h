// Forms: bitmaps the image keeps in its own objects, drawn on windows and
// pixmaps through a graphics context (993 any depth, 998 one bit in two
// colours).  Each call makes a platform bitmap of the form, blits it and
// deletes it.
#pragma once
#include <cstdint>
#include "hostGdi.h"
#include "mmObject.h"

struct FormDescription {
  uint8_t *bits;
  int32_t width, height, depth;
  uint32_t wordsPerRow;
};

// 1 with the form described, 0 when it is not a form.
int ntDecodeForm(oop form, FormDescription *out);
// A new bitmap of the form (the description filled), or 0 when the form is
// bad; the form's bits are left as they were.
HBITMAP ntFormToBitmap(oop form, FormDescription *record);
// Every 32-bit word of the range rotated by 8 bits, in place.
void ntRotateWordsRight8(uint8_t *address, uint32_t byteCount);
void ntRotateWordsLeft8(uint8_t *address, uint32_t byteCount);
// The two bytes of every 16-bit unit exchanged, in place.
void ntSwapHalfWords(uint8_t *address, uint32_t byteCount);
void ntDisplayRegisterPrimitives();
