// The screen's description and palette, and the start-up and shutdown of
// the graphics layer.  Displays of 16, 24 and 32 bits draw with RGB values
// (16-bit pixels as 5-5-5) and have no palette; on those of 4 and 8 bits
// the screen palette copies the system palette, and at 8 bits its entries
// 10 to 245 come from one of the two colour tables.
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
  uint32_t entriesCopied; // of entries, when a screen description was built
  PALETTEENTRY entries[256];
};

// The plain and the gamma-corrected colour table (0x00BBGGRR; entries 10
// to 245 are used).
enum { PlainColourTable, GammaColourTable };
extern const COLORREF *const paletteColourTable[2];

extern PaletteRecord screenPalette;
// 4, 8, 16, 24 or 32, and whether it is a palette display.
extern uint32_t displayDepth;
extern int paletteDevice;
// Profile settings UpdateColors (default 1) and GammaCorrection (default 0).
extern int updateColorsSetting, gammaCorrectionSetting;
// The engine variable "RepaintDuringResizeOrMove".
extern int repaintDuringResizeOrMove;

// Fills a record for the context's device (the screen's when dc is null):
// at 8 bits or fewer a palette copying the system palette's entries, with
// entries 10 to 245 from the table when it is given and there are 256.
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
