// Measuring and drawing runs of text.  The ink of the glyphs is the text
// colour combined with the destination by the context's ROP2 mode; the
// background of an opaque context is its colour over the run's cell.
// A mapping that scales draws the font at the device's size
// (dcDeviceFont).
#include <algorithm>
#include "hostCodePage.h"
#include "hostError.h"
#include "hostFontFace.h"

// Code points of the text: a surrogate pair is one.
template <typename F>
static void eachCode(const WCHAR *text, int count, F f) {
  for (int i = 0; i < count; i++) {
    uint32_t c = text[i];
    int units = 1;
    // Only a high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A lone half, or a high one that ends the text, goes to f as it
    // stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00), units = 2;
    f(c, i);
    i += units - 1;
  }
}

// The sum is kept in 64 bits and capped at INT32_MAX, so a very long run cannot wrap to a negative
// width.
int textWidth(FontInstance &font, const WCHAR *text, int count) {
  int64_t width = 0;
  eachCode(text, count, [&](uint32_t c, int) { width += fontGlyph(font, c).advance; });
  return (int)std::min<int64_t>(width, INT32_MAX);
}

bool textPlace(DcRecord *d, TextPlace *p) {
  if (!dcTarget(d, &p->t)) return false;
  p->font = dcDeviceFont(d);
  // The colours become pixel values of the target's surface, so dcTarget must have filled p->t
  // before this.
  p->ink = pixelOfColourAt(p->t.surface, d->textColour);
  p->background = pixelOfColourAt(p->t.surface, d->bkColour);
  p->rop = rop3OfRop2(d->rop2);
  return true;
}

// Answers where the pen starts: the left end of the baseline in surface coordinates, that is
// device coordinates plus the target's origin. Call it once per output call, because TA_UPDATECP
// moves the context's current position here.
POINT textOrigin(DcRecord *d, const TextPlace &p, int x, int y, int width) {
  UINT align = d->textAlign;
  if (align & TA_UPDATECP) x = d->position.x, y = d->position.y;
  POINT at = dcToDevice(d, x, y);
  at.x += p.t.origin.x, at.y += p.t.origin.y;
  // TA_CENTER (6) contains the bit of TA_RIGHT (2), so the whole field is masked and compared for
  // equality; a test of the TA_RIGHT bit alone would match centred text too.
  UINT horizontal = align & TA_CENTER, vertical = align & TA_BASELINE;
  if (horizontal == TA_RIGHT) at.x -= width;
  else if (horizontal == TA_CENTER)
    at.x -= width / 2;
  const TEXTMETRICW &m = p.font->metrics;
  // From the top of the cell the baseline is the ascent further down; from the bottom it is the
  // descent further up. Baseline alignment needs no shift.
  if (vertical == TA_TOP) at.y += m.tmAscent;
  else if (vertical == TA_BOTTOM)
    at.y -= m.tmDescent;
  // Left-aligned text moves the position on past the run, right-aligned text moves it back, and
  // centred text leaves it alone. The width is in device pixels and the position in logical units,
  // hence the conversion.
  if (align & TA_UPDATECP) {
    if (horizontal == TA_LEFT) d->position.x += toLogicalX(d, width);
    else if (horizontal == TA_RIGHT)
      d->position.x -= toLogicalX(d, width);
  }
  return at;
}

void textBackground(const TextPlace &p, POINT origin, int width) {
  const TEXTMETRICW &m = p.font->metrics;
  // targetFill takes device coordinates, but origin already includes the target's origin, so that
  // is taken off again.
  RECT cell = {origin.x - p.t.origin.x, origin.y - m.tmAscent - p.t.origin.y, 0, 0};
  cell.right = cell.left + width, cell.bottom = cell.top + m.tmHeight;
  targetFill(p.t, cell, p.background);
}

static void inkRows(const TextPlace &p, int left, int top, int width, int rows) {
  for (int y = top; y < top + rows; y++)
    for (int x = left; x < left + width; x++) targetPlot(p.t, x, y, p.ink, p.rop);
}

