// The raster's combination rules and conversions: every ROP3 code and ROP2
// mode against the truth-table definition evaluated bit by bit, one-bit
// and colour sources meeting, handles that are stale or forged, and the
// live-object counts.
#include <gtest/gtest.h>
#include <png.h>
#include <cstdio>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hostError.h"
#include "hostRasterTest.h"
#include "hostPopup.h"
#include "hostWindowTest.h"
#include "tqtest.h"

namespace {

// Bit i of code is the result for (pattern, source, destination) = the
// bits of i, taken from the most significant; evaluated per bit.
uint32_t ropByDefinition(uint8_t code, uint32_t p, uint32_t s, uint32_t d, int bits) {
  uint32_t r = 0;
  for (int b = 0; b < bits; b++) {
    int index = ((p >> b) & 1) << 2 | ((s >> b) & 1) << 1 | ((d >> b) & 1);
    r |= (uint32_t)((code >> index) & 1) << b;
  }
  return r;
}

struct Depth {
  int bits;
  COLORREF brush;
  uint32_t brushPixel;  // the brush's pixel at this depth
};

// Raw rows of random pixels, packed as the bitmap keeps them.
std::vector<uint8_t> randomRows(std::mt19937 &random, int width, int height, int bits, std::vector<uint32_t> *pixels) {
  int rowBytes = (width * bits + 15) / 16 * 2;
  std::vector<uint8_t> rows((size_t)rowBytes * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint32_t p = random() & (bits == 32 ? 0xFFFFFF : (1u << bits) - 1);
      pixels->push_back(p);
      uint8_t *row = &rows[(size_t)y * rowBytes];
      if (bits == 1)
        row[x / 8] |= (uint8_t)(p << (7 - x % 8));
      else if (bits == 8)
        row[x] = (uint8_t)p;
      else
        for (int i = 0; i < 4; i++) row[4 * x + i] = (uint8_t)(p >> (8 * i));
    }
  return rows;
}

TEST(HostRaster, everyRop3CodeCombinesLikeItsTruthTable) {
  const int width = 16, height = 4;
  // 8 bits: the brush's colour is stock palette entry 13 (pure red), at
  // 246 + 3 of the 8-bit table.
  const Depth depths[] = {{32, 0x3C5A96, 0x965A3C}, {8, 0x0000FF, 249}, {1, 0xFFFFFF, 1}, {1, 0x000000, 0}};
  std::mt19937 random(17);
  for (const Depth &depth : depths) {
    HDC sourceDc = CreateCompatibleDC(nullptr), destDc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(depth.brush);
    HGDIOBJ oldBrush = SelectObject(destDc, brush);
    for (int code = 0; code < 256; code++) {
      std::vector<uint32_t> s, d;
      std::vector<uint8_t> sourceRows = randomRows(random, width, height, depth.bits, &s);
      std::vector<uint8_t> destRows = randomRows(random, width, height, depth.bits, &d);
      HBITMAP source = CreateBitmap(width, height, 1, depth.bits, sourceRows.data());
      HBITMAP dest = CreateBitmap(width, height, 1, depth.bits, destRows.data());
      HGDIOBJ oldSource = SelectObject(sourceDc, source), oldDest = SelectObject(destDc, dest);
      ASSERT_TRUE(BitBlt(destDc, 0, 0, width, height, sourceDc, 0, 0, (DWORD)code << 16));
      for (int i = 0; i < width * height; i++) {
        uint32_t expected =
            ropByDefinition((uint8_t)code, depth.brushPixel, s[i], d[i], depth.bits == 32 ? 24 : depth.bits);
        ASSERT_EQ(hostBitmapRawPixel(dest, i % width, i / width), expected)
            << "depth " << depth.bits << " code " << code << " pixel " << i;
      }
      SelectObject(sourceDc, oldSource);
      SelectObject(destDc, oldDest);
      DeleteObject(source);
      DeleteObject(dest);
    }
    SelectObject(destDc, oldBrush);
    DeleteObject(brush);
    DeleteDC(sourceDc);
    DeleteDC(destDc);
  }
}

struct PictureCase {
  const char *name, *kind;
  std::vector<POINT> points;
  std::vector<std::string> rows;
};

const PictureCase pictureCases[] = {
#include "raster_pictures.inc"
};

// A 32-bit memory context on a bitmap of the size, filled white.
struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  Canvas(int width, int height, int bits = 32) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(width, height, 1, bits, nullptr);
    old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

TEST(HostRaster, shapesCoverThePixelsOfTheGeneratedPictures) {
  for (const PictureCase &c : pictureCases) {
    Canvas canvas(24, 16);
    std::string kind = c.kind;
    HPEN pen = kind == "dot" ? CreatePen(PS_DOT, 1, 0) : kind == "dash" ? CreatePen(PS_DASH, 1, 0) : nullptr;
    HGDIOBJ oldPen =
        SelectObject(canvas.dc, pen ? (HGDIOBJ)pen : GetStockObject(kind == "polygon" ? NULL_PEN : BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
    SetBkMode(canvas.dc, TRANSPARENT);
    if (kind == "polygon")
      ASSERT_TRUE(Polygon(canvas.dc, c.points.data(), (int)c.points.size()));
    else if (kind == "rect")
      ASSERT_TRUE(PatBlt(canvas.dc, c.points[0].x, c.points[0].y, c.points[1].x, c.points[1].y, PATCOPY));
    else
      ASSERT_TRUE(Polyline(canvas.dc, c.points.data(), (int)c.points.size()));
    for (int y = 0; y < 16; y++) {
      std::string row;
      for (int x = 0; x < 24; x++) row += hostBitmapPixel(canvas.bitmap, x, y) == 0 ? '#' : '.';
      EXPECT_EQ(row, c.rows[y]) << c.name << " row " << y;
    }
    SelectObject(canvas.dc, oldPen);
    SelectObject(canvas.dc, oldBrush);
    if (pen) DeleteObject(pen);
  }
}

// Mode m - 1 holds the result for pen << 1 | destination in that bit.
TEST(HostRaster, everyRop2ModeCombinesPenAndDestination) {
  std::mt19937 random(5);
  const struct {
    int bits;
    COLORREF pen;
    uint32_t penPixel;
  } depths[] = {{32, 0x1E8C5A, 0x5A8C1E}, {1, 0xFFFFFF, 1}, {1, 0, 0}};
  for (const auto &depth : depths)
    for (int mode = R2_BLACK; mode <= R2_WHITE; mode++) {
      std::vector<uint32_t> d;
      std::vector<uint8_t> rows = randomRows(random, 16, 1, depth.bits, &d);
      HDC dc = CreateCompatibleDC(nullptr);
      HBITMAP bitmap = CreateBitmap(16, 1, 1, depth.bits, rows.data());
      HGDIOBJ old = SelectObject(dc, bitmap);
      HPEN pen = CreatePen(PS_SOLID, 1, depth.pen);
      HGDIOBJ oldPen = SelectObject(dc, pen);
      EXPECT_EQ(SetROP2(dc, mode), R2_COPYPEN);
      POINT line[] = {{0, 0}, {16, 0}};
      ASSERT_TRUE(Polyline(dc, line, 2));
      int bits = depth.bits == 32 ? 24 : 1;
      for (int x = 0; x < 16; x++) {
        uint32_t expected = 0;
        for (int b = 0; b < bits; b++) {
          int index = (int)((depth.penPixel >> b) & 1) << 1 | (int)((d[x] >> b) & 1);
          expected |= (uint32_t)(((mode - 1) >> index) & 1) << b;
        }
        EXPECT_EQ(hostBitmapRawPixel(bitmap, x, 0), expected) << "mode " << mode << " x " << x;
      }
      SelectObject(dc, oldPen);
      SelectObject(dc, old);
      DeleteObject(pen);
      DeleteObject(bitmap);
      DeleteDC(dc);
    }
}

// One-bit into colour: 0 the text colour, 1 the background; colour into
// one bit: the source context's background colour gives 1.
TEST(HostRaster, oneBitAndColourSourcesConvert) {
  const struct {
    int sourceBits, destBits;
    uint32_t source;
    COLORREF text, background;
    uint32_t expected;
  } cases[] = {
      {1, 32, 0, 0x0000FF, 0x00FF00, 0xFF0000},
      {1, 32, 1, 0x0000FF, 0x00FF00, 0x00FF00},
      {1, 16, 0, 0xFFFFFF, 0, 0x7FFF},
      {1, 24, 1, 0, 0x123456, 0x563412},
      {32, 1, 0x563412, 0, 0x123456, 1},
      {32, 1, 0x563413, 0, 0x123456, 0},
      {16, 32, 0x7C00, 0, 0, 0xFF0000},
      {32, 16, 0x0F1F2F, 0, 0, 0x0465},
      {32, 8, 0xFF0000, 0, 0, 249},
      {8, 32, 255, 0, 0, 0xFFFFFF},
      {8, 32, 200, 0, 0, 0},
      {8, 32, 9, 0, 0, 0xA6CAF0},
  };
  for (const auto &c : cases) {
    HDC sourceDc = CreateCompatibleDC(nullptr), destDc = CreateCompatibleDC(nullptr);
    uint8_t bytes[4] = {(uint8_t)c.source, (uint8_t)(c.source >> 8), (uint8_t)(c.source >> 16), 0};
    if (c.sourceBits == 1) bytes[0] = (uint8_t)(c.source << 7);
    HBITMAP source = CreateBitmap(1, 1, 1, c.sourceBits, bytes), dest = CreateBitmap(1, 1, 1, c.destBits, nullptr);
    HGDIOBJ oldSource = SelectObject(sourceDc, source), oldDest = SelectObject(destDc, dest);
    for (HDC dc : {sourceDc, destDc}) SetTextColor(dc, c.text), SetBkColor(dc, c.background);
    ASSERT_TRUE(BitBlt(destDc, 0, 0, 1, 1, sourceDc, 0, 0, SRCCOPY));
    EXPECT_EQ(hostBitmapRawPixel(dest, 0, 0), c.expected) << c.sourceBits << " to " << c.destBits << " of " << c.source;
    SelectObject(sourceDc, oldSource);
    SelectObject(destDc, oldDest);
    DeleteObject(source);
    DeleteObject(dest);
    DeleteDC(sourceDc);
    DeleteDC(destDc);
  }
}

TEST(HostRaster, staleAndForgedHandlesFailAndDrawNothing) {
  int bitmaps = hostGdiCount(hostBitmaps), contexts = hostGdiCount(hostContexts);
  Canvas canvas(4, 4);
  HDC other = CreateCompatibleDC(nullptr);
  HBITMAP gone = CreateBitmap(4, 4, 1, 32, nullptr);
  ASSERT_TRUE(DeleteObject(gone));
  HDC goneDc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(goneDc));
  HGDIOBJ forged = (HGDIOBJ)(uintptr_t)0x06FFFFF0;
  SetLastError(0);
  EXPECT_EQ(SelectObject(canvas.dc, gone), HGDI_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(SelectObject(canvas.dc, forged), HGDI_ERROR);
  SetLastError(0);
  EXPECT_FALSE(PatBlt(goneDc, 0, 0, 4, 4, BLACKNESS));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(BitBlt(canvas.dc, 0, 0, 4, 4, (HDC)forged, 0, 0, SRCCOPY));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(hostBitmapPixel(canvas.bitmap, 0, 0), 0xFFFFFFu);
  EXPECT_FALSE(DeleteObject(gone));
  EXPECT_EQ(GetObjectW(gone, 0, nullptr), 0);
  // Handles do not run out, and the stale one stays dead while its slot
  // comes back under new generations.
  for (int i = 0; i < 200000; i++) {
    HBRUSH brush = CreateSolidBrush(0x123456);
    ASSERT_NE(brush, nullptr) << i;
    ASSERT_NE((HGDIOBJ)brush, (HGDIOBJ)gone);
    ASSERT_TRUE(DeleteObject(brush));
  }
  EXPECT_EQ(GetObjectW(gone, 0, nullptr), 0);
  // A bitmap lives in one context at a time and is not deleted while in one.
  EXPECT_EQ(SelectObject(other, canvas.bitmap), HGDI_ERROR);
  EXPECT_FALSE(DeleteObject(canvas.bitmap));
  // A new memory context holds the 1x1 one-bit bitmap.
  BITMAP info = {};
  HGDIOBJ first = SelectObject(other, CreateBitmap(2, 2, 1, 1, nullptr));
  ASSERT_EQ(GetObjectW(first, sizeof info, &info), (int)sizeof info);
  EXPECT_EQ(info.bmWidth, 1);
  EXPECT_EQ(info.bmBitsPixel, 1);
  DeleteObject(SelectObject(other, first));
  DeleteDC(other);
  EXPECT_EQ(hostGdiCount(hostContexts), contexts + 1);
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps + 1);
}

// Every depth back as it was set, bottom-up and top-down.
TEST(HostRaster, deviceIndependentBitsRoundTripAtEveryDepth) {
  const int width = 5, height = 3;
  std::mt19937 random(3);
  int bitmaps = hostGdiCount(hostBitmaps);
  for (int bits : {1, 2, 4, 8, 16, 24, 32})
    for (int sign : {1, -1})
      for (UINT usage : {DIB_RGB_COLORS, DIB_PAL_COLORS}) {
        if (bits > 8 && usage == DIB_PAL_COLORS) continue;
        std::vector<uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * 4);
        BITMAPINFO *info = (BITMAPINFO *)header.data();
        info->bmiHeader = {sizeof(BITMAPINFOHEADER), width, sign * height, 1, (WORD)bits, BI_RGB, 0, 0, 0, 0, 0};
        // The table GetDIBits answers: black and white at 1 bit, else the
        // stock palette's 20 colours (index i of the palette as such).
        PALETTEENTRY stock[20];
        ASSERT_EQ(GetPaletteEntries((HPALETTE)GetStockObject(DEFAULT_PALETTE), 0, 20, stock), 20u);
        for (int i = 0; i < (bits <= 8 ? 1 << bits : 0); i++) {
          PALETTEENTRY e = bits == 1 ? PALETTEENTRY{(BYTE)(255 * i), (BYTE)(255 * i), (BYTE)(255 * i), 0}
                           : i < 20  ? stock[i]
                                     : PALETTEENTRY{0, 0, 0, 0};
          if (usage == DIB_PAL_COLORS)
            ((WORD *)info->bmiColors)[i] = (WORD)i;
          else
            info->bmiColors[i] = {e.peBlue, e.peGreen, e.peRed, 0};
        }
        size_t rowBytes = (size_t)((width * bits + 31) / 32 * 4);
        std::vector<uint8_t> in(rowBytes * height), out(rowBytes * height, 0xAA);
        for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)random();
        // Pixels that come back: 8-bit indices of the 20 colours, 16 bits
        // with bit 15 clear, 32 bits with the top byte clear, padding zero.
        for (int y = 0; y < height; y++) {
          uint8_t *row = &in[y * rowBytes];
          for (int x = 0; x < width; x++) {
            if (bits == 8) row[x] = (uint8_t)(row[x] % 20);
            if (bits == 16) row[2 * x + 1] &= 0x7F;
            if (bits == 32) row[4 * x + 3] = 0;
          }
          size_t used = (size_t)(width * bits + 7) / 8;
          for (size_t i = used; i < rowBytes; i++) row[i] = 0;
          if ((width * bits) % 8) row[used - 1] &= (uint8_t)(0xFF << (8 - (width * bits) % 8));
        }
        HDC dc = GetDC(nullptr);
        HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        ASSERT_EQ(SetDIBits(dc, bitmap, 0, height, in.data(), info, usage), height) << bits;
        ASSERT_EQ(GetDIBits(dc, bitmap, 0, height, out.data(), info, usage), height) << bits;
        for (size_t i = 0; i < in.size(); i++)
          ASSERT_EQ(out[i], in[i]) << "bits " << bits << " sign " << sign << " usage " << usage << " byte " << i;
        DeleteObject(bitmap);
        ReleaseDC(nullptr, dc);
      }
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps);
}

