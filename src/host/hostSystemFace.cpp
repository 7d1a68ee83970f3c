// The built-in raster face "System": DejaVu Sans drawn one bit deep at
// three sizes (the table made by tools/mkSystemFace.c), ISO 8859-1 and a
// replacement glyph for every other code.
#include <algorithm>
#include "hostFontFace.h"

namespace {
struct SystemGlyph {
  int16_t advance, left, top;
  uint8_t width, rows;
  int32_t offset;
};
struct SystemSize {
  int pixels, ascent, descent;
  const SystemGlyph *glyphs;
  const uint8_t *bits;
};
#include "hostSystemFace.inc"
const int sizeCount = (int)(sizeof systemSizes / sizeof systemSizes[0]);
}  // namespace

const char16_t systemFaceName[] = u"System";

int systemSizeCount() { return sizeCount; }

// Height 0 is the middle size; a negative height compares with the
// character height (the pixel size), a positive one with the cell.
int systemSizeFor(LONG height) {
  if (height == 0) return sizeCount / 2;
  int chosen = 0;
  for (int i = 0; i < sizeCount; i++) {
    const SystemSize &s = systemSizes[i];
    LONG size = height < 0 ? s.pixels : s.ascent + s.descent;
    if (size <= (height < 0 ? -(int64_t)height : height)) chosen = i;
  }
  return chosen;
}

void systemRealise(FontInstance &font, int size) {
  const SystemSize &s = systemSizes[size];
  font.systemSize = size;
  font.type = RASTER_FONTTYPE;
  font.face = systemFaceName;
  TEXTMETRICW &m = font.metrics;
  m = {};
  m.tmAscent = s.ascent;
  m.tmDescent = s.descent;
  m.tmHeight = s.ascent + s.descent;
  m.tmInternalLeading = m.tmHeight - s.pixels;
  m.tmAveCharWidth = s.glyphs['x'].advance;
  for (int c = 0; c <= 256; c++) m.tmMaxCharWidth = std::max<LONG>(m.tmMaxCharWidth, s.glyphs[c].advance);
  m.tmDigitizedAspectX = m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFF;
  m.tmDefaultChar = 0x7F;
  m.tmBreakChar = 0x20;
  m.tmPitchAndFamily = (BYTE)(TMPF_FIXED_PITCH | (int)FF_SWISS);
  m.tmCharSet = ANSI_CHARSET;
  font.underlineTop = 1;
  font.underlineRows = 1;
  font.strikeTop = -(s.glyphs['x'].top + 1) / 2;
  font.strikeRows = 1;
  font.boldMade = font.logical.lfWeight >= FW_SEMIBOLD;
  font.italicMade = font.logical.lfItalic != 0;
  m.tmAveCharWidth += font.boldMade;
  m.tmMaxCharWidth += font.boldMade;
}

Glyph systemGlyph(const FontInstance &font, uint32_t code) {
  const SystemSize &s = systemSizes[font.systemSize];
  const SystemGlyph &g = s.glyphs[code < 256 ? code : 256];
  const uint8_t *bits = s.bits + g.offset;
  return {g.advance, g.left, g.top, g.width, g.rows, std::vector<uint8_t>(bits, bits + (g.width + 7) / 8 * g.rows)};
}
