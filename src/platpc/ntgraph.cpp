// The screen record is built first at start-up and again on each display
// change; the depth is read from it.
#include "ntgraph.h"
#include <cstring>
#include "exError.h"
#include "exExit.h"
#include "exPrimUtil.h"
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntanim.h"
#include "ntcanvas.h"
#include "ntcursor.h"
#include "ntdisplay.h"
#include "ntfont.h"
#include "nterrnames.h"
#include "ntgc.h"
#include "ntprofile.h"
#include "ntpump.h"
#include "ntwinproc.h"
#include "hostMemory.h"
#include "tPrim.h"
#include "vmPrimitive.h"

PaletteRecord screenPalette;
uint32_t displayDepth;
int paletteDevice;
int updateColorsSetting = 1, gammaCorrectionSetting;
int repaintDuringResizeOrMove;

// The record holds the variable's address in 32 bits, so the variable must lie in the low 4 GB of
// the address space.
static RegisteredVariable repaintVariable = {"RepaintDuringResizeOrMove",
                                             (uint32_t)(uintptr_t)&repaintDuringResizeOrMove, booleanSetter, 25,
                                             VarBooleanAt, 0};

// A grey ramp at 10-23, a colour cube at 24-195 (green outermost, then
// red, then blue) without its eight corners, then white or black.
static void fillColourTable(COLORREF *table, const uint8_t *greys, const uint8_t *levels, const uint8_t *blues,
                            COLORREF rest) {
  // The ramp fills 10 to 23. The cube has 6 x 6 x 5 = 180 colours less 8 corners, 172 in all, for
  // 24 to 195; the rest fills 196 to 245. Entries 0 to 9 and 246 to 255 are not written.
  uint32_t i = 10;
  for (int k = 0; k < 14; k++) table[i++] = RGB(greys[k], greys[k], greys[k]);
  for (int g = 0; g < 6; g++)
    for (int r = 0; r < 6; r++)
      for (int b = 0; b < 5; b++) {
        // The corners are black, white and the fully saturated red, green, blue, yellow, magenta
        // and cyan. As black is skipped, entry 24 of the plain table is RGB(0, 0, 0x40).
        bool corner = (g == 0 || g == 5) && (r == 0 || r == 5) && (b == 0 || b == 4);
        if (!corner) table[i++] = RGB(levels[r], levels[g], blues[b]);
      }
  while (i < 246) table[i++] = rest;
}

static COLORREF *colourTable(int which) {
  static COLORREF tables[2][256];
  static const uint8_t plainGreys[14] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE},
                       gammaGreys[14] = {0x4A, 0x66, 0x7B, 0x8C, 0x9B, 0xA8, 0xB4, 0xC0, 0xCA, 0xD4, 0xDD, 0xE6, 0xEF, 0xF7},
                       plainLevels[6] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF}, gammaLevels[6] = {0x00, 0x7B, 0xA8, 0xCA, 0xE6, 0xFF},
                       plainBlues[5] = {0x00, 0x40, 0x80, 0xBF, 0xFF}, gammaBlues[5] = {0x00, 0x88, 0xBA, 0xE0, 0xFF};
  // Entry 10 is the first grey, which is not zero once a table is filled, so it tells whether the
  // tables have been built. Both are filled together on the first call.
  if (!tables[0][10]) {
    fillColourTable(tables[PlainColourTable], plainGreys, plainLevels, plainBlues, 0xFFFFFF);
    fillColourTable(tables[GammaColourTable], gammaGreys, gammaLevels, gammaBlues, 0);
  }
  return tables[which];
}

// Set during static initialisation, so initialisers in other source files cannot count on it being
// ready.
const COLORREF *const paletteColourTable[2] = {colourTable(PlainColourTable), colourTable(GammaColourTable)};

// Entries that copy the system palette: a palette of explicit references
// to each system index is realised, and each entry takes the colour that
// its index shows.
static void copySystemEntries(HDC context, LOGPALETTE *logical) {
  // The caller must have set palNumEntries and allocated that many entries, since they are used
  // first as input and then overwritten with the result.
  uint32_t n = logical->palNumEntries;
  // With PC_EXPLICIT the low word of an entry is an index into the hardware palette, so its red
  // byte carries the low half of i and its green byte the high half.
  for (uint32_t i = 0; i < n; i++) logical->palPalEntry[i] = {(BYTE)i, (BYTE)(i >> 8), 0, PC_EXPLICIT};
  HPALETTE explicitPalette = CreatePalette(logical);
  HPALETTE previous = explicitPalette ? SelectPalette(context, explicitPalette, FALSE) : nullptr;
  RealizePalette(context);
  for (uint32_t i = 0; i < n; i++) {
    // CreatePalette took its own copy of the entries, so they can be overwritten while the
    // explicit palette is still selected.
    COLORREF c = GetNearestColor(context, PALETTEINDEX(i));
    logical->palPalEntry[i] = {GetRValue(c), GetGValue(c), GetBValue(c), 0};
  }
  // The explicit palette must leave the context before it is deleted.
  if (previous) SelectPalette(context, previous, FALSE);
  if (explicitPalette) DeleteObject(explicitPalette);
}

