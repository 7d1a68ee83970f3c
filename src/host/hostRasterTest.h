// What tests see of the raster: any bitmap's pixels, its picture, and how
// many objects of each kind are alive (stock objects not counted), so a
// test catches leaks.
#pragma once
#include <cstdint>
#include "hostGdi.h"

enum HostGdiKind { hostBrushes = 1, hostPens, hostBitmaps, hostPalettes, hostRegions, hostContexts, hostFonts };

// The pixel as a colour, or CLR_INVALID outside the bitmap or for a bad
// handle; the raw pixel value at the bitmap's depth (0 outside).
COLORREF hostBitmapPixel(HBITMAP bitmap, int x, int y);
uint32_t hostBitmapRawPixel(HBITMAP bitmap, int x, int y);
// An 8-bit RGB PNG of the bitmap; false when it cannot be written.
bool hostBitmapPng(HBITMAP bitmap, const char *path);
int hostGdiCount(HostGdiKind kind);