// A bottom-up DIB's first row is the bitmap's bottom row.
TEST(HostRaster, deviceIndependentRowsFollowTheHeightsSign) {
  uint8_t rows[2][4] = {{0, 0, 255, 0}, {255, 0, 0, 0}};  // red, then blue
  for (int sign : {1, -1}) {
    BITMAPINFO info = {{sizeof(BITMAPINFOHEADER), 1, 2 * sign, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {}};
    HDC dc = GetDC(nullptr);
    HBITMAP bitmap = CreateBitmap(1, 2, 1, 32, nullptr);
    ASSERT_EQ(SetDIBits(dc, bitmap, 0, 2, rows, &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(hostBitmapPixel(bitmap, 0, 0), sign > 0 ? 0xFF0000u : 0x0000FFu);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, dc);
  }
}

// The black pixels of a 40 x 40 picture, every one of them in its lower
// right quarter.
int blackInLowerRightQuarter(HBITMAP bitmap) {
  int black = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++)
      if (hostBitmapPixel(bitmap, x, y) == 0) {
        EXPECT_TRUE(x >= 20 && y >= 20) << x << "," << y;
        black++;
      }
  return black;
}

// Curves by their properties: inside the box, the right column and bottom
// row empty, symmetric about the box's centre; the arc from six to three
// o'clock counter-clockwise keeps the lower right quarter.
TEST(HostRaster, curvesStayInTheirBoxAndAreSymmetric) {
  const RECT boxes[] = {{2, 3, 30, 19}, {5, 5, 10, 25}, {0, 0, 32, 32}, {7, 9, 8, 10}};
  for (const RECT &b : boxes)
    for (int shape = 0; shape < 2; shape++) {
      Canvas canvas(40, 40);
      HGDIOBJ oldBrush = SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
      if (shape == 0)
        Ellipse(canvas.dc, b.left, b.top, b.right, b.bottom);
      else
        Pie(canvas.dc, b.left, b.top, b.right, b.bottom, 0, 0, 0, 0);
      int drawn = 0;
      for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
          bool on = hostBitmapPixel(canvas.bitmap, x, y) == 0;
          drawn += on;
          bool inBox = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
          EXPECT_TRUE(!on || inBox) << x << "," << y;
          int mx = b.left + b.right - 1 - x, my = b.top + b.bottom - 1 - y;
          if (on) {
            EXPECT_EQ(hostBitmapPixel(canvas.bitmap, mx, y), 0u) << "mirror of " << x << "," << y;
            EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, my), 0u) << "mirror of " << x << "," << y;
          }
        }
      EXPECT_GT(drawn, 0);
      SelectObject(canvas.dc, oldBrush);
    }
  Canvas canvas(40, 40);
  ASSERT_TRUE(Arc(canvas.dc, 0, 0, 40, 40, 20, 40, 40, 20));
  EXPECT_GT(blackInLowerRightQuarter(canvas.bitmap), 20);
  // The pie of that quarter, without outline, fills it to the centre.
  Canvas pie(40, 40);
  SelectObject(pie.dc, GetStockObject(BLACK_BRUSH));
  SelectObject(pie.dc, GetStockObject(NULL_PEN));
  ASSERT_TRUE(Pie(pie.dc, 0, 0, 40, 40, 20, 40, 40, 20));
  EXPECT_EQ(hostBitmapPixel(pie.bitmap, 20, 20), 0u);
  EXPECT_EQ(hostBitmapPixel(pie.bitmap, 30, 30), 0u);
  EXPECT_EQ(blackInLowerRightQuarter(pie.bitmap), 316);  // pixel centres in the quarter disc, counted in Python
  SelectObject(pie.dc, GetStockObject(WHITE_BRUSH));
  SelectObject(pie.dc, GetStockObject(BLACK_PEN));
}

