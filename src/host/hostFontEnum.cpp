// Font enumeration.  The list is made under the lock and handed to the
// callback after it, so the callback may use any call.
#include "hostError.h"
#include "hostFontFace.h"

namespace {

// One callback's arguments, held by value so that they outlast the lock under which they were
// gathered.
struct Listed {
  ENUMLOGFONTEXW font;
  NEWTEXTMETRICEXW metrics;
  DWORD type;
};

// room counts the terminator, so it must be at least 1; a longer name is cut.
void copyName(WCHAR *to, const std::u16string &name, size_t room) {
  size_t n = name.copy(to, room - 1);
  to[n] = 0;
}

Listed listed(const std::u16string &face, const TEXTMETRICW &m, DWORD type, const char16_t *style) {
  Listed l = {};
  LOGFONTW &f = l.font.elfLogFont;
  f.lfHeight = m.tmHeight;
  f.lfWidth = m.tmAveCharWidth;
  f.lfWeight = m.tmWeight;
  f.lfItalic = m.tmItalic;
  f.lfCharSet = m.tmCharSet;
  // TMPF_FIXED_PITCH is set for fonts of variable pitch, so the test reads the wrong way round on
  // purpose. The upper four bits carry the family unchanged.
  f.lfPitchAndFamily = (BYTE)((m.tmPitchAndFamily & TMPF_FIXED_PITCH ? VARIABLE_PITCH : FIXED_PITCH) |
                              (m.tmPitchAndFamily & 0xF0));
  copyName(f.lfFaceName, face, LF_FACESIZE);
  std::u16string full = face;
  if (type == TRUETYPE_FONTTYPE && std::u16string(style) != u"Regular") full += u" " + std::u16string(style);
  copyName(l.font.elfFullName, full, LF_FULLFACESIZE);
  copyName(l.font.elfStyle, style, LF_FACESIZE);
  copyName(l.font.elfScript, u"Western", LF_FACESIZE);
  // Fills the TEXTMETRICW part alone; the ntm fields stay zero until listSystem or listTrueType
  // sets them.
  static_cast<TEXTMETRICW &>(l.metrics.ntmTm) = m;
  l.type = type;
  return l;
}

void listSystem(int size, std::vector<Listed> *out) {
  FontInstance f = {};
  systemRealise(f, size);
  // systemRealise is called directly here, without fontRealise, which is what otherwise sets a
  // raster font's weight.
  f.metrics.tmWeight = FW_NORMAL;
  Listed l = listed(f.face, f.metrics, RASTER_FONTTYPE, u"Regular");
  l.metrics.ntmTm.ntmFlags = NTM_REGULAR;
  l.metrics.ntmTm.ntmSizeEM = (UINT)(f.metrics.tmHeight - f.metrics.tmInternalLeading);
  l.metrics.ntmTm.ntmCellHeight = (UINT)f.metrics.tmHeight;
  l.metrics.ntmTm.ntmAvgWidth = (UINT)f.metrics.tmAveCharWidth;
  out->push_back(l);
}

void listTrueType(const std::u16string &family, FaceStyle style, std::vector<Listed> *out) {
  static const char16_t *names[] = {u"Regular", u"Italic", u"Bold", u"Bold Italic"};
  NEWTEXTMETRICW m;
  if (!trueTypeEmMetrics(family, style, &m)) return;
  // Bold counts 2 and italic 1, so bold italic picks names[3]. trueTypeStyles sorts by the same
  // sum.
  Listed l = listed(family, m, TRUETYPE_FONTTYPE, names[style.bold * 2 + style.italic]);
  l.metrics.ntmTm = m;
  out->push_back(l);
}

}  // namespace

int EnumFontFamiliesExW(HDC dc, LOGFONTW *font, FONTENUMPROCW callback, LPARAM data, DWORD) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<Listed> fonts;
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  // A printer has its TrueType faces only.
  bool ok = d != nullptr, raster = ok && !d->printer;
  std::u16string face = font ? faceNameOf(*font) : u"", lower = faceKey(face);
  if (ok && face.empty()) {
    if (raster) listSystem(0, &fonts);
    // Without a face name each family is listed once, in its first style by that order: the
    // regular one where it exists. A named family gets all its styles further down.
    for (const std::u16string &family : trueTypeFamilies()) listTrueType(family, trueTypeStyles(family)[0], &fonts);
  } else if (raster && lower == u"system") {
    for (int i = 0; i < systemSizeCount(); i++) listSystem(i, &fonts);
  } else if (ok) {
    std::vector<std::u16string> families = trueTypeFamilies();
    for (const std::u16string &family : families)
      if (faceKey(family) == lower)
        for (FaceStyle style : trueTypeStyles(family)) listTrueType(family, style, &fonts);
  }
  hostWaitUnlock();
  if (!ok) return 0;
  // Stands when nothing matched, so an empty list answers 1 and is told apart from a bad context's
  // 0.
  int answer = 1;
  for (const Listed &l : fonts) {
    // The lock is free by now. A zero from the callback ends the listing and becomes the result.
    answer = callback(&l.font.elfLogFont, (const TEXTMETRICW *)&l.metrics, l.type, data);
    if (!answer) break;
  }
  return answer;
}
