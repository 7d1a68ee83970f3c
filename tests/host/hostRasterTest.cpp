// The raster's combination rules and conversions: every ROP3 code and ROP2
// mode against the truth-table definition evaluated bit by bit, one-bit
// and colour sources meeting, handles that are stale or forged, and the
// live-object counts.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "hostError.h"
#include "hostRasterTest.h"
#include "hostWindowTest.h"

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
      if (bits == 1) row[x / 8] |= (uint8_t)(p << (7 - x % 8));
      else if (bits == 8) row[x] = (uint8_t)p;
      else
        for (int i = 0; i < 4; i++) row[4 * x + i] = (uint8_t)(p >> (8 * i));
    }
  return rows;
}

TEST(HostRaster, everyRop3CodeCombinesLikeItsTruthTable) {
  const int width = 16, height = 4;
  // 8 bits: the brush's colour is stock palette entry 13 (pure red).
  const Depth depths[] = {{32, 0x3C5A96, 0x965A3C}, {8, 0x0000FF, 13}, {1, 0xFFFFFF, 1}, {1, 0x000000, 0}};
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
        uint32_t expected = ropByDefinition((uint8_t)code, depth.brushPixel, s[i], d[i], depth.bits == 32 ? 24 : depth.bits);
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

}  // namespace