struct BlitCase {
  const char *name;
  std::vector<std::string> rows;
};

const BlitCase blitCases[] = {
#include "raster_blits.inc"
};

char pictureChar(COLORREF c) { return c == 0xFFFFFF ? '.' : c == 0x0000FF ? 'r' : c == 0xFF0000 ? 'b' : '?'; }

// A memory context on a new bitmap of the size and depth.
HDC contextOn(HBITMAP bitmap, HGDIOBJ *old) {
  HDC dc = CreateCompatibleDC(nullptr);
  *old = SelectObject(dc, bitmap);
  return dc;
}

void dropContext(HDC dc, HGDIOBJ old) {
  DeleteObject(SelectObject(dc, old));
  DeleteDC(dc);
}

// The tile is replicated over a bitmap a tile larger than the shape's box
// by copies of what is already filled, the drawn mask cuts it out, and it
// is combined into the picture (AND the mask, OR the cut-out tile).
void drawTiled(const Canvas &canvas, int phaseX) {
  const char *tile[] = {"rbbrb", "brrbr", "rrbbb"};
  HGDIOBJ oldTile, oldTemp, oldMask;
  HDC tileDc = contextOn(CreateBitmap(5, 3, 1, 32, nullptr), &oldTile);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) SetPixel(tileDc, x, y, tile[y][x] == 'r' ? 0x0000FF : 0xFF0000);
  int width = 24 + 5, height = 16 + 3;
  HDC temp = contextOn(CreateCompatibleBitmap(canvas.dc, width, height), &oldTemp);
  BitBlt(temp, 0, 0, 5, 3, tileDc, 0, 0, SRCCOPY);
  for (int filled = 5; filled < width; filled *= 2) BitBlt(temp, filled, 0, filled, 3, temp, 0, 0, SRCCOPY);
  for (int filled = 3; filled < height; filled *= 2) BitBlt(temp, 0, filled, width, filled, temp, 0, 0, SRCCOPY);
  HDC mask = contextOn(CreateBitmap(24, 16, 1, 1, nullptr), &oldMask);
  PatBlt(mask, 0, 0, 24, 16, WHITENESS);
  HGDIOBJ oldBrush = SelectObject(mask, GetStockObject(BLACK_BRUSH)), oldPen = SelectObject(mask, GetStockObject(NULL_PEN));
  POINT triangle[] = {{2, 2}, {20, 5}, {8, 14}};
  Polygon(mask, triangle, 3);
  SelectObject(mask, oldBrush);
  SelectObject(mask, oldPen);
  int px = ((0 - (5 - (-phaseX % 5)) + 5) % 5);
  BitBlt(temp, px, 0, 24, 16, mask, 0, 0, 0x220326);
  BitBlt(canvas.dc, 0, 0, 24, 16, mask, 0, 0, SRCAND);
  BitBlt(canvas.dc, 0, 0, 24, 16, temp, px, 0, SRCPAINT);
  dropContext(mask, oldMask);
  dropContext(temp, oldTemp);
  dropContext(tileDc, oldTile);
}

