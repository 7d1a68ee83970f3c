// TrueType faces through FreeType, started at the first font call.  The
// faces are the DejaVu families (name 1 of the font, as the platform
// names families) in the files named DejaVu*.ttf (any case) under
// HOST_FONT_DIR when it is set,
// else under the fonts folder of each folder of XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), looked through to 8 levels.  Files are
// taken in the order of their paths; a family and style found again is
// ignored.  The search is made again when those variables change.  A
// file is opened once, when a font first needs it, and each font of it
// has a size of its own on that face, so fonts do not hold a file each.
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H
#include "hostFontFace.h"

namespace {

struct OpenFace {
  FT_Face face = nullptr;
  ~OpenFace() {
    if (face) FT_Done_Face(face);
  }
};

struct FaceFile {
  std::string path;
  std::u16string family;
  FaceStyle style;
  std::shared_ptr<OpenFace> open = {};
};

}  // namespace

struct FreeTypeSize {
  std::shared_ptr<OpenFace> open;
  FT_Size size = nullptr;
  ~FreeTypeSize() {
    if (size) FT_Done_Size(size);
  }
};

namespace {

FT_Library library;
bool started, libraryFailed;
std::string searchedFor;
std::vector<FaceFile> faceFiles;

void filesUnder(const std::string &folder, int depth, std::vector<std::string> *paths) {
  DIR *dir = depth < 8 ? opendir(folder.c_str()) : nullptr;
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string path = folder + "/" + e->d_name;
    struct stat s;
    if (stat(path.c_str(), &s) != 0) continue;
    size_t n = strlen(e->d_name);
    if (S_ISDIR(s.st_mode)) filesUnder(path, depth + 1, paths);
    else if (S_ISREG(s.st_mode) && n > 10 && strncasecmp(e->d_name, "dejavu", 6) == 0 &&
             strcasecmp(e->d_name + n - 4, ".ttf") == 0)
      paths->push_back(path);
  }
  closedir(dir);
}

// Name 1 in English from the platform's own name records, else
// FreeType's family name.
std::u16string familyOf(FT_Face face) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; i++) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) || n.platform_id != 3 || n.encoding_id != 1 || n.language_id != 0x409 ||
        n.name_id != 1)
      continue;
    std::u16string name;
    for (FT_UInt k = 0; k + 1 < n.string_len; k += 2) name += (char16_t)(n.string[k] << 8 | n.string[k + 1]);
    return name;
  }
  return face->family_name ? utf8ToWide(face->family_name) : u"";
}

bool startLibrary() {
  if (!started) started = true, libraryFailed = FT_Init_FreeType(&library) != 0;
  return !libraryFailed;
}

