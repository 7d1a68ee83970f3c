// A realised font's glyphs, kept once made.  A face without the bold or
// italic asked for gets them made from its plain glyphs: bold by drawing
// each row again one pixel to the right (one pixel wider, advance one
// more), italic by shifting each row right by a quarter of its height
// above the baseline (left below it), the advance unchanged.
#include <algorithm>
#include "hostFontFace.h"

static bool bitAt(const Glyph &g, int x, int y) {
  return x >= 0 && x < g.width && (g.bits[(size_t)y * ((g.width + 7) / 8) + x / 8] >> (7 - x % 8) & 1);
}

// A glyph of the same rows whose pixel x of row y is pixel x - shift(y) of
// the original, widened by widen pixels.
template <typename Shift>
static Glyph remade(const Glyph &g, int widen, int low, int high, Shift shift, bool smear) {
  Glyph r = {g.advance, g.left + low, g.top, g.width + widen + high - low, g.rows, {}};
  int rowBytes = (r.width + 7) / 8;
  r.bits.assign((size_t)rowBytes * r.rows, 0);
  for (int y = 0; y < r.rows; y++)
    for (int x = 0; x < r.width; x++) {
      int from = x + low - shift(y);
      if (bitAt(g, from, y) || (smear && bitAt(g, from - 1, y)))
        r.bits[(size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
  return r;
}

static Glyph emboldened(const Glyph &g) {
  Glyph r = remade(g, 1, 0, 0, [](int) { return 0; }, true);
  r.advance++;
  return r;
}

static int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

static Glyph slanted(const Glyph &g) {
  auto shift = [&](int y) { return floorDiv(g.top - 1 - y, 4); };
  return remade(g, 0, std::min(shift(0), shift(g.rows - 1)), std::max(shift(0), shift(g.rows - 1)), shift, false);
}

const Glyph &fontGlyph(FontInstance &font, uint32_t code) {
  auto known = font.glyphs.find(code);
  if (known != font.glyphs.end()) return known->second;
  Glyph g = font.type == RASTER_FONTTYPE ? systemGlyph(font, code) : trueTypeGlyph(font, code);
  if (font.boldMade) g = emboldened(g);
  if (font.italicMade && g.rows > 0) g = slanted(g);
  return font.glyphs.emplace(code, std::move(g)).first->second;
}
