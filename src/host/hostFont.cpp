// Fonts as GDI objects, and what a context tells of its font.
#include "hostError.h"
#include "hostFontFace.h"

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
  if (d && metrics) *metrics = dcFont(d)->metrics;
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
      int n = std::min((int)name.size(), size - 1);
      name.copy(face, (size_t)n);
      face[n] = 0;
      answer = n + 1;
    }
  }
  hostWaitUnlock();
  return answer;
}
