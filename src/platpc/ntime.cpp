// The input-method entry points.  Each request fills the static request
// block; the windows thread copies it into the global block it hands to
// SendIMEMessageExW, since the conversion window belongs to that thread.
#include "ntime.h"
#include "exExit.h"
#include "hostLibrary.h"
#include "hostMemory.h"
#include "ntwinclass.h"
#include "prLinkRegistry.h"

enum : uint32_t {
  ImeSetConversionWindow = 8,
  ImeSetConversionFontEx = 25,
  McwDefault = 0,
  McwWindow = 2,
  McwRect = 1,
  ImeSharedBlockBytes = 32,
};

// Function, wParam, count, source, destination, lParam1-3 and the shared
// block's handle.
struct ImeRequestBlock {
  uint32_t words[9];
};
static ImeRequestBlock imeRequest;

static FARPROC sendImeMessage;
static HMODULE user32;
static uint32_t areaTopLeft, areaBottomRight;
static uint32_t imeFont;
static HWND spotWindow;

static uint32_t pack(uint32_t x, uint32_t y) { return (y & 0xFFFF) << 16 | (x & 0xFFFF); }

// Sends the block filled with function, wParam and lParam1-3; answers
// whether the input method answered non-zero.
static bool request(HWND window, uint32_t function, uint32_t wParam, uint32_t lParam1, uint32_t lParam2,
                    uint32_t lParam3) {
  uint32_t *w = imeRequest.words;
  if (!w[8]) w[8] = (uint32_t)(uintptr_t)GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, ImeSharedBlockBytes);
  if (!w[8]) return false;
  w[0] = function;
  w[1] = wParam;
  w[5] = lParam1;
  w[6] = lParam2;
  w[7] = lParam3;
  return ntSendMessage(window, MsgInputMethod, (WPARAM)sendImeMessage, (LPARAM)w) != 0;
}

uint32_t imeSetSpot(uint32_t window, uint32_t x, uint32_t y) {
  if (!sendImeMessage) return 0;
  spotWindow = (HWND)(uintptr_t)window;
  bool area = areaTopLeft != areaBottomRight;
  return request(spotWindow, ImeSetConversionWindow, area ? McwWindow + McwRect : McwWindow, pack(x, y),
                 area ? areaTopLeft : 0, area ? areaBottomRight : 0);
}

uint32_t imeSetRoot() {
  if (!sendImeMessage) return 0;
  bool done = spotWindow && request(spotWindow, ImeSetConversionWindow, McwDefault, 0, 0, 0) &&
              request(spotWindow, ImeSetConversionFontEx, 0, 0, 0, 0);
  areaTopLeft = areaBottomRight = 0;
  return done;
}

uint32_t imeSetArea(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  areaTopLeft = pack(left, top);
  areaBottomRight = pack(right, bottom);
  return 0;
}

uint32_t imeSetFont(uint32_t font) {
  imeFont = font;
  return imeFont;
}

static void exitStep(bool) { ntImeFinalize(); }

void ntImeInitialize() {
  ntImeFinalize();
  user32 = LoadLibraryW(u"user32");
  sendImeMessage = user32 ? GetProcAddress(user32, "SendIMEMessageExW") : nullptr;
  linkRegistryAdd("imeSetSpot", (void *)imeSetSpot);
  linkRegistryAdd("imeSetRoot", (void *)imeSetRoot);
  linkRegistryAdd("imeSetArea", (void *)imeSetArea);
  linkRegistryAdd("imeSetFont", (void *)imeSetFont);
  // The exit step is taken only when there is a library to free.
  if (user32) exitStepInstall(ExitStepInputMethod, exitStep);
}

void ntImeInstall() { ntImeInitialize(); }

void ntImeFinalize() {
  if (user32) FreeLibrary(user32);
  user32 = nullptr;
  sendImeMessage = nullptr;
}