TEST(HostRaster, blitsMatchTheGeneratedPictures) {
  int bitmaps = hostGdiCount(hostBitmaps), contexts = hostGdiCount(hostContexts);
  for (const BlitCase &c : blitCases) {
    std::string name = c.name;
    Canvas canvas(24, 16);
    if (name == "tiled triangle") {
      drawTiled(canvas, -3);
    } else {
      uint8_t bits[] = {0xA0, 0, 0x60, 0};  // rows 101 and 011, word-aligned
      HGDIOBJ old;
      HDC source = contextOn(CreateBitmap(3, 2, 1, 1, bits), &old);
      SetTextColor(canvas.dc, 0x0000FF);
      SetBkColor(canvas.dc, 0xFF0000);
      SetStretchBltMode(canvas.dc, COLORONCOLOR);
      if (name == "stretch") ASSERT_TRUE(StretchBlt(canvas.dc, 2, 1, 19, 13, source, 0, 0, 3, 2, SRCCOPY));
      else ASSERT_TRUE(StretchBlt(canvas.dc, 21, 1, -19, 13, source, 0, 0, 3, 2, SRCCOPY));
      dropContext(source, old);
    }
    for (int y = 0; y < 16; y++) {
      std::string row;
      for (int x = 0; x < 24; x++) row += pictureChar(hostBitmapPixel(canvas.bitmap, x, y));
      EXPECT_EQ(row, c.rows[y]) << c.name << " row " << y;
    }
  }
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps);
  EXPECT_EQ(hostGdiCount(hostContexts), contexts);
}