// Overwrites the record's handles without freeing them, so a record built earlier has to go
// through ntGraphFreePalette first, as in primRebuildPalette. If the block or the palette cannot
// be made, the palette stays null and the other fields still hold.
void ntGraphBuildPalette(HDC dc, PaletteRecord *record, const COLORREF *table) {
  HDC context = dc ? dc : GetDC(nullptr);
  record->deviceSize = (uint32_t)GetDeviceCaps(context, SIZEPALETTE);
  record->paletteCapable = (GetDeviceCaps(context, RASTERCAPS) & RC_PALETTE) != 0;
  record->depth = (uint32_t)(GetDeviceCaps(context, PLANES) * GetDeviceCaps(context, BITSPIXEL));
  record->palette = nullptr;
  record->block = nullptr;
  record->entriesCopied = 0;
  // Kept signed because NUMCOLORS is -1 on devices of more than 8 bits a pixel.
  int32_t count = record->paletteCapable ? (int32_t)record->deviceSize : GetDeviceCaps(context, NUMCOLORS);
  if (record->depth < 9) {
    // Black and white at the least, whatever the device says.
    record->entryCount = count < 2 ? 2 : (uint32_t)count;
    uint32_t n = record->entryCount;
    // LOGPALETTE already contains one entry, so the block has room for one more than n. A movable
    // block must be locked before it is used.
    record->block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
    LOGPALETTE *logical = record->block ? static_cast<LOGPALETTE *>(GlobalLock(record->block)) : nullptr;
    if (logical) {
      logical->palVersion = 0x300;
      logical->palNumEntries = (WORD)n;
      // With two entries there is nothing worth copying from the system, and fixed black and white
      // are used.
      if (n < 3) {
        logical->palPalEntry[0] = {0, 0, 0, 0};
        logical->palPalEntry[1] = {255, 255, 255, 0};
      } else {
        copySystemEntries(context, logical);
        // The table replaces only the middle 236 entries; the ten at each end keep the system's
        // colours. Palettes of another size ignore the table.
        if (table && n == 256)
          for (uint32_t i = 10; i < 246; i++)
            logical->palPalEntry[i] = {GetRValue(table[i]), GetGValue(table[i]), GetBValue(table[i]), 0};
      }
      record->palette = CreatePalette(logical);
      GlobalUnlock(record->block);
    }
  } else {
    // 16 bits give 65536 colours. 32 bits count as 24, giving 16777216, because a shift by 32
    // would be undefined for this type.
    record->entryCount = 1u << (record->depth < 24 ? record->depth : 24);
  }
  // Only a context obtained here is released; one passed in stays with the caller.
  if (!dc) ReleaseDC(nullptr, context);
}

// Clearing both handles makes a second call do nothing. The other fields keep their values.
void ntGraphFreePalette(PaletteRecord *record) {
  if (record->palette) DeleteObject(record->palette);
  if (record->block) GlobalFree(record->block);
  record->palette = nullptr;
  record->block = nullptr;
}

void ntGraphRebuildScreenPalette() {
  ntGraphBuildPalette(nullptr, &screenPalette, paletteColourTable[gammaCorrectionSetting ? GammaColourTable : PlainColourTable]);
}

// Reads screenPalette, so the record must have been built before. The system's setting for
// dragging full windows is fetched anew at the same time.
void ntGraphScreenDepth() {
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullWindowDrag, 0);
  // A depth of 2 is handled as 4 from here on, while the record itself keeps 2.
  uint32_t depth = screenPalette.depth == 2 ? 4 : screenPalette.depth;
  switch (depth) {
  case 4:
  case 8: paletteDevice = 1; break;
  case 16:
  case 24:
  case 32: paletteDevice = 0; break;
  default: reportError("Unsupported color depth for display", 0x12400, __FILE__, __LINE__); return;
  }
  displayDepth = depth;
}

static oop smallIntegerArray(const int32_t *values, uint32_t n) {
  oop array = allocateObject(sysOops[SysOopArrayClass], 0, n * 4, AllocPointers, nilObject());
  if (!array)
    return 0;
  for (uint32_t i = 0; i < n; i++) slotsOf(headerOf(array))[i] = smallIntegerOop(values[i]);
  return array;
}

static oop newArray(uint32_t n) { return allocateObject(sysOops[SysOopArrayClass], 0, n * 4, AllocPointers, nilObject()); }

// The object is allocated unfilled, so its four bytes are written at once, and only then is it
// marked immutable.
static oop newFloat(float value) {
  oop f = allocateObject(sysOops[SysOopFloatClass], 0, 4, AllocBytes, FillNone);
  if (!f) return 0;
  memcpy(bytesOf(headerOf(f)), &value, 4);
  headerOf(f)->flags |= FlagIsImmutable;
  return f;
}

