// Fonts as the image sees them: description strings, the font list of a
// device, fonts made from descriptions and character widths.  A
// description is the wide string "face~height~weight~italic~underline~
// strikeOut~charSet~type" with optional "~width~escapement~orientation";
// the character set is named ansi, symbol, kanji, oem or specialN.
#pragma once
#include <cstdint>
#include "hostText.h"
#include "mmObject.h"

// The words of a font object's bytes: the font, the device context it
// belongs to (0 for the screen) and the flag that makes widths Floats.
enum FontBytesWord : uint32_t { FontBytesHandle = 0, FontBytesDC = 1, FontBytesFloat = 2, FontBytesSize = 12 };
// The kind of a printer context for the list builder.
enum : uint32_t { FontListPrinter = 0x40000 };
enum : uint32_t { FontDescriptionLimit = 256, FontListGrowth = 4096, FontListFaceLimit = 512 };

// The list builder's working record: descriptions one after another, each
// with its terminator.
struct FontList {
  WCHAR scratch[FontDescriptionLimit];
  int scalable;
  WCHAR *buffer;
  uint32_t capacity, used;  // characters
  uint32_t lastStart, count;
  WCHAR (*faces)[LF_FACESIZE];
  uint32_t faceCount;
};

// A new font (its metrics in textMetrics, read with the font selected in
// context) or 0.
HFONT ntFontFromDescription(HDC context, const WCHAR *description, TEXTMETRICW *textMetrics);
// Reads a description into a zeroed logical font as the fields go, up to
// the first that does not fit the format (an empty face is such a field).
void ntFontReadDescription(const WCHAR *description, LOGFONTW *font);
// Writes the eight listed fields of a font with the height given into out
// (FontDescriptionLimit characters); answers the length.
uint32_t ntFontDescribe(const LOGFONTW *font, LONG height, DWORD type, WCHAR *out);
// Fills the list (freed with ntFontListFree) and answers the number of
// descriptions.  A printer context lists its current face first, any
// other context System.
uint32_t ntFontListBuild(HDC context, uint32_t kind, FontList *list);
void ntFontListFree(FontList *list);
// An Array of the descriptions as Strings, or 0 with the error (2 for an
// empty list or no buffer, 1 when an object cannot be allocated).
oop ntFontList(HDC context, uint32_t kind, oop *error);
// The answer of a font made for the image: {bytes {font, context (0 for
// the screen), floatFlag}, ascent + external leading, descent}, the font
// registered; 0 when it cannot be allocated or registered, the font then
// deleted.  Printer fonts are answered the same way.
oop ntFontAnswer(HFONT font, HDC context, uint32_t floatFlag, const TEXTMETRICW *metrics);
// Registers 908, 916, 977, 980 and the text primitives.
void ntFontInitialize();
// The text primitives of graphics contexts (957/1220, 975/1223, 976/1221).
void ntTextRegisterPrimitives();