// Where a 2 x 2 PatBlt at logical (4, 4) lands, and what the clip leaves.
TEST(HostRaster, mappingAndClipDecideWhereDrawingLands) {
  const struct {
    const char *name;
    int mapMode;
    SIZE windowExtent, viewportExtent;
    POINT viewportOrigin;
    RECT intersect, exclude;  // empty: none
    RECT expected[2];         // black pixels, device coordinates
    RECT clipBox;             // logical
  } cases[] = {
      {"plain", MM_TEXT, {1, 1}, {1, 1}, {0, 0}, {}, {}, {{4, 4, 6, 6}, {}}, {0, 0, 12, 12}},
      {"extent ignored in MM_TEXT", MM_TEXT, {2, 2}, {1, 1}, {0, 0}, {}, {}, {{4, 4, 6, 6}, {}}, {0, 0, 12, 12}},
      {"halved", MM_ANISOTROPIC, {2, 2}, {1, 1}, {0, 0}, {}, {}, {{2, 2, 3, 3}, {}}, {0, 0, 24, 24}},
      {"viewport origin", MM_TEXT, {1, 1}, {1, 1}, {-3, 1}, {}, {}, {{1, 5, 3, 7}, {}}, {3, -1, 15, 11}},
      {"clipped", MM_TEXT, {1, 1}, {1, 1}, {0, 0}, {5, 0, 12, 5}, {}, {{5, 4, 6, 5}, {}}, {5, 0, 12, 5}},
      {"hole", MM_TEXT, {1, 1}, {1, 1}, {0, 0}, {}, {4, 5, 12, 12}, {{4, 4, 6, 5}, {}}, {0, 0, 12, 12}},
      {"both", MM_TEXT, {1, 1}, {1, 1}, {0, 0}, {0, 0, 5, 12}, {0, 5, 12, 12}, {{4, 4, 5, 5}, {}}, {0, 0, 5, 5}},
  };
  for (const auto &c : cases) {
    Canvas canvas(12, 12);
    SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(SetWindowExtEx(canvas.dc, c.windowExtent.cx, c.windowExtent.cy, nullptr));
    ASSERT_TRUE(SetViewportExtEx(canvas.dc, c.viewportExtent.cx, c.viewportExtent.cy, nullptr));
    SetMapMode(canvas.dc, c.mapMode);
    SetViewportOrgEx(canvas.dc, c.viewportOrigin.x, c.viewportOrigin.y, nullptr);
    if (!IsRectEmpty(&c.intersect))
      IntersectClipRect(canvas.dc, c.intersect.left, c.intersect.top, c.intersect.right, c.intersect.bottom);
    if (!IsRectEmpty(&c.exclude))
      ExcludeClipRect(canvas.dc, c.exclude.left, c.exclude.top, c.exclude.right, c.exclude.bottom);
    RECT box;
    EXPECT_NE(GetClipBox(canvas.dc, &box), ERROR);
    EXPECT_TRUE(EqualRect(&box, &c.clipBox)) << c.name << ": " << box.left << "," << box.top << "," << box.right << ","
                                             << box.bottom;
    ASSERT_TRUE(PatBlt(canvas.dc, 4, 4, 2, 2, PATCOPY));
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++) {
        POINT p = {x, y};
        bool black = PtInRect(&c.expected[0], p) || PtInRect(&c.expected[1], p);
        EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, y), black ? 0u : 0xFFFFFFu) << c.name << " " << x << "," << y;
      }
    SelectClipRgn(canvas.dc, nullptr);
    SetMapMode(canvas.dc, MM_TEXT);
    SetViewportOrgEx(canvas.dc, 0, 0, nullptr);
    GetClipBox(canvas.dc, &box);
    RECT all = {0, 0, 12, 12};
    EXPECT_TRUE(EqualRect(&box, &all)) << c.name;
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
  }
}