// One element per pixel value: nil for an entry the record does not hold
// or whose flags are 255, else {red, green, blue} / 255.
static oop paletteColours(PaletteRecord *record) {
  // Meant for depths up to 8, as its caller ensures: depth 4 gives 16 elements and depth 8 gives
  // 256, the capacity of the record's entries.
  uint32_t n = 1u << record->depth;
  record->entriesCopied = record->palette ? GetPaletteEntries(record->palette, 0, 256, record->entries) : 0;
  oop data = newArray(n);
  if (!data) return 0;
  // Stops at the shorter of the two counts. With 256 pixel values and 20 entries copied, elements
  // 20 to 255 stay nil; without a palette all of them do.
  for (uint32_t i = 0; i < n && i < record->entriesCopied; i++) {
    const PALETTEENTRY &e = record->entries[i];
    if (e.peFlags == 255) continue;
    oop rgb = newArray(3);
    if (!rgb) return 0;
    storeSlot(data, i, rgb);
    const BYTE channels[3] = {e.peRed, e.peGreen, e.peBlue};
    for (int c = 0; c < 3; c++) {
      // A channel of 255 gives 1.0 and one of 51 gives 0.2.
      oop f = newFloat((float)channels[c] / 255.0f);
      if (!f) return 0;
      storeSlot(rgb, c, f);
    }
  }
  return data;
}

oop ntGraphScreenInfo(PaletteRecord *record) {
  // Palette depths answer kind 0 with the colours; the direct-colour depths below answer kind 1
  // with six integers.
  if (record->depth == 1 || record->depth == 2 || record->depth == 4 || record->depth == 8) {
    oop data = paletteColours(record);
    oop answer = data ? newArray(2) : 0;
    if (!answer) return 0;
    slotsOf(headerOf(answer))[0] = smallIntegerOop(0);
    storeSlot(answer, 1, data);
    return answer;
  }
  // A shift and a largest value for red, green and blue in turn. Full green is 31 shifted by 5, or
  // 992, in the first layout and 255 shifted by 8, or 65280, in the second.
  static const int32_t fiveFiveFive[6] = {10, 31, 5, 31, 0, 31}, eightBits[6] = {0, 255, 8, 255, 16, 255};
  const int32_t *masks = record->depth == 16 ? fiveFiveFive
                         : record->depth == 24 || record->depth == 32 ? eightBits
                                                                      : nullptr;
  if (!masks) return 0;
  oop data = smallIntegerArray(masks, 6);
  if (!data) return 0;
  oop answer = newArray(2);
  if (!answer) return 0;
  slotsOf(headerOf(answer))[0] = smallIntegerOop(1);
  storeSlot(answer, 1, data);
  return answer;
}

// The order matters: ntGraphScreenDepth takes its depth from the record that the first call fills.
void ntGraphRefreshDisplay() {
  ntGraphRebuildScreenPalette();
  ntGraphScreenDepth();
}

void ntGraphShutdown() {
  ntGcShutdown();
  ntGraphFreePalette(&screenPalette);
}

static uint32_t primRebuildPalette(oop receiver) {
  // Freed first, because the rebuild writes new handles over the old ones.
  ntGraphFreePalette(&screenPalette);
  ntGraphRefreshDisplay();
  return receiver;
}

static uint32_t primScreenInfo(oop receiver) {
  // Each test guards the next: a SmallInteger has no header to look at, and a slot may be read
  // only from an object that has pointers and at least one slot.
  oop first = isPointerOop(receiver) && hasPointers(headerOf(receiver)) && slotCount(headerOf(receiver)) > 0
                  ? slotsOf(headerOf(receiver))[0]
                  : 0;
  // The first slot must hold an object without pointers. Only this shape is tested; its contents
  // are not read, and the answer describes the screen.
  oop info = first && isPointerOop(first) && !hasPointers(headerOf(first)) ? ntGraphScreenInfo(&screenPalette) : 0;
  return info ? info : primFailCode(primitiveError(PrimErrGeneric), 0);
}

static void shutdownStep(bool) { ntGraphShutdown(); }

void ntGraphInitialize() {
  // The settings first: the screen palette is built with the table that
  // GammaCorrection names.
  updateColorsSetting = ntIniGetInt(u"UpdateColors", 1);
  gammaCorrectionSetting = ntIniGetInt(u"GammaCorrection", 0);
  ntGraphRefreshDisplay();
  exitStepInstall(ExitStepGraphics, shutdownStep);
  registerEngineVariable(&repaintVariable);
  ntCallbackEventsInstall();
  tPrimDefine(930, (const void *)primRebuildPalette, 0);
  tPrimDefine(996, (const void *)primScreenInfo, 0);
  // Graphics contexts, Forms, windows and pixmaps, then cursors and fonts.
  ntGcInitialize();
  ntDisplayRegisterPrimitives();
  ntCanvasInitialize();
  ntAnimInitialize();
  ntCursorInitialize();
  ntFontInitialize();
  ntErrorNamesInitialize();
}
