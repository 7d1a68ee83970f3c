// Device contexts and the objects drawn with, over the one screen
// framebuffer (hostWindow.h).  A window's context draws in its client area
// (GetDC) or whole frame (GetWindowDC), clipped to the part of it that no
// window above covers; the screen's context (GetDC of null) draws anywhere.
// Memory contexts draw into bitmaps; all drawing goes through the raster
// declared below.  Colours are COLORREF 0x00BBGGRR; the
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
// Palette colours: entry i of the context's palette, and the entry nearest
// to an RGB colour.
#define PALETTEINDEX(i) ((COLORREF)(0x01000000 | (DWORD)(WORD)(i)))
#define PALETTERGB(r, g, b) ((COLORREF)(0x02000000 | RGB(r, g, b)))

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
// Screen and context facts: the depth, one plane.  Only the 8-bit screen
// is a palette device (RC_PALETTE, SIZEPALETTE 256, NUMCOLORS 20,
// NUMRESERVED 20); at 4 and 2 bits NUMCOLORS is 16 (the fixed colours),
// at 1 bit 2, above 8 bits -1, and SIZEPALETTE 0 but at 8 bits.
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

// Palettes (hostPalette.cpp).  On the 8-bit screen the pixels are indices
// of the system palette, whose 20 static colours (0-9, 246-255) are those
// of the stock palette; RealizePalette maps the context's palette into it
// (in the foreground when not forced into the background and the
// context's window is the active one or the context has no window),
// answers the system entries it changed and, when there are any, notifies
// every top-level window with WM_PALETTECHANGED (wParam the context's
// window).  An RGB colour drawn there is the nearest static colour; a
// palette colour the system entry its palette entry maps to.  On other
// screens realising changes nothing and answers 0, and a palette colour is
// its entry's colour (an explicit entry: the screen's colour of that
// index).  GetNearestColor answers the colour a context would draw.
HPALETTE CreatePalette(const LOGPALETTE *palette);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC dc);
COLORREF GetNearestColor(HDC dc, COLORREF colour);
// The palette's entry nearest to the colour (the lowest on a tie);
// CLR_INVALID for a bad palette.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries);
// The system palette's entries from start (flags 0); with null entries
// its size.  0 but on the 8-bit screen.
UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY *entries);
// Remaps the pixels of the context's window from the old mapping of its
// palette to the new: a pixel of the system index that entry k had before
// the last realisation takes the index entry k has now.
BOOL UpdateColors(HDC dc);

// The raster: bitmaps of 1, 4, 8, 16 (5-5-5), 24 and 32 bits, device
// context state, regions and clipping, blits by ROP3 code, lines and
// curves, device-independent bitmaps.  Rules of hostRaster.h (pixels),
// hostBlit.cpp, hostShape.cpp (which pixels a shape covers) and
// hostDib.cpp.  Every call that takes a handle fails with
// ERROR_INVALID_HANDLE for a stale or forged one and draws nothing.
struct HostRegion;
typedef HostRegion *HRGN;
struct SIZE {
  LONG cx, cy;
};

enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5 };
enum : int {
  R2_BLACK = 1, R2_NOTMERGEPEN, R2_MASKNOTPEN, R2_NOTCOPYPEN, R2_MASKPENNOT, R2_NOT, R2_XORPEN, R2_NOTMASKPEN,
  R2_MASKPEN, R2_NOTXORPEN, R2_NOP, R2_MERGENOTPEN, R2_COPYPEN, R2_MERGEPENNOT, R2_MERGEPEN, R2_WHITE
};
// ROP3 codes: bits 16-23 are the index byte that decides (bit
// pattern << 2 | source << 1 | destination of it is the result); the low
// word is not looked at.
enum : DWORD {
  SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
  SRCERASE = 0x00440328, NOTSRCCOPY = 0x00330008, NOTSRCERASE = 0x001100A6, MERGECOPY = 0x00C000CA,
  MERGEPAINT = 0x00BB0226, PATCOPY = 0x00F00021, PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049,
  DSTINVERT = 0x00550009, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062
};
enum : int { ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int { MM_TEXT = 1, MM_ANISOTROPIC = 8 };
enum : UINT { TA_LEFT = 0, TA_TOP = 0, TA_BASELINE = 24 };
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
enum : int { HORZSIZE = 4, VERTSIZE = 6 };
enum : int { ALTERNATE = 1, WINDING = 2 };

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
enum : DWORD { BI_RGB = 0 };
enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };

// Device-dependent bitmaps: planes x bits per pixel of 1, 4, 8, 16, 24 or
// 32; rows of the initial bits (may be null: all 0) are word-aligned
// (bmWidthBytes even, ((width x bits + 15) / 16) x 2).  One bit per pixel
// is black 0 and white 1; 4 and 8 bits index tables of the stock
// palette's colours: at 4 bits its first 8 and last 8, at 8 bits its first
// 10 at 0-9 and last 10 at 246-255 with black between (white is all ones).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits);
HBITMAP CreateBitmapIndirect(const BITMAP *bitmap);
// A BITMAP for a bitmap (bmBits null), LOGPALETTE-less entry count (a
// WORD) for a palette, a LOGFONTW for a font (hostText.h); answers the
// bytes written, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// Copies up to size bytes of the bitmap's word-aligned rows.
LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits);

// Context state; each setter answers the previous value (0 or CLR_INVALID
// on a bad context).
int SetROP2(HDC dc, int mode);
int GetROP2(HDC dc);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT *previous);
int SetStretchBltMode(HDC dc, int mode);
// MM_TEXT: device = logical - window origin + viewport origin.
// MM_ANISOTROPIC: device = (logical - window origin) x viewport extent /
// window extent + viewport origin (truncated towards zero).  The extents
// can be set in any mode (SetWindowExtEx succeeds) and act only in
// MM_ANISOTROPIC; an extent of 0 fails.
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE *previous);
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE *previous);
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL LPtoDP(HDC dc, POINT *points, int count);

// Regions: lists of rectangles that do not overlap.  SelectObject of a
// region is SelectClipRgn.  The clip region is kept in device coordinates
// and further limited by a window context's visible region.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT *rect);
int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
int GetRgnBox(HRGN region, RECT *box);
BOOL PtInRegion(HRGN region, int x, int y);
// A copy of the region (device coordinates) as the new clip; null removes
// the clip.
int SelectClipRgn(HDC dc, HRGN region);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
// The bounds (logical coordinates) of what the context may draw on.
int GetClipBox(HDC dc, RECT *box);

// Blits (hostBlit.cpp).  Source pixels become destination pixels as
// hostRaster.h says; a null source context is allowed for codes that do
// not use the source, the null brush makes codes that use the pattern
// draw nothing.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop);

// Shapes (hostShape.cpp), drawn with the pen under the ROP2 mode and filled
// with the brush.
BOOL MoveToEx(HDC dc, int x, int y, POINT *previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT *points, int count);
BOOL Polygon(HDC dc, const POINT *points, int count);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL Arc(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
BOOL Pie(HDC dc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);

// Device-independent bitmaps (hostDib.cpp).
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO *info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void *bits, const BITMAPINFO *info, UINT usage);
int StretchDIBits(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh, const void *bits,
                  const BITMAPINFO *info, UINT usage, DWORD rop);
