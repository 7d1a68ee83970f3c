// The description format both ways and fonts made from descriptions.
// Reading follows the scan of "%[^~]~%i~%i~%i~%i~%i~%[^~]~%i~%i~%i~%i":
// a text field is one character or more, a number may have a sign and a
// 0x or 0 prefix, and the first field that does not match ends the
// reading.  Text fields are read in place, never into a fixed buffer: a
// face over 31 characters is cut to the 31 the logical font holds.
#include "ntfont.h"
#include <cstring>

struct CharSetName {
  const char *name;
  BYTE set;
};
static const CharSetName charSetNames[] = {{"ansi", 0}, {"symbol", 2}, {"kanji", 128}, {"oem", 255}};
static const char specialPrefix[] = "special";

namespace {
// A piece of the description from start up to but not including end. It points into the caller's
// string and is valid only as long as that is.
struct Span {
  const WCHAR *start, *end;
};
// The position moves only past a field that matched, so a failed read leaves it in place.
struct Reader {
  const WCHAR *p;
};
} // namespace

static bool isSpace(WCHAR c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 99 is above each base in use, so the one comparison with the base both accepts digits and ends
// the number.
static int digitValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

static bool readText(Reader *r, Span *out) {
  const WCHAR *p = r->p;
  while (*p && *p != '~') p++;
  // An empty field is a mismatch and ends the whole reading.
  if (p == r->p) return false;
  *out = Span{r->p, p};
  r->p = p;
  return true;
}

// A value beyond 32 bits is held at the nearest end of the range.
static bool readNumber(Reader *r, int32_t *out) {
  const WCHAR *p = r->p;
  while (isSpace(*p)) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  int base = 10;
  // The prefix counts only with a hexadecimal digit after it: "0x1F" is 31, while "0xg" reads as
  // octal 0 and stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading 0 is not skipped, so a lone "0" still has a digit to read; "010" is 8.
    base = 8;
  }
  // A sign or blanks without a digit are no number.
  if (digitValue(*p) >= base) return false;
  int64_t value = 0;
  // Once the value has passed 0x80000000 further digits are skipped without being added. The
  // 64-bit value cannot overflow, and the reader still ends behind the last digit.
  for (; digitValue(*p) < base; p++)
    if (value <= 0x80000000LL) value = value * base + digitValue(*p);
  if (negative) value = -value;
  *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
  r->p = p;
  return true;
}

