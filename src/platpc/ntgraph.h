// The screen's description and palette, and the start-up and shutdown of
// the graphics layer.  Displays of 16, 24 and 32 bits draw with RGB values
// (16-bit pixels as 5-5-5) and have no palette.
#pragma once
#include <cstdint>
#include "hostGdi.h"
#include "mmObject.h"

struct PaletteRecord {
  HPALETTE palette;       // 0 above 8 bits
  HGLOBAL block;          // the logical palette, or 0
  uint32_t entryCount;
  uint32_t paletteCapable;
  uint32_t depth;         // planes x bits per pixel
  uint32_t deviceSize;    // SIZEPALETTE
};

extern PaletteRecord screenPalette;
// 4, 8, 16, 24 or 32, and whether it is a palette display.
extern uint32_t displayDepth;
extern int paletteDevice;
// Profile settings UpdateColors (default 1) and GammaCorrection (default 0).
extern int updateColorsSetting, gammaCorrectionSetting;
// The engine variable "RepaintDuringResizeOrMove".
extern int repaintDuringResizeOrMove;

// Fills a record for the context's device (the screen's when dc is null).
void ntGraphBuildPalette(HDC dc, PaletteRecord *record, const COLORREF *table);
void ntGraphFreePalette(PaletteRecord *record);
void ntGraphRebuildScreenPalette();
// Sets the display depth from the screen record; a depth other than 2, 4,
// 8, 16, 24 or 32 is fatal.
void ntGraphScreenDepth();
// {kind, data}, or 0 when there is none or it cannot be allocated.
oop ntGraphScreenInfo(PaletteRecord *record);
void ntGraphRefreshDisplay();
void ntGraphShutdown();
// The extension start-up of the graphics layer: the screen record first,
// then its variables and primitives, the windows and the error names.
void ntGraphInitialize();
