// Text laid out in a rectangle: lines at CR LF, LF or CR, and with
// DT_WORDBREAK at spaces so that each line fits the width (a word wider
// than it stays whole on a line of its own; the spaces at a break are not
// drawn).  Lines are the font's cell height apart, from the top, or placed
// by DT_VCENTER and DT_BOTTOM for a single line; DT_CENTER and DT_RIGHT
// place each line in the width.  Empty text has no line.  Unless
// DT_NOPREFIX, "&&" draws "&" and "&" before another character underlines
// that character.
#include <algorithm>
#include "hostError.h"
#include "hostFontFace.h"

namespace {

struct Line {
  int from, count, width;
};

bool isBreak(WCHAR c) { return c == '\r' || c == '\n'; }

// The text without its prefix marks, and where the underlined characters
// are in it.
std::u16string withoutPrefixes(const WCHAR *text, int count, std::vector<int> *marked) {
  std::u16string shown;
  for (int i = 0; i < count; i++) {
    if (text[i] == '&' && i + 1 < count) {
      i++;
      if (text[i] != '&') marked->push_back((int)shown.size());
    }
    shown += text[i];
  }
  return shown;
}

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
  std::vector<int> marked;
  std::u16string shown;
  if (!(format & DT_NOPREFIX)) {
    shown = withoutPrefixes(text, n, &marked);
    text = shown.data(), n = (int)shown.size();
  }
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (!d) {
    hostWaitUnlock();
    return 0;
  }
  // Laid out in device pixels, in the font the context draws with.
  FontInstance &font = *dcDeviceFont(d);
  std::vector<Line> lines;
  int width = toDeviceX(d, (int64_t)rect->right - rect->left);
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
    rect->right = rect->left + toLogicalX(d, widest);
    rect->bottom = rect->top + toLogicalY(d, height);
  } else {
    TextPlace p;
    if (textPlace(d, &p)) {
      RECT box = dcRectToDevice(d, *rect);
      OffsetRect(&box, p.t.origin.x, p.t.origin.y);
      if (!(format & DT_NOCLIP)) p.t.clip = regionAnd(p.t.clip, {box});
      int top = box.top;
      if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) top = box.top + (box.bottom - box.top - height) / 2;
      else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        top = box.bottom - height;
      for (size_t i = 0; i < lines.size(); i++) {
        const Line &l = lines[i];
        POINT at = {box.left, top + (int)i * lineHeight + (int)font.metrics.tmAscent};
        if (format & DT_CENTER) at.x += (box.right - box.left - l.width) / 2;
        else if (format & DT_RIGHT)
          at.x = box.right - l.width;
        if (d->bkMode == OPAQUE) textBackground(p, at, l.width);
        textInk(p, at, text + l.from, l.count, nullptr);
        for (int m : marked)
          if (m >= l.from && m < l.from + l.count)
            textUnderline(p, {at.x + textWidth(font, text + l.from, m - l.from), at.y}, textWidth(font, text + m, 1));
      }
    }
  }
  height = toLogicalY(d, height);
  hostWaitUnlock();
  return height;
}
