// The raster under the device contexts: pixels of bitmaps and of the
// screen at their depth, colours turned into pixels and back, and the one
// routine that combines pattern, source and destination by a ROP3 index
// byte (ROP2 modes are ROP3 codes that ignore the source).
//
// Pixel layouts (rows top-down, rowBytes apart):
// | depth | pixel                                                        |
// |-------|--------------------------------------------------------------|
// | 1     | bit 7 - x % 8 of byte x / 8; a colour table of two entries    |
// | 2     | bits 7-6 first; an index of the colour table (DIB rows only) |
// | 4     | high nibble first; an index of the colour table              |
// | 8     | one byte, an index of the colour table                        |
// | 16    | little-endian 5-5-5, red in bits 10-14, bit 15 zero           |
// | 24    | bytes blue, green, red                                        |
// | 32    | little-endian 0x00RRGGBB                                      |
// A colour becomes a table index by the nearest entry (sum of squared
// channel differences, the lowest index on a tie); an index past the
// table's end reads as entry 0.  16 bits drop the low 3 bits of each
// channel and widen a 5-bit v back as (v << 3) | (v >> 2).
#pragma once
#include <cstdint>
#include <vector>
#include "hostGdi.h"

struct HostSurface {
  int width, height, depth;
  int rowBytes;
  uint8_t *bits;
  const std::vector<COLORREF> *table;  // depth 8 or less
};

uint32_t surfaceGet(const HostSurface &s, int x, int y);
void surfacePut(const HostSurface &s, int x, int y, uint32_t pixel);
uint32_t pixelOfColourAt(const HostSurface &s, COLORREF colour);
// The index of the table's entry nearest to the colour, of those that
// pass when a test is given (0 when none does).
unsigned nearestEntry(const std::vector<COLORREF> &table, COLORREF colour, bool (*pass)(unsigned) = nullptr);
COLORREF colourOfPixelAt(const HostSurface &s, uint32_t pixel);
// The bits a pixel of the depth keeps.
uint32_t pixelMask(int depth);

// Bit i of code (i = pattern << 2 | source << 1 | destination) is the
// result for those inputs; applied to every bit of the words at once.
uint32_t rop3Apply(uint8_t code, uint32_t pattern, uint32_t source, uint32_t destination);
// The ROP3 code of a ROP2 mode (1 to 16): mode - 1 holds the result for
// pen << 1 | destination in its bit of that number.
uint8_t rop3OfRop2(int mode);
bool rop3UsesSource(uint8_t code);
bool rop3UsesPattern(uint8_t code);

// How source pixels become destination pixels in a blit: a one-bit source
// into colour gives 0 the text colour and 1 the background; a colour
// source into one bit gives 1 where it equals the background colour, else
// 0; other pairs go through the colour (same depth and table: unchanged).
struct PixelConversion {
  enum { same, fromMono, toMono, byColour } kind;
  uint32_t zero, one;      // fromMono
  uint32_t background;     // toMono: the background as a source pixel
};
PixelConversion pixelConversion(const HostSurface &source, const HostSurface &destination, COLORREF text,
                                COLORREF background);
uint32_t convertPixel(const PixelConversion &c, const HostSurface &source, const HostSurface &destination,
                      uint32_t pixel);