// Region combinations against their areas and boxes counted by hand.
TEST(HostRaster, regionsCombineAsRectangleLists) {
  const struct {
    int mode;
    int kind;
    RECT box;
    int area;
  } cases[] = {
      {RGN_AND, SIMPLEREGION, {5, 5, 10, 10}, 25},  {RGN_OR, COMPLEXREGION, {0, 0, 15, 15}, 175},
      {RGN_DIFF, COMPLEXREGION, {0, 0, 10, 10}, 75}, {RGN_XOR, COMPLEXREGION, {0, 0, 15, 15}, 150},
      {RGN_COPY, SIMPLEREGION, {0, 0, 10, 10}, 100},
  };
  int regions = hostGdiCount(hostRegions);
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), out = CreateRectRgn(0, 0, 0, 0);
  for (const auto &c : cases) {
    EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind) << c.mode;
    RECT box;
    EXPECT_EQ(GetRgnBox(out, &box), c.kind);
    EXPECT_TRUE(EqualRect(&box, &c.box)) << c.mode;
    int area = 0;
    for (int y = -1; y < 16; y++)
      for (int x = -1; x < 16; x++) area += PtInRegion(out, x, y) ? 1 : 0;
    EXPECT_EQ(area, c.area) << c.mode;
  }
  EXPECT_EQ(OffsetRgn(out, 3, -2), SIMPLEREGION);
  RECT box, moved = {3, -2, 13, 8};
  GetRgnBox(out, &box);
  EXPECT_TRUE(EqualRect(&box, &moved));
  EXPECT_EQ(CombineRgn(out, a, a, RGN_DIFF), NULLREGION);
  // A clip region is a copy, in device coordinates.
  Canvas canvas(12, 12);
  EXPECT_EQ(SelectClipRgn(canvas.dc, b), SIMPLEREGION);
  DeleteObject(b);
  SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
  PatBlt(canvas.dc, 0, 0, 12, 12, PATCOPY);
  EXPECT_EQ(hostBitmapPixel(canvas.bitmap, 4, 4), 0xFFFFFFu);
  EXPECT_EQ(hostBitmapPixel(canvas.bitmap, 5, 5), 0u);
  SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(a);
  DeleteObject(out);
  EXPECT_EQ(hostGdiCount(hostRegions), regions);
}

