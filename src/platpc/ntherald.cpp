// The splash window and the release identification.  The herald is the
// one engine window that the engine thread owns and serves itself; it
// lives from the image header's reading to the first engine window, the
// first message box or the image's request, whichever comes first.
#include "ntherald.h"
#include "exBanner.h"
#include "exOption.h"
#include "exText.h"
#include "ntconsole.h"
#include "ntprofile.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "hostDesktop.h"
#include "hostMemory.h"
#include "hostResource.h"
#include "hostSound.h"
#include "hostString.h"
#include "hostText.h"
#include "hostUser.h"
#include <cstdio>
#include <cstring>
#include <string>

// Shows a popup holding the banner text and an optional picture, and formats the version codes for
// the console or a message box. ntHeraldShow fills the text and the paths first, because WM_CREATE
// arrives inside CreateWindowExW and there the window procedure plays the sound, loads the picture
// and sizes the window. Painting then relies on the bitmap, palette and text height left in the
// statics, until WM_DESTROY releases the bitmap and palette.
HWND heraldWindow;
WCHAR heraldText[HeraldTextLength];
static HGLOBAL heraldBitmap;
static HPALETTE heraldPalette;
static int heraldTextHeight;

static const WCHAR heraldClassName[] = u"QARNH";

// LF becomes CR LF; the copy stops before a character, or a line end,
// that would leave no room for the terminator.
static void copyBanner(const char *banner) {
  uint32_t n = 0;
  for (const char *c = banner; *c; c++) {
    if (*c == '\n') {
      // At n = 510 a line end is refused, as 512 > 511, though one plain character would still
      // fit, with the terminator at index 511.
      if (n + 2 > HeraldTextLength - 1) break;
      heraldText[n++] = u'\r';
      heraldText[n++] = u'\n';
    } else {
      if (n + 1 > HeraldTextLength - 1) break;
      // Each byte becomes one character; without the cast a signed char 0xE9 would widen to 0xFFE9
      // instead of 0x00E9.
      heraldText[n++] = (unsigned char)*c;
    }
  }
  heraldText[n] = 0;
}

// Ignores case by setting bit 0x20, so "None" matches; both strings must end together, so "no" and
// an empty text do not.
static bool isNone(const WCHAR *text) {
  const char *none = "none";
  int i = 0;
  for (; text[i] && none[i]; i++)
    if ((text[i] | 0x20) != none[i]) return false;
  return !text[i] && !none[i];
}

void ntHeraldShow(const char *banner) {
  copyBanner(banner);
  if (!heraldSoundPath[0]) ntIniGetString(u"LogoSound", u"", heraldSoundPath, HeraldPathLength);
  if (!heraldEnabled) return;
  // The present path is the default for the lookup that overwrites it, hence the copy.
  WCHAR current[HeraldPathLength];
  memcpy(current, heraldBitmapPath, sizeof current);
  ntIniGetString(u"LogoBitmap", current, heraldBitmapPath, HeraldPathLength);
  // "none" drops only the picture here: the window is still made with its text, but later calls
  // return at the test above.
  if (isNone(heraldBitmapPath)) heraldEnabled = false;
  if (heraldWindow) return;
  WNDCLASSEXW c = {};
  c.cbSize = sizeof c;
  c.style = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNCLIENT;
  c.lpfnWndProc = ntHeraldWindowProc;
  c.hInstance = ntInstance;
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_APPSTARTING));
  c.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  c.lpszClassName = heraldClassName;
  RegisterClassExW(&c);
  // Created with no size; WM_CREATE sizes it before this call returns, while heraldWindow is still
  // null, so the procedure works on its own window argument.
  heraldWindow = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW, heraldClassName, applicationName,
                                 WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, ntInstance, nullptr);
}

void ntHeraldDestroy() {
  if (!heraldWindow) return;
  // The window must go before its class, which cannot be unregistered while a window uses it.
  // DestroyWindow works only on the thread that created the window.
  DestroyWindow(heraldWindow);
  UnregisterClassW(heraldClassName, ntInstance);
  heraldWindow = nullptr;
}

void ntHeraldClose() { ntHeraldDestroy(); }

// A sound resource wins over the file. Its bytes stay mapped with the executable, so asynchronous
// play can go on reading them after the return.
static void playSound() {
  const DWORD flags = SND_ASYNC | SND_NODEFAULT | SND_NOWAIT;
  HRSRC sound = FindResourceW(nullptr, MAKEINTRESOURCEW(HeraldSoundResource), MAKEINTRESOURCEW(HeraldSoundResource));
  const void *bytes = sound ? LockResource(LoadResource(nullptr, sound)) : nullptr;
  if (bytes) PlaySoundW((LPCWSTR)bytes, nullptr, SND_MEMORY | flags);
  else if (heraldSoundPath[0]) PlaySoundW(heraldSoundPath, nullptr, SND_FILENAME | flags);
}

// Locks the block: a caller that gets a non-null header must call GlobalUnlock.
static const BITMAPINFOHEADER *bitmapHeader() {
  return heraldBitmap ? static_cast<const BITMAPINFOHEADER *>(GlobalLock(heraldBitmap)) : nullptr;
}

// A negative height marks a bitmap stored top row first.
static LONG bitmapHeight(const BITMAPINFOHEADER *h) { return h->biHeight < 0 ? -h->biHeight : h->biHeight; }