void search() {
  const char *dir = getenv("HOST_FONT_DIR"), *data = getenv("XDG_DATA_DIRS");
  std::string key = std::string(dir ? "1" : "0") + (dir ? dir : "") + '\n' + (data ? data : "");
  if (started && key == searchedFor) return;
  searchedFor = key;
  faceFiles.clear();
  if (!startLibrary()) return;
  std::vector<std::string> paths;
  if (dir) {
    filesUnder(dir, 0, &paths);
  } else {
    std::string folders = data && *data ? data : "/usr/local/share:/usr/share";
    for (size_t at = 0; at <= folders.size();) {
      size_t end = std::min(folders.find(':', at), folders.size());
      if (end > at) filesUnder(folders.substr(at, end - at) + "/fonts", 0, &paths);
      at = end + 1;
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string &path : paths) {
    FT_Face face;
    if (FT_New_Face(library, path.c_str(), 0, &face)) continue;
    FaceFile f = {path, familyOf(face),
                  {(face->style_flags & FT_STYLE_FLAG_BOLD) != 0, (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0}};
    FT_Done_Face(face);
    bool known = std::any_of(faceFiles.begin(), faceFiles.end(), [&](const FaceFile &k) {
      return k.family == f.family && k.style.bold == f.style.bold && k.style.italic == f.style.italic;
    });
    if (f.family.compare(0, 6, u"DejaVu") == 0 && !known) faceFiles.push_back(f);
  }
}

bool sameName(const std::u16string &a, const std::u16string &b) { return faceKey(a) == faceKey(b); }

// The family's file nearest to the style: the same italic counts less than
// the same weight.
FaceFile *nearest(const std::u16string &family, FaceStyle want) {
  FaceFile *best = nullptr;
  int bestScore = 4;
  for (FaceFile &f : faceFiles) {
    if (!sameName(f.family, family)) continue;
    int score = (f.style.bold != want.bold) * 2 + (f.style.italic != want.italic);
    if (score < bestScore) best = &f, bestScore = score;
  }
  return best;
}

// The file's face, opened at first use; null when FreeType refuses it.
FT_Face faceOf(FaceFile &file) {
  if (!file.open) {
    auto open = std::make_shared<OpenFace>();
    if (FT_New_Face(library, file.path.c_str(), 0, &open->face)) return nullptr;
    file.open = open;
  }
  return file.open->face;
}

LONG scaled(LONG units, int pixels, int em) { return (LONG)(((int64_t)units * pixels + em / 2) / em); }

// Metrics of the face at the pixel sizes (font units when both are the em).
void metricsAt(FT_Face face, int pixels, int xPixels, bool boldMade, TEXTMETRICW *m) {
  const TT_OS2 *os2 = (const TT_OS2 *)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  const TT_HoriHeader *hhea = (const TT_HoriHeader *)FT_Get_Sfnt_Table(face, FT_SFNT_HHEA);
  int em = face->units_per_EM ? face->units_per_EM : 2048;
  LONG winAscent = os2 ? os2->usWinAscent : face->ascender, winDescent = os2 ? os2->usWinDescent : -face->descender;
  *m = {};
  m->tmAscent = scaled(winAscent, pixels, em);
  m->tmDescent = scaled(winDescent, pixels, em);
  m->tmHeight = m->tmAscent + m->tmDescent;
  m->tmInternalLeading = m->tmHeight - pixels;
  LONG gap = hhea ? hhea->Ascender - hhea->Descender + hhea->Line_Gap - winAscent - winDescent : 0;
  m->tmExternalLeading = std::max<LONG>(0, scaled(gap, pixels, em));
  m->tmAveCharWidth = scaled(os2 ? os2->xAvgCharWidth : em / 2, xPixels, em);
  m->tmMaxCharWidth = scaled(face->bbox.xMax - face->bbox.xMin, xPixels, em) + boldMade;
  m->tmWeight = boldMade ? (LONG)FW_BOLD : os2 ? (LONG)os2->usWeightClass : (LONG)FW_NORMAL;
  m->tmDigitizedAspectX = m->tmDigitizedAspectY = 96;
  m->tmFirstChar = 0x20;
  m->tmLastChar = 0xFFFC;
  m->tmDefaultChar = 0x1F;
  m->tmBreakChar = 0x20;
  bool fixed = FT_IS_FIXED_WIDTH(face), serif = face->family_name && strstr(face->family_name, "Serif");
  m->tmPitchAndFamily =
      (BYTE)(TMPF_TRUETYPE | TMPF_VECTOR | (fixed ? 0 : TMPF_FIXED_PITCH) | (fixed ? FF_MODERN : serif ? FF_ROMAN : FF_SWISS));
  m->tmCharSet = ANSI_CHARSET;
}

}  // namespace

std::vector<std::u16string> trueTypeFamilies() {
  search();
  std::vector<std::u16string> names;
  for (const FaceFile &f : faceFiles)
    if (std::none_of(names.begin(), names.end(), [&](const std::u16string &n) { return n == f.family; }))
      names.push_back(f.family);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<FaceStyle> trueTypeStyles(const std::u16string &family) {
  search();
  std::vector<FaceStyle> styles;
  for (const FaceFile &f : faceFiles)
    if (sameName(f.family, family)) styles.push_back(f.style);
  std::sort(styles.begin(), styles.end(), [](FaceStyle a, FaceStyle b) {
    return a.bold * 2 + a.italic < b.bold * 2 + b.italic;
  });
  return styles;
}

// Negative heights are the pixel size, positive ones the cell (the em
// scaled by cell / (win ascent + win descent)), 0 a cell of 16; sizes are
// kept to 1 to 1024 pixels.  A width asks for that average width.
bool trueTypeRealise(FontInstance &font, const std::u16string &family) {
  search();
  const LOGFONTW &l = font.logical;
  FaceStyle want = {l.lfWeight >= FW_SEMIBOLD, l.lfItalic != 0};
  FaceFile *file = nearest(family, want);
  FT_Face face = file ? faceOf(*file) : nullptr;
  if (!face) return false;
  auto size = std::make_shared<FreeTypeSize>();
  size->open = file->open;
  if (FT_New_Size(face, &size->size) || FT_Activate_Size(size->size)) return false;
  const TT_OS2 *os2 = (const TT_OS2 *)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  int em = face->units_per_EM ? face->units_per_EM : 2048;
  int64_t cellUnits = os2 ? os2->usWinAscent + os2->usWinDescent : face->ascender - face->descender;
  int64_t height = l.lfHeight == 0 ? 16 : l.lfHeight, pixels = -height;
  if (height > 0) pixels = cellUnits > 0 ? (height * em + cellUnits / 2) / cellUnits : height;
  pixels = std::clamp<int64_t>(pixels, 1, 1024);
  int64_t xPixels = pixels;
  if (l.lfWidth != 0 && os2 && os2->xAvgCharWidth > 0)
    xPixels = std::clamp<int64_t>((std::abs((int64_t)l.lfWidth) * em + os2->xAvgCharWidth / 2) / os2->xAvgCharWidth, 1,
                                  4096);
  if (FT_Set_Pixel_Sizes(face, (FT_UInt)xPixels, (FT_UInt)pixels)) return false;
  font.type = TRUETYPE_FONTTYPE;
  font.face = file->family;
  font.trueType = size;
  font.boldMade = want.bold && !file->style.bold;
  font.italicMade = want.italic && !file->style.italic;
  metricsAt(face, (int)pixels, (int)xPixels, font.boldMade, &font.metrics);
  int rows = std::max<LONG>(1, scaled(face->underline_thickness, (int)pixels, em));
  font.underlineRows = rows;
  font.underlineTop = std::max<LONG>(1, scaled(-face->underline_position, (int)pixels, em) - rows / 2);
  font.strikeRows = std::max<LONG>(1, os2 ? scaled(os2->yStrikeoutSize, (int)pixels, em) : rows);
  font.strikeTop = -(os2 ? scaled(os2->yStrikeoutPosition, (int)pixels, em) : (LONG)pixels / 3);
  return true;
}

// A code the face lacks draws the face's own missing glyph.
Glyph trueTypeGlyph(const FontInstance &font, uint32_t code) {
  FT_Face face = font.trueType->open->face;
  Glyph g = {0, 0, 0, 0, 0, {}};
  if (FT_Activate_Size(font.trueType->size) || FT_Load_Char(face, code, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER))
    return g;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_BITMAP && slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
    FT_Render_Glyph(slot, FT_RENDER_MODE_MONO);
  const FT_Bitmap &b = slot->bitmap;
  g.advance = (int)((slot->advance.x + 32) >> 6);
  if (b.pixel_mode != FT_PIXEL_MODE_MONO) return g;
  g.left = slot->bitmap_left, g.top = slot->bitmap_top, g.width = (int)b.width, g.rows = (int)b.rows;
  int rowBytes = (g.width + 7) / 8;
  g.bits.resize((size_t)rowBytes * g.rows);
  for (int y = 0; y < g.rows; y++) memcpy(&g.bits[(size_t)y * rowBytes], b.buffer + (ptrdiff_t)y * b.pitch, rowBytes);
  return g;
}

bool trueTypeEmMetrics(const std::u16string &family, FaceStyle style, NEWTEXTMETRICW *metrics) {
  search();
  FaceFile *file = nearest(family, style);
  FT_Face face = file ? faceOf(*file) : nullptr;
  if (!face) return false;
  const TT_OS2 *os2 = (const TT_OS2 *)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  int em = face->units_per_EM ? face->units_per_EM : 2048;
  *metrics = {};
  metricsAt(face, em, em, false, metrics);
  metrics->tmItalic = file->style.italic;
  DWORD italic = NTM_ITALIC, bold = NTM_BOLD, regular = NTM_REGULAR;
  metrics->ntmFlags = (file->style.italic ? italic : 0) | (file->style.bold ? bold : 0) |
                      (!file->style.italic && !file->style.bold ? regular : 0);
  metrics->ntmSizeEM = (UINT)em;
  metrics->ntmCellHeight = (UINT)(metrics->tmHeight);
  metrics->ntmAvgWidth = os2 ? os2->xAvgCharWidth : (UINT)metrics->tmAveCharWidth;
  return true;
}
