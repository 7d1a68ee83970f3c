// Faces and realised fonts, shared by the font and text files.  A realised
// font holds its metrics and makes its glyphs on demand: one bit deep,
// rows top-down, placed by left and top from the pen on the baseline.
// All of it is used under the wait lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include "hostGdiState.h"

struct Glyph {
  int advance, left, top, width, rows;
  std::vector<uint8_t> bits;  // (width + 7) / 8 bytes a row, leftmost pixel in bit 7
};

struct FreeTypeSize;  // hostFontFile.cpp

struct FontInstance {
  LOGFONTW logical;      // as created
  std::u16string face;   // the face used
  DWORD type;            // RASTER_FONTTYPE or TRUETYPE_FONTTYPE
  TEXTMETRICW metrics;
  // Rows below the baseline (negative: above) of the lines drawn.
  int underlineTop, underlineRows, strikeTop, strikeRows;
  bool boldMade, italicMade;  // the face lacks them: made from the plain glyphs
  int systemSize;             // the System face: its size's index
  std::shared_ptr<FreeTypeSize> trueType;
  std::unordered_map<uint32_t, Glyph> glyphs;
  // The same description at the sizes of scaling mappings, by
  // |viewport x|, |window x|, |viewport y|, |window y|.
  std::vector<std::pair<std::vector<int64_t>, std::shared_ptr<FontInstance>>> scaled;
};

// Face names compare as faceKey of them: ASCII capitals made small.
std::u16string faceKey(std::u16string name);
// The face name of a logical font, at most LF_FACESIZE - 1 characters.
std::u16string faceNameOf(const LOGFONTW &logical);
// The font of a logical description: its face through the alias table,
// else System (hostFontAlias.cpp).  Never null.
std::shared_ptr<FontInstance> fontRealise(const LOGFONTW &logical);
// A glyph of the font, made at first use (hostFontGlyph.cpp).
const Glyph &fontGlyph(FontInstance &font, uint32_t code);

// The System face (hostSystemFace.cpp): its sizes by cell height, and its
// fonts.  A height chooses the size as the platform does for raster
// fonts: the largest not above it, else the smallest.
int systemSizeCount();
void systemRealise(FontInstance &font, int size);
int systemSizeFor(LONG height);
Glyph systemGlyph(const FontInstance &font, uint32_t code);
extern const char16_t systemFaceName[];

// TrueType faces (hostFontFile.cpp): the families found, each with the
// styles it has.
struct FaceStyle {
  bool bold, italic;
};
std::vector<std::u16string> trueTypeFamilies();
std::vector<FaceStyle> trueTypeStyles(const std::u16string &family);
// The family's font for the logical description, or false when the
// family is not there.
bool trueTypeRealise(FontInstance &font, const std::u16string &family);
Glyph trueTypeGlyph(const FontInstance &font, uint32_t code);
// The metrics of a style at the size of its em square, for enumeration.
bool trueTypeEmMetrics(const std::u16string &family, FaceStyle style, NEWTEXTMETRICW *metrics);

// A context's font (the stock System font when none is selected).
FontInstance *dcFont(DcRecord *d);
// The font as the context draws it: under MM_ANISOTROPIC extents that
// scale, the description at the device's size (heights by the vertical
// scale, widths by the horizontal one), made once per scale; else the
// font itself.  Text is laid out in device pixels; these turn lengths
// into logical units and back (rounded).
FontInstance *dcDeviceFont(DcRecord *d);
LONG toLogicalX(const DcRecord *d, int64_t device);
LONG toLogicalY(const DcRecord *d, int64_t device);
LONG toDeviceX(const DcRecord *d, int64_t logical);

// Text on a context (hostTextDraw.cpp), lock held.  Widths are the sums of
// the glyphs' advances (dx, when given, the advance of each unit).
struct TextPlace {
  DcTarget t;
  FontInstance *font;
  uint32_t ink, background;
  uint8_t rop;
};
int textWidth(FontInstance &font, const WCHAR *text, int count);
// false when the context draws nowhere.
bool textPlace(DcRecord *d, TextPlace *p);
// The surface point of the run's left end on the baseline for a run of
// the width at (x, y) under the context's alignment; with TA_UPDATECP
// from the current position, which moves past the run.
POINT textOrigin(DcRecord *d, const TextPlace &p, int x, int y, int width);
// The background behind a run: its cell.
void textBackground(const TextPlace &p, POINT origin, int width);
// The ink of a run, with its underline and strike-out.
void textInk(const TextPlace &p, POINT origin, const WCHAR *text, int count, const INT *dx);
// The font's underline under a width from the origin.
void textUnderline(const TextPlace &p, POINT origin, int width);