// The window sized to its content and centred on the virtual screen.
static void placeHerald(HWND window) {
  int bw = GetSystemMetrics(SM_CXFIXEDFRAME) + GetSystemMetrics(SM_CXBORDER);
  int bh = GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYBORDER);
  HDC dc = GetDC(window);
  int width, height;
  if (const BITMAPINFOHEADER *h = bitmapHeader()) {
    // The width is fixed at the bitmap's, so the text wraps and only its height is measured: a 400
    // by 300 bitmap with 48 of text needs a 400 by 348 client area.
    RECT text = {0, 0, h->biWidth, 0};
    DrawTextW(dc, heraldText, -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
    heraldTextHeight = text.bottom - text.top;
    width = h->biWidth;
    height = bitmapHeight(h) + heraldTextHeight;
    GlobalUnlock(heraldBitmap);
  } else {
    RECT text = {0, 0, 0, 0};
    DrawTextW(dc, heraldText, -1, &text, DT_CALCRECT | DT_CENTER);
    heraldTextHeight = text.bottom - text.top;
    width = text.right - text.left + 20;
    height = heraldTextHeight + 20;
  }
  ReleaseDC(window, dc);
  width += 2 * bw;
  height += 2 * bh;
  SetWindowPos(window, nullptr, (virtualScreenRect.right - width - bw) / 2, (virtualScreenRect.bottom - height - bw) / 2,
               width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

static void drawBitmap(HDC dc, const BITMAPINFOHEADER *h) {
  const BITMAPINFO *info = reinterpret_cast<const BITMAPINFO *>(h);
  // The bits follow the header and the 4-byte colour entries: 40 + 4 * 256 = 1064 bytes in for 8
  // bits per pixel with biClrUsed 0.
  const uint8_t *bits = reinterpret_cast<const uint8_t *>(h) + h->biSize + 4 * ntHeraldColourCount(h);
  LONG height = bitmapHeight(h);
  HPALETTE old = heraldPalette ? SelectPalette(dc, heraldPalette, FALSE) : nullptr;
  RealizePalette(dc);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, h->biWidth, height);
  // SetDIBits needs a bitmap that is not selected into a device context, so the selection comes
  // after it.
  SetDIBits(dc, bitmap, 0, (UINT)height, bits, info, DIB_RGB_COLORS);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(dc, 0, 0, h->biWidth, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  DeleteObject(bitmap);
  if (old) SelectPalette(dc, old, FALSE);
}

static void paintHerald(HWND window) {
  HDC dc = GetDC(window);
  RECT client;
  GetClientRect(window, &client);
  RECT text = client;
  if (const BITMAPINFOHEADER *h = bitmapHeader()) {
    drawBitmap(dc, h);
    GlobalUnlock(heraldBitmap);
    text.top = client.bottom - heraldTextHeight;
  } else {
    // Centres the text vertically: a client height of 80 and text of 60 give 80 - 140 / 2 = 10.
    text.top = client.bottom - (client.bottom - client.top + heraldTextHeight) / 2;
  }
  DrawTextW(dc, heraldText, -1, &text, DT_WORDBREAK | DT_CENTER);
  ReleaseDC(window, dc);
}

LRESULT ntHeraldWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_CREATE:
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_APPSTARTING)));
    playSound();
    if (heraldEnabled) {
      heraldBitmap = ntHeraldLoadBitmapResource(&heraldPalette);
      if (!heraldBitmap && heraldBitmapPath[0]) heraldBitmap = ntHeraldLoadBitmapFile(&heraldPalette);
    }
    // Comes after the loading, which decides the layout and may add the missing-file line to the
    // text measured here.
    placeHerald(window);
    return 0;
  case WM_PAINT:
  case WM_ERASEBKGND:
    // The default handling validates the window and fills in the background, so it must precede
    // the drawing or it would erase it.
    DefWindowProcW(window, message, wParam, lParam);
    paintHerald(window);
    return 1;
  case WM_ACTIVATE: return 0;
  case WM_DESTROY:
    heraldWindow = nullptr;
    if (heraldBitmap) GlobalFree(heraldBitmap);
    // This may be the stock default palette, which DeleteObject leaves alone.
    if (heraldPalette) DeleteObject(heraldPalette);
    heraldBitmap = nullptr;
    heraldPalette = nullptr;
    return 0;
  default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The last VM and From values pack two numbers: the high bits hold the minor release less one, the
// low four the flags, so 0x23 prints as minor 3, flags 3.
void buildReleaseIdentification(char *buffer, uint32_t size, const char *banner, int vmVersion,
                                int vmPlatform, int vmRelease, int vmMinorAndFlags,
                                const uint8_t imageVersion[4], const uint8_t fromVersion[4]) {
  TextBuilder b;
  textBegin(&b, buffer, size);
  textAppend(&b,
             "%s\n%s\nRelease Identification:\n"
             "\tVM   version: %d platform: %d release: %d.%d flags: %d\n"
             "\tVI   version: %d minor: %d release: %d variant: %d\n"
             "\tFrom version: %d platform: %d release: %d.%d flags: %d",
             banner, engineNotice, vmVersion, vmPlatform, vmRelease, (vmMinorAndFlags >> 4) + 1,
             vmMinorAndFlags & 15, imageVersion[0], imageVersion[1], imageVersion[2], imageVersion[3],
             fromVersion[0], fromVersion[1], fromVersion[2], (fromVersion[3] >> 4) + 1, fromVersion[3] & 15);
}

void ntShowReleaseIdentification(const char *banner, int vmVersion, int vmPlatform, int vmRelease,
                                 int vmMinorAndFlags, const uint8_t imageVersion[4],
                                 const uint8_t fromVersion[4]) {
  char text[1024];
  buildReleaseIdentification(text, sizeof text, banner, vmVersion, vmPlatform, vmRelease, vmMinorAndFlags,
                             imageVersion, fromVersion);
  if (consoleMode) {
    printf("%s\n", text);
    return;
  }
  std::u16string wide = utf8ToWide(text);
  MessageBoxW(nullptr, wide.c_str(), u"Release identification codes", MB_OK);
}
