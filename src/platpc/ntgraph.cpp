// The screen record is built first at start-up and again on each display
// change; the depth is read from it.
#include "ntgraph.h"
#include "exError.h"
#include "exExit.h"
#include "exPrimUtil.h"
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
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

static RegisteredVariable repaintVariable = {"RepaintDuringResizeOrMove",
                                             (uint32_t)(uintptr_t)&repaintDuringResizeOrMove, booleanSetter, 25,
                                             VarBooleanAt, 0};

// Palette displays (4 and 8 bits) are not built: every record describes a
// display that draws with RGB values.
void ntGraphBuildPalette(HDC dc, PaletteRecord *record, const COLORREF *table) {
  HDC context = dc ? dc : GetDC(nullptr);
  record->deviceSize = (uint32_t)GetDeviceCaps(context, SIZEPALETTE);
  record->paletteCapable = (GetDeviceCaps(context, RASTERCAPS) & RC_PALETTE) != 0;
  record->depth = (uint32_t)(GetDeviceCaps(context, PLANES) * GetDeviceCaps(context, BITSPIXEL));
  record->palette = nullptr;
  record->block = nullptr;
  record->entryCount = 1u << (record->depth < 24 ? record->depth : 24);
  if (!dc) ReleaseDC(nullptr, context);
}

void ntGraphFreePalette(PaletteRecord *record) {
  if (record->palette) DeleteObject(record->palette);
  if (record->block) GlobalFree(record->block);
  record->palette = nullptr;
  record->block = nullptr;
}

void ntGraphRebuildScreenPalette() { ntGraphBuildPalette(nullptr, &screenPalette, nullptr); }

void ntGraphScreenDepth() {
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullWindowDrag, 0);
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

oop ntGraphScreenInfo(PaletteRecord *record) {
  static const int32_t fiveFiveFive[6] = {10, 31, 5, 31, 0, 31}, eightBits[6] = {0, 255, 8, 255, 16, 255};
  const int32_t *masks = record->depth == 16 ? fiveFiveFive
                         : record->depth == 24 || record->depth == 32 ? eightBits
                                                                      : nullptr;
  if (!masks) return 0;
  oop data = smallIntegerArray(masks, 6);
  if (!data) return 0;
  oop answer = allocateObject(sysOops[SysOopArrayClass], 0, 8, AllocPointers, nilObject());
  if (!answer) return 0;
  slotsOf(headerOf(answer))[0] = smallIntegerOop(1);
  storeSlot(answer, 1, data);
  return answer;
}

void ntGraphRefreshDisplay() {
  ntGraphRebuildScreenPalette();
  ntGraphScreenDepth();
}

void ntGraphShutdown() {
  ntGcShutdown();
  ntGraphFreePalette(&screenPalette);
}

static uint32_t primRebuildPalette(oop receiver) {
  ntGraphFreePalette(&screenPalette);
  ntGraphRefreshDisplay();
  return receiver;
}

static uint32_t primScreenInfo(oop receiver) {
  oop first = isPointerOop(receiver) && hasPointers(headerOf(receiver)) && slotCount(headerOf(receiver)) > 0
                  ? slotsOf(headerOf(receiver))[0]
                  : 0;
  oop info = first && isPointerOop(first) && !hasPointers(headerOf(first)) ? ntGraphScreenInfo(&screenPalette) : 0;
  return info ? info : primFailCode(primitiveError(PrimErrGeneric), 0);
}

static void shutdownStep(bool) { ntGraphShutdown(); }

void ntGraphInitialize() {
  ntGraphRefreshDisplay();
  exitStepInstall(ExitStepGraphics, shutdownStep);
  registerEngineVariable(&repaintVariable);
  updateColorsSetting = ntIniGetInt(u"UpdateColors", 1);
  gammaCorrectionSetting = ntIniGetInt(u"GammaCorrection", 0);
  ntCallbackEventsInstall();
  tPrimDefine(930, (const void *)primRebuildPalette, 0);
  tPrimDefine(996, (const void *)primScreenInfo, 0);
  // Graphics contexts, Forms, windows and pixmaps, then cursors and fonts.
  ntGcInitialize();
  ntDisplayRegisterPrimitives();
  ntCanvasInitialize();
  ntCursorInitialize();
  ntFontInitialize();
  ntErrorNamesInitialize();
}
