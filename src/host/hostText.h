// Fonts and text in device contexts.  Fonts are GDI objects: SelectObject,
// DeleteObject and GetObjectW (a LOGFONTW) work on them.  Faces: "System",
// a raster face in three sizes built into the program, and the DejaVu
// TrueType families found on the machine (HOST_FONT_DIR names the one
// folder to search instead); a fixed alias table maps the usual face names
// to them and any other face gives System.  Glyphs are one bit deep, so
// text pixels are exact under every ROP and in one-bit bitmaps; advances
// are whole pixels without kerning, so the extents of pieces add up to the
// extent of the whole.
#pragma once
#include "hostGdi.h"

struct HostFont;
typedef HostFont *HFONT;

enum : int { LF_FACESIZE = 32, LF_FULLFACESIZE = 64 };
enum : LONG {
  FW_DONTCARE = 0, FW_THIN = 100, FW_EXTRALIGHT = 200, FW_LIGHT = 300, FW_NORMAL = 400, FW_MEDIUM = 500,
  FW_SEMIBOLD = 600, FW_BOLD = 700, FW_EXTRABOLD = 800, FW_HEAVY = 900
};
enum : BYTE {
  ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, SHIFTJIS_CHARSET = 128, OEM_CHARSET = 255
};
enum : BYTE { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2 };
enum : BYTE { FF_DONTCARE = 0x00, FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30 };
// tmPitchAndFamily bits (TMPF_FIXED_PITCH set means variable pitch, as
// the platform has it).
enum : BYTE { TMPF_FIXED_PITCH = 1, TMPF_VECTOR = 2, TMPF_TRUETYPE = 4 };
// Font types handed to a FONTENUMPROCW.
enum : DWORD { RASTER_FONTTYPE = 1, DEVICE_FONTTYPE = 2, TRUETYPE_FONTTYPE = 4 };
// The stock font a context starts with: System at its middle size.
enum : int { SYSTEM_FONT = 13 };

// The alignments beside hostGdi.h's TA_LEFT, TA_TOP and TA_BASELINE, as
// plain constants so that they combine with those without casts.
constexpr UINT TA_NOUPDATECP = 0, TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8;
enum : UINT {
  DT_TOP = 0, DT_LEFT = 0, DT_CENTER = 0x0001, DT_RIGHT = 0x0002, DT_VCENTER = 0x0004, DT_BOTTOM = 0x0008,
  DT_WORDBREAK = 0x0010, DT_SINGLELINE = 0x0020, DT_EXPANDTABS = 0x0040, DT_NOCLIP = 0x0100,
  DT_CALCRECT = 0x0400, DT_NOPREFIX = 0x0800
};
enum : UINT { ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004 };

struct LOGFONTW {
  LONG lfHeight;  // negative: character height; positive: cell height; 0: the face's default
  LONG lfWidth;   // average character width; 0: the face's own
  LONG lfEscapement, lfOrientation;  // kept, not applied
  LONG lfWeight;  // 600 and above: bold
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
  BYTE lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
  LONG tmAveCharWidth, tmMaxCharWidth, tmWeight, tmOverhang;
  LONG tmDigitizedAspectX, tmDigitizedAspectY;
  WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
// The fields of TEXTMETRICW, then these.
struct NEWTEXTMETRICW : TEXTMETRICW {
  DWORD ntmFlags;  // NTM_*
  UINT ntmSizeEM, ntmCellHeight, ntmAvgWidth;
};
enum : DWORD { NTM_ITALIC = 0x01, NTM_BOLD = 0x20, NTM_REGULAR = 0x40 };
struct FONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
};
struct NEWTEXTMETRICEXW {
  NEWTEXTMETRICW ntmTm;
  FONTSIGNATURE ntmFontSig;
};
struct ENUMLOGFONTEXW {
  LOGFONTW elfLogFont;
  WCHAR elfFullName[LF_FULLFACESIZE];
  WCHAR elfStyle[LF_FACESIZE];
  WCHAR elfScript[LF_FACESIZE];
};
// Called with an ENUMLOGFONTEXW and a NEWTEXTMETRICEXW; answering 0 stops
// the enumeration, whose answer is then that 0.
typedef int (CALLBACK *FONTENUMPROCW)(const LOGFONTW *font, const TEXTMETRICW *metrics, DWORD fontType,
                                      LPARAM data);

// Null (ERROR_INVALID_PARAMETER) for a null description.
HFONT CreateFontIndirectW(const LOGFONTW *font);
// The metrics of the context's font.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW *metrics);
// An empty face name (or null font) lists one font of every family, the
// raster faces first and then the TrueType ones by name; a face name lists
// that family's fonts: a raster face one per size (lfHeight the cell), a
// TrueType face one per style it has (regular, italic, bold, bold italic;
// its metrics at the em square).  Aliases are not families.  The
// character set is not looked at.  A printer's context lists its TrueType
// faces only.  Answers the callback's last answer (1 when nothing is
// listed), 0 for a bad context or a null callback.
int EnumFontFamiliesExW(HDC dc, LOGFONTW *font, FONTENUMPROCW callback, LPARAM data, DWORD flags);
// Width and height of the text in the context's font (logical units): the
// sum of the characters' advances, no kerning.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE *size);
// Bytes of the ANSI code page; a lead byte and its trail are one character.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE *size);
// The advance of each character from first to last.
BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, INT *widths);
// Draws with the text colour combined by the ROP2 mode, the background
// (mode and colour: an opaque context fills the run's cell), the
// alignment (TA_LEFT/RIGHT/CENTER, TA_TOP/BASELINE/BOTTOM, TA_UPDATECP),
// the clip and the mapping of the context.  Under MM_ANISOTROPIC extents
// that scale, the font is drawn at its size in device pixels (its height
// times the vertical scale) and lengths answer in logical units.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
// ETO_OPAQUE fills the rectangle with the background colour first;
// ETO_CLIPPED clips the text to it.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT *rect, LPCWSTR text, UINT count, const INT *dx);
// Tabs advance to the next stop: the positions given (from tabOrigin;
// negative ones, right-aligning stops elsewhere, count as positive), then
// on at the last two's interval (one position: its distance; none: 8
// average widths).  Answers height << 16 | width of the text drawn, 0 on
// failure.
LONG TabbedTextOutW(HDC dc, int x, int y, LPCWSTR text, int count, int tabCount, const INT *tabStops,
                    int tabOrigin);
// Draws text (count -1: up to its terminator) in the rectangle, clipped to
// it unless DT_NOCLIP, or with DT_CALCRECT only measures it, setting the
// rectangle's right and bottom; CR LF, LF or CR break lines, DT_WORDBREAK
// breaks at spaces to fit the width, DT_CENTER and DT_RIGHT place each
// line; DT_VCENTER and DT_BOTTOM place a DT_SINGLELINE line.  Unless
// DT_NOPREFIX, "&&" draws "&" and "&x" an underlined x.  Tabs are drawn as
// they are.  Answers the height of the text.
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
// Copies the face of the context's font (the face used, after aliases),
// at most size - 1 characters and a terminator; answers the characters
// copied with the terminator (the length needed for a null buffer).
int GetTextFaceW(HDC dc, int size, LPWSTR face);