void textInk(const TextPlace &p, POINT origin, const WCHAR *text, int count, const INT *dx) {
  int64_t pen = origin.x;
  eachCode(text, count, [&](uint32_t c, int i) {
    const Glyph &g = fontGlyph(*p.font, c);
    // Glyph rows are padded to whole bytes with the leftmost pixel in the high bit: pixel x = 10
    // is in byte 1, shifted down by 7 - 2 = 5.
    int rowBytes = (g.width + 7) / 8;
    for (int y = 0; y < g.rows; y++)
      for (int x = 0; x < g.width; x++)
        if (g.bits[(size_t)y * rowBytes + x / 8] >> (7 - x % 8) & 1)
          targetPlot(p.t, (int)pen + g.left + x, origin.y - g.top + y, p.ink, p.rop);
    pen += dx ? dx[i] : g.advance;
  });
  // The underline and strike-out span the pen's travel, not the ink. Negative dx entries can leave
  // the pen left of its start, which counts as width 0.
  int width = (int)std::clamp<int64_t>(pen - origin.x, 0, INT32_MAX);
  const FontInstance &f = *p.font;
  if (f.logical.lfUnderline) textUnderline(p, origin, width);
  if (f.logical.lfStrikeOut) inkRows(p, origin.x, origin.y + f.strikeTop, width, f.strikeRows);
}

void textUnderline(const TextPlace &p, POINT origin, int width) {
  inkRows(p, origin.x, origin.y + p.font->underlineTop, width, p.font->underlineRows);
}

static int runWidth(FontInstance &font, const WCHAR *text, int count, const INT *dx) {
  if (!dx) return textWidth(font, text, count);
  int64_t width = 0;
  for (int i = 0; i < count; i++) width += dx[i];
  return (int)std::clamp<int64_t>(width, 0, INT32_MAX);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT *rect, LPCWSTR text, UINT count, const INT *dx) {
  // The count is passed on as an int below, so values beyond INT32_MAX are refused here.
  if ((count > 0 && !text) || count > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  TextPlace p;
  std::vector<INT> deviceDx;
  if (d && dx) {
    // Each character's device advance from the logical sums.
    int64_t sum = 0;
    // Taking differences of converted sums keeps rounding errors from piling up. At 1.5 pixels a
    // unit, rounding down, three advances of 1 end at 1, 3 and 4, giving 1, 2, 1; converted singly
    // they would total only 3.
    for (UINT i = 0; i < count; i++) {
      LONG before = toDeviceX(d, sum);
      sum += dx[i];
      deviceDx.push_back(toDeviceX(d, sum) - before);
    }
    // With a count of 0 the vector is empty and this pointer may be null; the run then measures 0
    // either way.
    dx = deviceDx.data();
  }
  if (d && textPlace(d, &p)) {
    int width = runWidth(*p.font, text, (int)count, dx);
    POINT at = textOrigin(d, p, x, y, width);
    // The opaque rectangle is filled before ETO_CLIPPED narrows the clip, and the run's own
    // background and ink come after it, so both are held to the rectangle.
    if (rect && (options & ETO_OPAQUE)) targetFill(p.t, dcRectToDevice(d, *rect), p.background);
    if (rect && (options & ETO_CLIPPED)) {
      RECT r = dcRectToDevice(d, *rect);
      // The clip is kept in surface coordinates, unlike the rectangle handed to targetFill. Only
      // this call's TextPlace is narrowed.
      OffsetRect(&r, p.t.origin.x, p.t.origin.y);
      p.t.clip = regionAnd(p.t.clip, {r});
    }
    if (d->bkMode == OPAQUE) textBackground(p, at, width);
    textInk(p, at, text, (int)count, dx);
  }
  hostWaitUnlock();
  return d != nullptr;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(dc, x, y, 0, nullptr, text, (UINT)count, nullptr);
}

// Bytes of the ANSI code page as wide text: a lead byte with the byte
// after it is one character; what does not convert is U+FFFD.
static std::u16string ansiText(LPCSTR text, int count) {
  std::u16string wide;
  // The whole text is tried at once, first for its length and then for its contents. Only when
  // that yields nothing does the loop below convert character by character, so that a bad one
  // costs just itself.
  int n = count > 0 ? MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0) : 0;
  if (n > 0) {
    wide.resize((size_t)n);
    MultiByteToWideChar(CP_ACP, 0, text, count, &wide[0], n);
    return wide;
  }
  for (int i = 0; i < count; i++) {
    // A lead byte at the very end has no trail to take, so it is converted alone.
    int bytes = IsDBCSLeadByte((BYTE)text[i]) && i + 1 < count ? 2 : 1;
    WCHAR c[2];
    int units = MultiByteToWideChar(CP_ACP, 0, text + i, bytes, c, 2);
    wide.append(units > 0 ? std::u16string(c, (size_t)units) : std::u16string(1, u'\xFFFD'));
    i += bytes - 1;
  }
  return wide;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string wide = ansiText(text, count);
  // The wide length is passed, not count: a lead byte and its trail are two bytes but can become
  // one unit.
  return TextOutW(dc, x, y, wide.data(), (int)wide.size());
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE *size) {
  if (count < 0 || (count > 0 && !text) || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (d) {
    // Measuring uses the same device-sized font as drawing, then converts back, so extents agree
    // with what TextOutW covers under a scaling mapping.
    FontInstance *f = dcDeviceFont(d);
    *size = {toLogicalX(d, textWidth(*f, text, count)), toLogicalY(d, f->metrics.tmHeight)};
  }
  hostWaitUnlock();
  return d != nullptr;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE *size) {
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string wide = ansiText(text, count);
  return GetTextExtentPoint32W(dc, wide.data(), (int)wide.size(), size);
}

BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, INT *widths) {
  // widths needs last - first + 1 entries. The upper bound also keeps c++ from wrapping, which
  // would make the loop endless for last = 0xFFFFFFFF.
  if (first > last || last > 0x10FFFF || !widths) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (d)
    for (UINT c = first; c <= last; c++) widths[c - first] = toLogicalX(d, fontGlyph(*dcDeviceFont(d), c).advance);
  hostWaitUnlock();
  return d != nullptr;
}

