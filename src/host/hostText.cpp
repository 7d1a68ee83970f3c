// Text laid out in a rectangle: lines at CR LF, LF or CR, and with
// DT_WORDBREAK at spaces so that each line fits the width (a word wider
// than it stays whole on a line of its own; the spaces at a break are not
// drawn).  Lines are the font's cell height apart, from the top, or placed
// by DT_VCENTER and DT_BOTTOM for a single line; DT_CENTER and DT_RIGHT
// place each line in the width.  Empty text has no line.
#include <algorithm>
#include "hostError.h"
#include "hostFontFace.h"

namespace {

struct Line {
  int from, count, width;
};

bool isBreak(WCHAR c) { return c == '\r' || c == '\n'; }

// Breaks the paragraph [from, end) to fit width.
void wrap(FontInstance &font, const WCHAR *text, int from, int end, int width, std::vector<Line> *lines) {
  while (true) {
    int fit = end;
    int full = textWidth(font, text + from, end - from);
    if (full > width) {
      // The last space after a word whose text before it fits, else the
      // end of the first word.
      fit = -1;
      for (int i = from + 1; i < end; i++)
        if (text[i] == ' ' && text[i - 1] != ' ' && textWidth(font, text + from, i - from) <= width) fit = i;
      if (fit < 0) {
        fit = from;
        while (fit < end && text[fit] == ' ') fit++;
        while (fit < end && text[fit] != ' ') fit++;
      }
    }
    int last = fit;
    while (last > from && text[last - 1] == ' ' && fit < end) last--;
    lines->push_back({from, last - from, textWidth(font, text + from, last - from)});
    if (fit >= end) return;
    from = fit;
    while (from < end && text[from] == ' ') from++;
    if (from >= end) return;
  }
}

}  // namespace

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!rect || (!text && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = count < 0 ? (int)wideLength(text) : count;
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (!d) {
    hostWaitUnlock();
    return 0;
  }
  FontInstance &font = *dcFont(d);
  std::vector<Line> lines;
  int width = rect->right - rect->left;
  if (n == 0) {
    // No text, no line.
  } else if (format & DT_SINGLELINE) {
    lines.push_back({0, n, textWidth(font, text, n)});
  } else {
    for (int from = 0; from <= n;) {
      int end = from;
      while (end < n && !isBreak(text[end])) end++;
      if (format & DT_WORDBREAK) wrap(font, text, from, end, width, &lines);
      else
        lines.push_back({from, end - from, textWidth(font, text + from, end - from)});
      if (end >= n) break;
      from = end + (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n' ? 2 : 1);
      if (from >= n) break;
    }
  }
  int lineHeight = font.metrics.tmHeight, height = lineHeight * (int)lines.size();
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line &l : lines) widest = std::max(widest, l.width);
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
  } else {
    TextPlace p;
    if (textPlace(d, &p)) {
      UINT align = d->textAlign;
      d->textAlign = TA_LEFT | TA_BASELINE;
      if (!(format & DT_NOCLIP)) {
        RECT r = dcRectToDevice(d, *rect);
        OffsetRect(&r, p.t.origin.x, p.t.origin.y);
        p.t.clip = regionAnd(p.t.clip, {r});
      }
      int top = rect->top;
      if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - height) / 2;
      else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        top = rect->bottom - height;
      for (size_t i = 0; i < lines.size(); i++) {
        const Line &l = lines[i];
        int x = rect->left;
        if (format & DT_CENTER) x += (width - l.width) / 2;
        else if (format & DT_RIGHT)
          x = rect->right - l.width;
        POINT at = textOrigin(d, p, x, top + (int)i * lineHeight + font.metrics.tmAscent, l.width);
        if (d->bkMode == OPAQUE) textBackground(p, at, l.width);
        textInk(p, at, text + l.from, l.count, nullptr);
      }
      d->textAlign = align;
    }
  }
  hostWaitUnlock();
  return height;
}
