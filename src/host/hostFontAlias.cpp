// Which face a logical font gets.  Face names are compared without regard
// to case.  The alias table maps the usual names to the DejaVu families:
// | names                                                          | family           |
// |----------------------------------------------------------------|------------------|
// | Arial, Helvetica, MS Sans Serif, Microsoft Sans Serif, Tahoma,  | DejaVu Sans      |
// | Verdana, Segoe UI, Liberation Sans, Sans, Sans Serif, sans-serif |                  |
// | Times New Roman, Times, MS Serif, Georgia, Liberation Serif,   | DejaVu Serif     |
// | Serif                                                          |                  |
// | Courier New, Courier, Consolas, Lucida Console, Liberation Mono, | DejaVu Sans Mono |
// | Monospace, Mono                                                |                  |
// Any other name is looked for among the families found; an empty,
// unknown or absent one (or "System") gives System.
#include "hostFontFace.h"

namespace {

// Names as faceKey gives them.
const struct {
  const char16_t *family;
  const char16_t *names[11];
} aliases[] = {
    {u"DejaVu Sans",
     {u"arial", u"helvetica", u"ms sans serif", u"microsoft sans serif", u"tahoma", u"verdana", u"segoe ui",
      u"liberation sans", u"sans", u"sans serif", u"sans-serif"}},
    {u"DejaVu Serif", {u"times new roman", u"times", u"ms serif", u"georgia", u"liberation serif", u"serif"}},
    {u"DejaVu Sans Mono",
     {u"courier new", u"courier", u"consolas", u"lucida console", u"liberation mono", u"monospace", u"mono"}},
};

}  // namespace

std::u16string faceKey(std::u16string name) {
  for (char16_t &c : name)
    if (c >= 'A' && c <= 'Z') c = (char16_t)(c + 32);
  return name;
}

std::u16string faceNameOf(const LOGFONTW &logical) {
  size_t n = 0;
  while (n < LF_FACESIZE - 1 && logical.lfFaceName[n]) n++;
  return std::u16string(logical.lfFaceName, n);
}

std::shared_ptr<FontInstance> fontRealise(const LOGFONTW &logical) {
  auto font = std::make_shared<FontInstance>();
  font->logical = logical;
  font->logical.lfFaceName[LF_FACESIZE - 1] = 0;
  std::u16string family = faceNameOf(logical), key = faceKey(family);
  for (const auto &a : aliases)
    for (const char16_t *name : a.names)
      if (name && key == name) family = a.family;
  if (family.empty() || key == u"system" || !trueTypeRealise(*font, family))
    systemRealise(*font, systemSizeFor(logical.lfHeight));
  TEXTMETRICW &m = font->metrics;
  if (font->type == RASTER_FONTTYPE) m.tmWeight = font->boldMade ? FW_BOLD : FW_NORMAL;
  m.tmItalic = logical.lfItalic != 0;
  m.tmUnderlined = logical.lfUnderline != 0;
  m.tmStruckOut = logical.lfStrikeOut != 0;
  return font;
}