static bool spanIs(const Span &s, const char *text) {
  size_t n = strlen(text);
  if ((size_t)(s.end - s.start) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (s.start[i] != (WCHAR)text[i]) return false;
  return true;
}

// A named set, else the decimal number after "special"; anything else is 0.
static BYTE charSetOf(const Span &name) {
  for (const CharSetName &c : charSetNames)
    if (spanIs(name, c.name)) return c.set;
  size_t prefix = sizeof specialPrefix - 1;
  // The length is tested first, so the prefix span never runs past the end of the name.
  if ((size_t)(name.end - name.start) < prefix || !spanIs(Span{name.start, name.start + prefix}, specialPrefix))
    return 0;
  // "special204" gives 204. The value is kept to 16 bits on the way and cut to a byte at the end,
  // so "special300" gives 44.
  uint32_t value = 0;
  for (const WCHAR *p = name.start + prefix; p < name.end && *p >= '0' && *p <= '9'; p++)
    value = (value * 10 + (uint32_t)(*p - '0')) & 0xFFFF;
  return (BYTE)value;
}

// The order is that of the fields in the string, and the values index numbers. FieldType is read
// only to reach the fields behind it.
enum DescriptionField {
  FieldFace, FieldHeight, FieldWeight, FieldItalic, FieldUnderline, FieldStrikeOut, FieldCharSet, FieldType,
  FieldWidth, FieldEscapement, FieldOrientation, FieldCount
};

void ntFontReadDescription(const WCHAR *description, LOGFONTW *font) {
  *font = LOGFONTW{};
  Reader r = {description};
  Span face = {}, charSet = {};
  int32_t numbers[FieldCount] = {};
  // Ends as the number of fields that matched; the numbers of the others stay 0.
  int fields = 0;
  for (; fields < FieldCount; fields++) {
    if (fields > 0) {
      if (*r.p != '~') break;
      r.p++;
    }
    bool text = fields == FieldFace || fields == FieldCharSet;
    if (text ? !readText(&r, fields == FieldFace ? &face : &charSet) : !readNumber(&r, &numbers[fields])) break;
  }
  // A face that did not match leaves both pointers null and the length 0.
  size_t faceLength = (size_t)(face.end - face.start);
  if (faceLength > LF_FACESIZE - 1) faceLength = LF_FACESIZE - 1;
  for (size_t i = 0; i < faceLength; i++) font->lfFaceName[i] = face.start[i];
  font->lfHeight = numbers[FieldHeight];
  font->lfWeight = numbers[FieldWeight];
  font->lfItalic = (BYTE)numbers[FieldItalic];
  font->lfUnderline = (BYTE)numbers[FieldUnderline];
  font->lfStrikeOut = (BYTE)numbers[FieldStrikeOut];
  font->lfWidth = numbers[FieldWidth];
  font->lfEscapement = numbers[FieldEscapement];
  font->lfOrientation = numbers[FieldOrientation];
  // The character set has index 6, so it was read only if at least seven fields matched.
  if (fields > FieldCharSet) font->lfCharSet = charSetOf(charSet);
}

HFONT ntFontFromDescription(HDC context, const WCHAR *description, TEXTMETRICW *textMetrics) {
  LOGFONTW logical;
  ntFontReadDescription(description, &logical);
  // This alignment stays set in the caller's context after the return; only the font selection is
  // put back.
  SetTextAlign(context, TA_BASELINE);
  HFONT font = CreateFontIndirectW(&logical);
  if (!font) return nullptr;
  HGDIOBJ previous = SelectObject(context, font);
  if (previous == HGDI_ERROR || !GetTextMetricsW(context, textMetrics)) {
    // A font must not be selected in a context when it is deleted, so the previous one goes back
    // first.
    if (previous != HGDI_ERROR) SelectObject(context, previous);
    DeleteObject(font);
    return nullptr;
  }
  SelectObject(context, previous);
  return font;
}

// The put functions answer the new end position and stop at FontDescriptionLimit - 1, which leaves
// room for the terminator. What does not fit is dropped.
static uint32_t putText(WCHAR *out, uint32_t at, const char *text) {
  while (*text && at < FontDescriptionLimit - 1) out[at++] = (WCHAR)*text++;
  return at;
}

static uint32_t putNumber(WCHAR *out, uint32_t at, int64_t value) {
  char digits[24];
  uint32_t n = 0;
  uint64_t magnitude = value < 0 ? (uint64_t)-value : (uint64_t)value;
  // Digits come out last first and are then copied backwards: -120 is gathered as 0, 2, 1, - and
  // written "-120". The do loop gives zero its one digit.
  do digits[n++] = (char)('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (value < 0) digits[n++] = '-';
  while (n > 0 && at < FontDescriptionLimit - 1) out[at++] = (WCHAR)digits[--n];
  return at;
}

static uint32_t putTilde(WCHAR *out, uint32_t at) { return at < FontDescriptionLimit - 1 ? (out[at] = '~', at + 1) : at; }

uint32_t ntFontDescribe(const LOGFONTW *font, LONG height, DWORD type, WCHAR *out) {
  uint32_t at = 0;
  // Needs no limit check: a face has at most 32 characters, far below FontDescriptionLimit.
  for (uint32_t i = 0; i < LF_FACESIZE && font->lfFaceName[i]; i++) out[at++] = font->lfFaceName[i];
  const int64_t numbers[] = {height, font->lfWeight, font->lfItalic, font->lfUnderline, font->lfStrikeOut};
  for (int64_t n : numbers) at = putNumber(out, putTilde(out, at), n);
  at = putTilde(out, at);
  const char *name = nullptr;
  for (const CharSetName &c : charSetNames)
    if (c.set == font->lfCharSet) name = c.name;
  // A set without a name, say 204, is written "special204", which charSetOf reads back as 204.
  at = name ? putText(out, at, name) : putNumber(out, putText(out, at, specialPrefix), font->lfCharSet);
  at = putNumber(out, putTilde(out, at), type);
  out[at] = 0;
  return at;
}
