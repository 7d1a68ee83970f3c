// Capture of pixels from a pixmap, a window or the screen into an image
// byte object (1100 to 1103): rows top-down, 16-bit pixels big-endian,
// 32-bit pixels as 0xRRGGBBxx words.
#pragma once
#include <cstdint>
#include "hostGdi.h"

// The whole bitmap's rows into out; 0 when they do not fit its room or
// cannot be read.
int ntCopyBitmapRows(HDC dc, HBITMAP bitmap, int32_t width, int32_t height, uint8_t *out, uint64_t room);
void ntCaptureRegisterPrimitives();
