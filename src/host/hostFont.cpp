// Fonts as GDI objects, and what a context tells of its font.
#include <cstdlib>
#include "hostError.h"
#include "hostFontFace.h"

// Makes font objects and answers what a context tells of its font, in logical units. A font object
// holds one FontInstance realised from a LOGFONTW, and dcFont finds it for a context. When
// anisotropic extents differ in size, dcDeviceFont realises another instance at the device's size
// and keeps it in the first one's scaled list; GetTextMetricsW turns that instance's lengths back
// through toLogicalX and toLogicalY. The helpers take no lock, so it must be held around them, as
// the Win32 calls here do.
GdiObject *makeFontObject(const LOGFONTW &logical) {
  GdiObject *o = new GdiObject{gdiFont, 0, false, 0, 0, 0, {}, {}};
  o->font = fontRealise(logical);
  return o;
}

const LOGFONTW &fontLogical(const GdiObject *font) { return font->font->logical; }

FontInstance *dcFont(DcRecord *d) {
  GdiObject *o = objectOf(d->font);
  if (!o || o->type != gdiFont) o = objectOf(stockObject(SYSTEM_FONT));
  return o->font.get();
}

static bool scales(const DcRecord *d) {
  return d->mapMode == MM_ANISOTROPIC && (std::abs((int64_t)d->viewportExtent.cx) != std::abs((int64_t)d->windowExtent.cx) ||
                                          std::abs((int64_t)d->viewportExtent.cy) != std::abs((int64_t)d->windowExtent.cy));
}

static LONG rescaled(int64_t value, int64_t to, int64_t from) {
  to = std::abs(to), from = std::abs(from);
  // Rounds to nearest on the magnitude and puts the sign back after: -13 by 3 / 2 gives (39 + 1) /
  // 2 = 20, so -20.
  int64_t r = (std::abs(value) * to + from / 2) / from;
  r = std::min<int64_t>(r, INT32_MAX);
  return (LONG)(value < 0 ? -r : r);
}

LONG toLogicalX(const DcRecord *d, int64_t v) {
  return scales(d) ? rescaled(v, d->windowExtent.cx, d->viewportExtent.cx) : (LONG)v;
}
LONG toLogicalY(const DcRecord *d, int64_t v) {
  return scales(d) ? rescaled(v, d->windowExtent.cy, d->viewportExtent.cy) : (LONG)v;
}
LONG toDeviceX(const DcRecord *d, int64_t v) {
  return scales(d) ? rescaled(v, d->viewportExtent.cx, d->windowExtent.cx) : (LONG)v;
}

FontInstance *dcDeviceFont(DcRecord *d) {
  FontInstance *f = dcFont(d);
  if (!scales(d)) return f;
  // Only magnitudes count, so a mirrored mapping shares the instance of the plain one. The 64-bit
  // casts keep std::abs defined for the lowest LONG.
  std::vector<int64_t> key = {std::abs((int64_t)d->viewportExtent.cx), std::abs((int64_t)d->windowExtent.cx),
                              std::abs((int64_t)d->viewportExtent.cy), std::abs((int64_t)d->windowExtent.cy)};
  for (auto &s : f->scaled)
    if (s.first == key) return s.second.get();
  LOGFONTW l = f->logical;
  l.lfHeight = rescaled(l.lfHeight, key[2], key[3]);
  l.lfWidth = rescaled(l.lfWidth, key[0], key[1]);
  f->scaled.push_back({key, fontRealise(l)});
  return f->scaled.back().second.get();
}

HFONT CreateFontIndirectW(const LOGFONTW *font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hostWaitLock();
  HFONT made = (HFONT)newObject(makeFontObject(*font));
  hostWaitUnlock();
  return made;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW *metrics) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  if (d && metrics) {
    TEXTMETRICW m = dcDeviceFont(d)->metrics;
    m.tmAscent = toLogicalY(d, m.tmAscent);
    m.tmDescent = toLogicalY(d, m.tmDescent);
    LONG pixels = toLogicalY(d, m.tmHeight - m.tmInternalLeading);
    // Summed from the rounded parts so that height stays ascent plus descent: 13 and 3 at half
    // size become 7 and 2, so 9, where 16 alone would give 8.
    m.tmHeight = m.tmAscent + m.tmDescent;
    m.tmInternalLeading = m.tmHeight - pixels;
    m.tmExternalLeading = toLogicalY(d, m.tmExternalLeading);
    m.tmAveCharWidth = toLogicalX(d, m.tmAveCharWidth);
    m.tmMaxCharWidth = toLogicalX(d, m.tmMaxCharWidth);
    m.tmOverhang = toLogicalX(d, m.tmOverhang);
    *metrics = m;
  }
  else if (d)
    SetLastError(ERROR_INVALID_PARAMETER);
  hostWaitUnlock();
  return d && metrics;
}

int GetTextFaceW(HDC dc, int size, LPWSTR face) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  int answer = 0;
  if (d) {
    const std::u16string &name = dcFont(d)->face;
    if (!face) {
      answer = (int)name.size() + 1;
    } else if (size <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      // The answer counts the terminator: "System" into 5 units copies 4, ends with a zero and
      // answers 5.
      int n = std::min((int)name.size(), size - 1);
      name.copy(face, (size_t)n);
      face[n] = 0;
      answer = n + 1;
    }
  }
  hostWaitUnlock();
  return answer;
}