// One-bit bitmaps keep word-aligned rows; a mask made all ones reads so.
TEST(HostRaster, monochromeRowsAreWordAligned) {
  const struct {
    int width, bits;
    LONG rowBytes;
  } cases[] = {{1, 1, 2}, {16, 1, 2}, {17, 1, 4}, {33, 1, 6}, {3, 8, 4}, {3, 16, 6}, {3, 24, 10}, {3, 32, 12}};
  for (const auto &c : cases) {
    HBITMAP b = CreateBitmap(c.width, 2, 1, c.bits, nullptr);
    BITMAP info;
    ASSERT_EQ(GetObjectW(b, sizeof info, &info), (int)sizeof info);
    EXPECT_EQ(info.bmWidthBytes, c.rowBytes) << c.width << "x" << c.bits;
    HGDIOBJ old;
    HDC dc = contextOn(b, &old);
    PatBlt(dc, 0, 0, c.width, 2, WHITENESS);
    std::vector<uint8_t> bits(2 * c.rowBytes);
    EXPECT_EQ(GetBitmapBits(b, (LONG)bits.size(), bits.data()), (LONG)bits.size());
    if (c.bits == 1) {
      EXPECT_EQ(bits[0] >> 7, 1);
    }
    EXPECT_EQ(hostBitmapPixel(b, c.width - 1, 1), 0xFFFFFFu);
    dropContext(dc, old);
  }
  EXPECT_EQ(CreateBitmap(4, 4, 1, 3, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(0, 4, 1, 1, nullptr), nullptr);
}

// A window's context draws only where the window is seen, at every screen
// depth, and reads back what the screen shows; channels 0x00, 0x84 and
// 0xFF are exact at 16 bits too.
TEST(HostRaster, windowContextsBlitWhereTheWindowIsSeen) {
  const COLORREF colours[] = {0x0084FF, 0xFF0084, 0x84FF00, 0x000000};
  for (int depth : {16, 24, 32}) {
    hostSetScreen(64, 48, depth);
    HWND below = openPopup({0, 0, 40, 30}), above = openPopup({20, 0, 64, 48});
    HDC aboveDc = GetDC(above);
    RECT all = {0, 0, 44, 48};
    HBRUSH grey = CreateSolidBrush(0x848484);
    FillRect(aboveDc, &all, grey);
    ReleaseDC(above, aboveDc);
    HGDIOBJ old;
    HBITMAP picture = CreateBitmap(40, 30, 1, 32, nullptr);
    HDC memory = contextOn(picture, &old);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) SetPixel(memory, x, y, colours[(x / 5 + y / 5) % 4]);
    HDC dc = GetDC(below);
    RECT box;
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    RECT seen = {0, 0, 20, 30};
    EXPECT_TRUE(EqualRect(&box, &seen)) << depth;
    ASSERT_TRUE(BitBlt(dc, 0, 0, 40, 30, memory, 0, 0, SRCCOPY));
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) {
        if (x < 20 && y >= 30) continue;  // the desktop
        COLORREF want = x < 20 ? colours[(x / 5 + y / 5) % 4] : 0x848484;
        ASSERT_EQ(hostScreenPixel(x, y), want) << "depth " << depth << " at " << x << "," << y;
      }
    // Reading a window's context reads the screen, covered parts included.
    PatBlt(memory, 0, 0, 40, 30, WHITENESS);
    ASSERT_TRUE(BitBlt(memory, 0, 0, 40, 30, dc, 0, 0, SRCCOPY));
    EXPECT_EQ(hostBitmapPixel(picture, 3, 3), colours[0]);
    EXPECT_EQ(hostBitmapPixel(picture, 30, 3), 0x848484u);
    ReleaseDC(below, dc);
    // A hidden window's context draws nothing.
    ShowWindow(above, SW_HIDE);
    dc = GetDC(above);
    PatBlt(dc, 0, 0, 44, 48, BLACKNESS);
    ReleaseDC(above, dc);
    EXPECT_NE(hostScreenPixel(50, 40), 0u);
    dropContext(memory, old);
    DeleteObject(grey);
    DestroyWindow(above);
    DestroyWindow(below);
  }
  hostSetScreen(1024, 768, 32);
  // Leave no message behind for the tests that wait on this thread's queue.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// DIB_PAL_COLORS indexes the context's palette (an index past its end is
