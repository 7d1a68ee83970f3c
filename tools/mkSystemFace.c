/* Makes the glyph table of the built-in raster face "System" from DejaVu
 * Sans: ISO 8859-1 and a replacement glyph (U+FFFD, also drawn for the
 * control codes 0-31 and 127-159) at three pixel sizes, rendered one bit
 * deep with FreeType's hinting for monochrome output.
 *
 *   ninja -C build mkSystemFace
 *   build/mkSystemFace /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
 *       src/host/hostSystemFace.inc tests/host/system_face.inc
 *
 * The first output is the table the host reads; the second lists, for
 * each size, FreeType's own ascent, descent and advance of every code
 * (read from the glyph metrics, not from the packed table), for the tests.
 * The font's licence is in src/host/hostSystemFace.LICENSE. */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

static const int sizes[] = {10, 14, 17};
static int ascents[3], descents[3];
enum { codes = 257 }; /* 0-255, then the replacement glyph */

static int covered(int c) { return (c >= 32 && c < 127) || c >= 160; }

static FT_GlyphSlot load(FT_Face face, int c) {
  unsigned long code = c < 256 && covered(c) ? (unsigned long)c : 0xFFFD;
  if (FT_Load_Char(face, code, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) ||
      face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
    fprintf(stderr, "mkSystemFace: no mono glyph for U+%04lX\n", code);
    exit(1);
  }
  return face->glyph;
}

int main(int argc, char **argv) {
  FT_Library library;
  FT_Face face;
  if (argc != 4) {
    fprintf(stderr, "usage: mkSystemFace DejaVuSans.ttf table.inc expected.inc\n");
    return 2;
  }
  if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) {
    fprintf(stderr, "mkSystemFace: cannot open %s\n", argv[1]);
    return 1;
  }
  FILE *table = fopen(argv[2], "w"), *expected = fopen(argv[3], "w");
  if (!table || !expected) {
    fprintf(stderr, "mkSystemFace: cannot write the outputs\n");
    return 1;
  }
  fprintf(table, "// The System face's glyphs, made by tools/mkSystemFace.c from %s %s\n"
                 "// (licence: hostSystemFace.LICENSE).  Per size: {advance, left, top, width,\n"
                 "// rows, offset of the rows in the bits}, codes 0-255 and the replacement glyph;\n"
                 "// rows are (width + 7) / 8 bytes, leftmost pixel in bit 7.\n",
          face->family_name, face->style_name);
  fprintf(expected, "// FreeType's metrics of the System face's source, made by tools/mkSystemFace.c:\n"
                    "// {pixel size, ascent, descent, {advance of codes 0-255}}.\n");
  for (unsigned s = 0; s < sizeof sizes / sizeof sizes[0]; s++) {
    FT_Set_Pixel_Sizes(face, 0, (FT_UInt)sizes[s]);
    int ascent = 0, descent = 0;
    long offset = 0, replacement = 0;
    fprintf(table, "static const uint8_t systemBits%d[] = {", sizes[s]);
    for (int c = 0; c < codes; c++) {
      if (c < 256 && !covered(c)) continue;
      if (c == 256) replacement = offset;
      FT_GlyphSlot g = load(face, c);
      if (g->bitmap_top > ascent) ascent = g->bitmap_top;
      if ((int)g->bitmap.rows - g->bitmap_top > descent) descent = (int)g->bitmap.rows - g->bitmap_top;
      for (unsigned y = 0; y < g->bitmap.rows; y++)
        for (unsigned x = 0; x < (g->bitmap.width + 7) / 8; x++)
          fprintf(table, "%s0x%02X,", offset++ % 16 ? " " : "\n    ", g->bitmap.buffer[y * g->bitmap.pitch + x]);
    }
    fprintf(table, "\n};\nstatic const SystemGlyph systemGlyphs%d[%d] = {\n", sizes[s], codes);
    long at = 0;
    for (int c = 0; c < codes; c++) {
      FT_GlyphSlot g = load(face, c);
      bool shared = c < 256 && !covered(c);
      fprintf(table, "    {%ld, %d, %d, %u, %u, %ld},\n", (long)((g->advance.x + 32) >> 6), g->bitmap_left,
              g->bitmap_top, g->bitmap.width, g->bitmap.rows, shared ? replacement : at);
      if (!shared) at += (long)((g->bitmap.width + 7) / 8) * g->bitmap.rows;
    }
    fprintf(table, "};\n");
    fprintf(expected, "{%d, %d, %d, {", sizes[s], ascent, descent);
    for (int c = 0; c < 256; c++)
      fprintf(expected, "%s%ld,", c % 16 ? " " : "\n    ", (long)(load(face, c)->metrics.horiAdvance + 32) >> 6);
    fprintf(expected, "}},\n");
    ascents[s] = ascent, descents[s] = descent;
  }
  fprintf(table, "static const SystemSize systemSizes[] = {\n");
  for (unsigned s = 0; s < sizeof sizes / sizeof sizes[0]; s++) {
    fprintf(table, "    {%d, %d, %d, systemGlyphs%d, systemBits%d},\n", sizes[s], ascents[s], descents[s], sizes[s],
            sizes[s]);
  }
  fprintf(table, "};\n");
  fclose(table);
  fclose(expected);
  return 0;
}