// Stops at tabOrigin + the positions given, then on at the last interval
// (the one position's distance, or 8 average widths with none).
static int nextStop(int at, int count, const INT *stops, int average) {
  int last = 0, interval = 8 * std::max(average, 1);
  // A stop must lie strictly beyond at, so a tab that starts exactly on a stop goes to a later
  // one.
  for (int i = 0; i < count; i++) {
    int stop = std::abs(stops[i]);
    if (stop > at) return stop;
    last = std::max(last, stop);
  }
  // Stops 40 and 100 repeat every 60, so from 130 the next is 160. A single stop at 0, or a last
  // stop not beyond the one before it, keeps the interval of 8 averages, which is never 0 and so
  // can be divided by.
  if (count == 1 && std::abs(stops[0]) > 0) interval = std::abs(stops[0]);
  else if (count >= 2 && std::abs(stops[count - 1]) > std::abs(stops[count - 2]))
    interval = std::abs(stops[count - 1]) - std::abs(stops[count - 2]);
  int64_t past = (int64_t)at - last;  // negative when the text starts left of tabOrigin
  // Division rounds down on both sides of zero. With no stops and an interval of 56, at = -10
  // gives steps = -1 and the next stop 0; plain division would give 56.
  int64_t steps = past >= 0 ? past / interval : -((-past + interval - 1) / interval);
  int64_t next = last + (steps + 1) * interval;
  return (int)std::min<int64_t>(next, INT32_MAX);
}

LONG TabbedTextOutW(HDC dc, int x, int y, LPCWSTR text, int count, int tabCount, const INT *tabStops, int tabOrigin) {
  if (count < 0 || (count > 0 && !text) || tabCount < 0 || (tabCount > 0 && !tabStops)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  TextPlace p;
  LONG answer = 0;
  if (d && textPlace(d, &p)) {
    // Each run's start from x, then the whole width.
    std::vector<std::pair<int, int>> runs;  // first unit, start
    int at = 0, from = 0;
    int average = toLogicalX(d, p.font->metrics.tmAveCharWidth);
    // Going one past the end closes the last run as a tab would, so even an empty text has one
    // run.
    for (int i = 0; i <= count; i++) {
      if (i < count && text[i] != '\t') continue;
      runs.push_back({from, at});
      at += textWidth(*p.font, text + from, i - from);
      // at counts device pixels from the text's start, while stops are logical and count from
      // tabOrigin. Unscaled, with x = 10, tabOrigin = 0 and stops every 56, at = 30 is position
      // 40; its stop is 56, so the next run starts at 46.
      if (i < count)
        at = toDeviceX(d, (int64_t)nextStop(toLogicalX(d, at) + x - tabOrigin, tabCount, tabStops, average) - x + tabOrigin);
      from = i + 1;
    }
    // Alignment uses the full width, tabs included, so the runs shift together. The single
    // background fill also covers the gaps between them.
    POINT origin = textOrigin(d, p, x, y, at);
    if (d->bkMode == OPAQUE) textBackground(p, origin, at);
    for (size_t r = 0; r < runs.size(); r++) {
      // The next run begins just after the tab, so one less is the tab itself, which is not drawn.
      int end = r + 1 < runs.size() ? runs[r + 1].first - 1 : count;
      textInk(p, {origin.x + runs[r].second, origin.y}, text + runs[r].first, end - runs[r].first, nullptr);
    }
    // The mask keeps a large width out of the height's half: height 16 and width 100 give
    // 0x00100064.
    answer = (LONG)(toLogicalY(d, p.font->metrics.tmHeight) << 16 | (toLogicalX(d, at) & 0xFFFF));
  }
  hostWaitUnlock();
  return answer;
}