// entry 0); StretchDIBits draws a DIB scaled and leaves no object behind.
TEST(HostRaster, paletteIndicesAndStretchedDibs) {
  int bitmaps = hostGdiCount(hostBitmaps), contexts = hostGdiCount(hostContexts);
  Canvas canvas(8, 4);
  std::vector<uint8_t> header(sizeof(BITMAPINFOHEADER) + 4 * sizeof(WORD));
  BITMAPINFO *info = (BITMAPINFO *)header.data();
  info->bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 2, BI_RGB, 0, 0, 0, 0, 0};
  WORD *indices = (WORD *)info->bmiColors;
  indices[0] = 1, indices[1] = 0, indices[2] = 2, indices[3] = 7;  // 7: past the palette's end
  uint8_t palette[sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY)];
  LOGPALETTE *logical = (LOGPALETTE *)palette;
  logical->palVersion = 0x300, logical->palNumEntries = 3;
  PALETTEENTRY entries[] = {{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}};
  for (int i = 0; i < 3; i++) logical->palPalEntry[i] = entries[i];
  HPALETTE own = CreatePalette(logical);
  HPALETTE previous = SelectPalette(canvas.dc, own, FALSE);
  uint8_t rows[2][4] = {{0x1B, 0, 0, 0}, {0xE4, 0, 0, 0}};  // 0 1 2 3, then 3 2 1 0
  ASSERT_EQ(StretchDIBits(canvas.dc, 0, 0, 8, 4, 0, 0, 4, 2, rows, info, DIB_PAL_COLORS, SRCCOPY), 4);
  const COLORREF blue = 0xFF0000, red = 0x0000FF, green = 0x00FF00;
  const COLORREF expected[2][4] = {{blue, red, green, red}, {red, green, red, blue}};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, y), expected[y / 2][x / 2]) << x << "," << y;
  SelectPalette(canvas.dc, previous, FALSE);
  DeleteObject(own);
  EXPECT_EQ(hostGdiCount(hostBitmaps), bitmaps + 1);
  EXPECT_EQ(hostGdiCount(hostContexts), contexts + 1);
}

// Dashes over the pixels drawn, off pixels in the background colour when
// opaque; a wide pen puts a square at each pixel.
TEST(HostRaster, opaqueDashesAndWidePens) {
  Canvas canvas(30, 8);
  HPEN dash = CreatePen(PS_DASHDOT, 1, 0x0000FF);
  HGDIOBJ oldPen = SelectObject(canvas.dc, dash);
  SetBkColor(canvas.dc, 0x00FF00);
  POINT line[] = {{0, 1}, {30, 1}};
  Polyline(canvas.dc, line, 2);
  std::string row;
  for (int x = 0; x < 30; x++) row += hostBitmapPixel(canvas.bitmap, x, 1) == 0x0000FF ? 'r' : 'g';
  EXPECT_EQ(row, "rrrrrrrrrggggggrrrggggggrrrrrr");
  HPEN wide = CreatePen(PS_SOLID, 3, 0);
  SelectObject(canvas.dc, wide);
  POINT short_[] = {{5, 5}, {8, 5}};
  Polyline(canvas.dc, short_, 2);
  for (int y = 3; y < 8; y++)
    for (int x = 2; x < 12; x++)
      EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, y) == 0, x >= 4 && x <= 8 && y >= 4 && y <= 6) << x << "," << y;
  // A line from far outside costs only what it shows, and keeps its rule.
  SelectObject(canvas.dc, GetStockObject(BLACK_PEN));
  PatBlt(canvas.dc, 0, 0, 30, 8, WHITENESS);
  POINT far[] = {{-2000000000, 7}, {2000000000, 7}};
  ASSERT_TRUE(Polyline(canvas.dc, far, 2));
  for (int x = 0; x < 30; x++) EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, 7), 0u) << x;
  SelectObject(canvas.dc, oldPen);
  DeleteObject(dash);
  DeleteObject(wide);
}

// Any bitmap, one bit or colour, as a PNG that libpng reads back pixel for
// pixel.
TEST(HostRaster, bitmapsAreWrittenAsPng) {
  for (int bits : {1, 16, 32}) {
    Canvas canvas(7, 5, bits);
    SelectObject(canvas.dc, GetStockObject(BLACK_BRUSH));
    PatBlt(canvas.dc, 1, 1, 3, 2, PATCOPY);
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
    // SetPixel answers the colour as the bitmap keeps it.
    EXPECT_EQ(SetPixel(canvas.dc, 5, 4, 0x0F0F0F), bits == 1 ? 0u : bits == 16 ? 0x080808u : 0x0F0F0Fu);  // 16 bits: 0x0F keeps 1 of 5 bits, widened to 8
    if (bits > 1) SetPixel(canvas.dc, 6, 4, 0x0000FF);
    std::string path = tqTempPath("bitmap-XXXXXX");
    ASSERT_TRUE(hostBitmapPng(canvas.bitmap, path.c_str()));
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    remove(path.c_str());
    ASSERT_EQ(image.width, 7u);
    ASSERT_EQ(image.height, 5u);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 7; x++) {
        const uint8_t *p = &rgb[(size_t)(y * 7 + x) * 3];
        EXPECT_EQ(RGB(p[0], p[1], p[2]), hostBitmapPixel(canvas.bitmap, x, y)) << bits << " at " << x << "," << y;
      }
    EXPECT_EQ(hostBitmapPixel(canvas.bitmap, 2, 2), 0u);
    if (bits > 1) {
      EXPECT_EQ(hostBitmapPixel(canvas.bitmap, 6, 4), 0x0000FFu);
    }
  }
  EXPECT_FALSE(hostBitmapPng((HBITMAP)GetStockObject(BLACK_BRUSH), "/dev/null"));
}

}  // namespace
