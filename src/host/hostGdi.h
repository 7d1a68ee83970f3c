// Device contexts and the objects drawn with, over the one screen
// framebuffer (hostWindow.h).  A window's context draws in its client area
// (GetDC) or whole frame (GetWindowDC), clipped to the part of it that no
// window above covers; the screen's context (GetDC of null) draws anywhere.
// Only solid fills are drawn so far.  Colours are COLORREF 0x00BBGGRR; the
// framebuffer keeps pixels at its depth (16 bits as 5-5-5), so a colour
// read back is the stored pixel widened again.
#pragma once
#include "hostWindow.h"

typedef void *HGDIOBJ;
struct HostPen;
typedef HostPen *HPEN;
struct HostBitmap;
typedef HostBitmap *HBITMAP;
struct HostPalette;
typedef HostPalette *HPALETTE;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

enum : int {
  WHITE_BRUSH = 0,
  LTGRAY_BRUSH = 1,
  GRAY_BRUSH = 2,
  DKGRAY_BRUSH = 3,
  BLACK_BRUSH = 4,
  NULL_BRUSH = 5,
  WHITE_PEN = 6,
  BLACK_PEN = 7,
  NULL_PEN = 8,
  DEFAULT_PALETTE = 15,
};

// GetDeviceCaps indices.
enum : int {
  HORZRES = 8,
  VERTRES = 10,
  BITSPIXEL = 12,
  PLANES = 14,
  NUMCOLORS = 24,
  RASTERCAPS = 38,
  LOGPIXELSX = 88,
  LOGPIXELSY = 90,
  SIZEPALETTE = 104,
  NUMRESERVED = 106,
};
enum : int { RC_PALETTE = 0x0100 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : BYTE { PC_RESERVED = 1, PC_EXPLICIT = 2, PC_NOCOLLAPSE = 4 };
enum : COLORREF { CLR_INVALID = 0xFFFFFFFF };
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)
enum : UINT { GDI_ERROR = 0xFFFFFFFF };

struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

// A window's context, or the screen's for a null window.  Contexts are
// released with ReleaseDC by the thread that took them.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Screen and context facts: the depth, one plane, no palette above 8 bits
// (so NUMCOLORS is -1 and SIZEPALETTE 0 at 16, 24 and 32 bits).
int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetStockObject(int index);
// Answers the previous object of the kind; HGDI_ERROR for a bad object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Refuses stock objects and objects selected into a context (FALSE).
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
int SetBkMode(HDC dc, int mode);
// Fills the rectangle (right and bottom excluded) with the brush, clipped
// to the context's visible region.  FillRect does not need the brush
// selected; a brush handle below 32 is the system colour index - 1.
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
// A one-pixel frame of the brush's colour.
int FrameRect(HDC dc, const RECT *rect, HBRUSH brush);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
// Drawing is immediate: nothing is batched.
BOOL GdiFlush();

// Memory contexts and bitmaps compatible with the screen.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Palettes exist as objects; with no palette display (depth above 8 bits)
// selecting and realising them changes no pixel: RealizePalette answers 0,
// GetNearestColor the colour as the screen stores it (or, for a
// palette-index colour 0x01000000 | i, entry i of the selected palette).
HPALETTE CreatePalette(const LOGPALETTE *palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC dc);
COLORREF GetNearestColor(HDC dc, COLORREF colour);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries);
BOOL UpdateColors(HDC dc);
