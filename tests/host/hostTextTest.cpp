// Fonts and text: the System face against FreeType's own metrics of its
// source (tests/host/system_face.inc, written by tools/mkSystemFace.c), the
// DejaVu faces against their OS/2 tables (values from Python reading the
// font files), enumeration, aliases, extents that add up, where ink lands
// and how it combines, lines laid out by DrawTextW, ANSI text through code
// page 932, and bad handles and arguments.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostError.h"
#include "hostRasterTest.h"
#include "hostPopup.h"
#include "hostText.h"
#include "hostWindowTest.h"
#include "tqchild.h"
#include "tqtest.h"

namespace {

// Tests that need these fonts skip, or run on System alone, when the folder's Sans file can't be
// read.
const char *const dejaVuDir = "/usr/share/fonts/truetype/dejavu";

// One pixel size of the System face as its source gives it. The advances are indexed by character
// code 0 to 255, and entry 1 also serves as the expected width of the replacement glyph.
struct SourceSize {
  int pixels, ascent, descent;
  int advances[256];
};
const SourceSize sourceSizes[] = {
#include "system_face.inc"
};

// The result of mkdir is ignored on purpose: several tests ask for the same folder, and a second
// call finds it already there. Nothing is put in it, so a font search there finds no files.
std::string emptyFontDir() {
  std::string dir = tqTempPath("hostTextEmptyFonts");
  mkdir(dir.c_str(), 0755);
  return dir;
}

// One readable file stands for the whole set, so the tests behind this check take the other DejaVu
// files for granted.
bool haveDejaVu() { return access((std::string(dejaVuDir) + "/DejaVuSans.ttf").c_str(), R_OK) == 0; }

// A positive height asks for a cell height and a negative one for the character height without
// internal leading, as in GDI. The character set stays 0 from the zeroed structure unless the
// caller changes it.
LOGFONTW logical(const char16_t *face, LONG height, LONG weight = FW_NORMAL, BYTE italic = 0) {
  LOGFONTW l = {};
  l.lfHeight = height;
  l.lfWeight = weight;
  l.lfItalic = italic;
  std::u16string f = face;
  // At most 31 units are copied, so the last one stays 0 from the initialiser and even an overlong
  // name is terminated.
  f.copy(l.lfFaceName, LF_FACESIZE - 1);
  return l;
}

// A memory context on a bitmap of the depth, white (all ones at one bit),
// with a font selected and text placed by its baseline.
struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  // What the context held before. Both go back before anything is deleted, because an object still
  // selected can't be deleted.
  HGDIOBJ oldBitmap, oldFont = nullptr;
  // Null when no description was given, and the context then keeps its default font. The
  // destructor deletes whatever is here, so a test that deletes this font itself must store the
  // newly selected one in its place.
  HFONT font = nullptr;
  int width, height;
  Canvas(int w, int h, int depth, const LOGFONTW *l = nullptr) : width(w), height(h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(w, h, 1, (UINT)depth, nullptr);
    // A new memory context holds a one by one bitmap, so the canvas must be selected before PatBlt
    // or the fill would miss it.
    oldBitmap = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
    SetBkMode(dc, TRANSPARENT);
    // The y passed to TextOutW is therefore the baseline and not the top of the cell. Tests that
    // need another placement set the alignment again after construction.
    SetTextAlign(dc, TA_BASELINE);
    if (l) {
      font = CreateFontIndirectW(l);
      oldFont = SelectObject(dc, font);
    }
  }
  ~Canvas() {
    // The font is deselected first, since deleting it while selected would fail and leave it
    // counted as live.
    if (font) SelectObject(dc, oldFont), DeleteObject(font);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // The stored value, not a colour: on a one-bit canvas 1 is white and 0 is the black ink, which
  // the tests below rely on when they compare with 0 and 1.
  uint32_t raw(int x, int y) const { return hostBitmapRawPixel(bitmap, x, y); }
  // Row by row from the top, so two canvases compare equal only if they agree at each position.
  // The sizes are not part of the result, so compare canvases of the same size.
  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> all;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) all.push_back(raw(x, y));
    return all;
  }
  // The box of pixels that differ from value: left, top, right, bottom
  // (exclusive); all -1 when none.
  RECT inkBox(uint32_t background) const {
    RECT r = {-1, -1, -1, -1};
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        if (raw(x, y) != background) {
          // The test for a negative left replaces the initial -1; a plain minimum would keep -1
          // for ever.
          if (r.left < 0 || x < r.left) r.left = x;
          // Rows are visited downwards, so the first row with ink is the top and the latest one
          // gives the bottom.
          if (r.top < 0) r.top = y;
          r.right = std::max<LONG>(r.right, x + 1), r.bottom = y + 1;
        }
    return r;
  }
};

// The metrics are returned by value, so they stay valid after the canvas and its font are gone. A
// failed call is reported but still yields the zeroed structure.
TEXTMETRICW metricsOf(const LOGFONTW &l) {
  Canvas c(8, 8, 1, &l);
  TEXTMETRICW m = {};
  EXPECT_TRUE(GetTextMetricsW(c.dc, &m));
  return m;
}

// Gives the name of the face really in use, which differs from the one in the description when an
// alias or the fallback was taken.
std::u16string faceOf(const LOGFONTW &l) {
  Canvas c(8, 8, 1, &l);
  WCHAR face[LF_FACESIZE] = {};
  GetTextFaceW(c.dc, LF_FACESIZE, face);
  return face;
}

TEST(HostText, systemFaceHasTheMetricsAndAdvancesOfItsSource) {
  for (const SourceSize &s : sourceSizes) {
    SCOPED_TRACE(s.pixels);
    // Both ways of asking must reach the same size: the cell height as a positive number and the
    // pixel size as a negative one.
    for (LONG height : {(LONG)(s.ascent + s.descent), (LONG)-s.pixels}) {
      LOGFONTW l = logical(u"System", height);
      Canvas c(8, 8, 1, &l);
      TEXTMETRICW m;
      ASSERT_TRUE(GetTextMetricsW(c.dc, &m));
      EXPECT_EQ(m.tmAscent, s.ascent);
      EXPECT_EQ(m.tmDescent, s.descent);
      EXPECT_EQ(m.tmHeight, s.ascent + s.descent);
      // Cell height less internal leading is the character height, that is, the pixel size a
      // negative height asks for.
      EXPECT_EQ(m.tmHeight - m.tmInternalLeading, s.pixels);
      EXPECT_EQ(m.tmAveCharWidth, s.advances['x']);
      INT widths[256];
      ASSERT_TRUE(GetCharWidth32W(c.dc, 0, 255, widths));
      for (int ch = 0; ch < 256; ch++) EXPECT_EQ(widths[ch], s.advances[ch]) << "code " << ch;
      // Codes past Latin-1 draw the replacement glyph, as the controls do.
      INT beyond;
      ASSERT_TRUE(GetCharWidth32W(c.dc, 0x3042, 0x3042, &beyond));
      // U+3042 lies outside the table, so its width must be that of the replacement glyph, stored
      // at code 1.
      EXPECT_EQ(beyond, s.advances[1]);
    }
  }
}

TEST(HostText, systemSizesAreChosenLikeRasterFonts) {
  // Sizes by pixels 10, 14, 17 and cells 12, 16, 20: the largest not
  // above the height asked for, else the smallest; 0 the middle one.
  const struct {
    LONG height;
    int pixels;
  } cases[] = {{0, 14},  {-1, 10},  {-10, 10}, {-13, 10}, {-14, 14}, {-16, 14}, {-17, 17}, {-500, 17},
               {1, 10},  {12, 10},  {15, 10},  {16, 14},  {19, 14},  {20, 17},  {1000, 17}};
  for (const auto &c : cases) {
    // The empty face name leads to System. For example, height 15 passes the 12 pixel cell but not
    // the 16 pixel one and gives 10 pixels, while 16 gives 14; -13 is still below 14 and gives 10.
    TEXTMETRICW m = metricsOf(logical(u"", c.height));
    EXPECT_EQ(m.tmHeight - m.tmInternalLeading, c.pixels) << "height " << c.height;
  }
}

// What one enumeration callback reported, with the name held as a string of its own so that it can
// be compared after the enumeration has ended.
struct Listing {
  std::u16string face;
  LONG height, weight;
  BYTE italic;
  DWORD type;
};

// The last argument carries a pointer to the caller's vector, so it must come from a vector that
// lives through the whole enumeration. Returning nonzero asks for the next font.
int CALLBACK collect(const LOGFONTW *font, const TEXTMETRICW *, DWORD type, LPARAM data) {
  auto *out = (std::vector<Listing> *)data;
  out->push_back({font->lfFaceName, font->lfHeight, font->lfWeight, font->lfItalic, type});
  return 1;
}

// An empty name lists one entry for each family; a name lists that family's own entries, which are
// sizes for System and styles for DejaVu.
std::vector<Listing> listed(const char16_t *face) {
  HDC dc = GetDC(nullptr);
  LOGFONTW l = logical(face, 0);
  // This character set asks for fonts of any set; the 0 left by the helper would ask for the ANSI
  // one.
  l.lfCharSet = DEFAULT_CHARSET;
  std::vector<Listing> out;
  // The answer is the last value the callback returned. It must be 1 even when nothing matches, as
  // for DejaVu Sans in an empty folder.
  EXPECT_EQ(EnumFontFamiliesExW(dc, &l, collect, (LPARAM)&out, 0), 1);
  ReleaseDC(nullptr, dc);
  return out;
}

TEST(HostText, anEmptyFontFolderListsSystemAlone) {
  EnvSetting dir("HOST_FONT_DIR", emptyFontDir().c_str());
  std::vector<Listing> families = listed(u"");
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].face, u"System");
  EXPECT_EQ(families[0].type, RASTER_FONTTYPE);
  // The lower-case spelling checks that names match without regard to case, while the listing
  // keeps the face's own spelling.
  std::vector<Listing> sizes = listed(u"system");
  // An assertion and not an expectation, because the loop below indexes three entries.
  ASSERT_EQ(sizes.size(), 3u);
  const LONG cells[] = {12, 16, 20};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(sizes[i].face, u"System");
    EXPECT_EQ(sizes[i].height, cells[i]);
    EXPECT_EQ(sizes[i].type, RASTER_FONTTYPE);
  }
  EXPECT_TRUE(listed(u"DejaVu Sans").empty());
  // Arial is an alias for a DejaVu family, so with no such file the font falls back to System
  // instead of failing.
  EXPECT_EQ(faceOf(logical(u"Arial", -12)), u"System");
}

TEST(HostText, theDejaVuFolderListsItsFamiliesAfterSystem) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  EnvSetting dir("HOST_FONT_DIR", dejaVuDir);
  // The families as fc-list names them (name 1 of each file).
  const char16_t *families[] = {u"System",           u"DejaVu Math TeX Gyre", u"DejaVu Sans",
                                u"DejaVu Sans Condensed", u"DejaVu Sans Light", u"DejaVu Sans Mono",
                                u"DejaVu Serif",     u"DejaVu Serif Condensed"};
  std::vector<Listing> all = listed(u"");
  ASSERT_EQ(all.size(), std::size(families));
  for (size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(all[i].face, families[i]);
    // System comes first and is the sole raster face; the others come from outline files.
    EXPECT_EQ(all[i].type, i == 0 ? RASTER_FONTTYPE : TRUETYPE_FONTTYPE);
  }
  const struct {
    LONG weight;
    BYTE italic;
  } styles[] = {{400, 0}, {400, 1}, {700, 0}, {700, 1}};
  // The four styles come back in a fixed order, by weight and then upright before italic, which
  // the table above states.
  std::vector<Listing> sans = listed(u"dejavu sans");
  ASSERT_EQ(sans.size(), 4u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(sans[i].face, u"DejaVu Sans");
    EXPECT_EQ(sans[i].weight, styles[i].weight);
    EXPECT_EQ(sans[i].italic, styles[i].italic);
    EXPECT_EQ(sans[i].type, TRUETYPE_FONTTYPE);
    // At the em square: win ascent + win descent of the OS/2 table.
    EXPECT_EQ(sans[i].height, 1901 + 483);
  }
}

TEST(HostText, aFaceFoundTwiceIsListedOnce) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  std::string dir = tqTempPath("hostTextTwice");
  mkdir(dir.c_str(), 0755);
  // The second link lies in a subfolder, so this also checks that the search goes down into
  // folders.
  mkdir((dir + "/b").c_str(), 0755);
  std::string font = std::string(dejaVuDir) + "/DejaVuSansMono.ttf";
  symlink(font.c_str(), (dir + "/DejaVuA.ttf").c_str());
  // This name differs in case and ending from the first, so both must be matched without regard to
  // case for the file to be found twice.
  symlink(font.c_str(), (dir + "/b/dejavuAgain.TTF").c_str());
  // Only files named as the DejaVu ones are looked at.
  symlink(font.c_str(), (dir + "/Other.ttf").c_str());
  EnvSetting setting("HOST_FONT_DIR", dir.c_str());
  std::vector<Listing> all = listed(u"");
  // System and one family: the two links lead to the same face, and the third has a name that is
  // not considered.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].face, u"DejaVu Sans Mono");
  EXPECT_EQ(listed(u"DejaVu Sans Mono").size(), 1u);
}

// Counts its calls through the last argument and stops at once, in contrast to the collecting
// callback above.
int CALLBACK stopAtFirst(const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM data) {
  ++*(int *)data;
  return 0;
}

TEST(HostText, aCallbackAnsweringZeroStopsTheEnumeration) {
  HDC dc = GetDC(nullptr);
  LOGFONTW l = logical(u"System", 0);
  int calls = 0;
  // System has three sizes to report, so a single call shows that the zero was obeyed. The
  // function then passes that zero on as its own answer.
  EXPECT_EQ(EnumFontFamiliesExW(dc, &l, stopAtFirst, (LPARAM)&calls, 0), 0);
  EXPECT_EQ(calls, 1);
  ReleaseDC(nullptr, dc);
}

TEST(HostText, aliasesNameTheDejaVuFamilies) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  EnvSetting dir("HOST_FONT_DIR", dejaVuDir);
  const struct {
    const char16_t *asked, *used;
  } cases[] = {{u"Arial", u"DejaVu Sans"},
               {u"HELVETICA", u"DejaVu Sans"},
               {u"MS Sans Serif", u"DejaVu Sans"},
               {u"sans-serif", u"DejaVu Sans"},
               {u"Times New Roman", u"DejaVu Serif"},
               {u"serif", u"DejaVu Serif"},
               {u"Courier New", u"DejaVu Sans Mono"},
               {u"monospace", u"DejaVu Sans Mono"},
               {u"dejavu sans condensed", u"DejaVu Sans Condensed"},
               {u"", u"System"},
               {u"system", u"System"},
               {u"No Such Face", u"System"}};
  // The cases cover aliases in mixed case, a real family in lower case, and empty or unknown names
  // that end at System. A height of -12 plays no part in the choice of face.
  for (const auto &c : cases) EXPECT_EQ(faceOf(logical(c.asked, -12)), c.used);
}

TEST(HostText, aFontOutlivesTheSearchThatFoundItsFace) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  LOGFONTW l = logical(u"Courier New", -16);
  SIZE before, after;
  {
    EnvSetting dir("HOST_FONT_DIR", dejaVuDir);
    // The font must be selected and measured while the folder still has the files, so that its
    // face is found before the search changes.
    Canvas k(200, 30, 1, &l);
    GetTextExtentPoint32W(k.dc, u"mono", 4, &before);
    // Changing the variable while the canvas lives makes a later search come up empty. It is
    // declared after the canvas, so it goes out of scope before the canvas does.
    EnvSetting empty("HOST_FONT_DIR", emptyFontDir().c_str());
    // The next font call searches again and finds nothing; this font keeps
    // its face.
    EXPECT_EQ(faceOf(l), u"System");
    GetTextExtentPoint32W(k.dc, u"mono", 4, &after);
    EXPECT_TRUE(TextOutW(k.dc, 5, 20, u"mono", 4));
    // Some ink must be there: a font that had lost its glyphs could still measure correctly from
    // remembered widths.
    EXPECT_NE(k.inkBox(1).left, -1);
  }
  // Had the font slipped to System on the second measurement, the four characters would be
  // measured with that face's advances.
  EXPECT_EQ(after.cx, before.cx);
  // Sans Mono: every advance the same.
  EXPECT_EQ(before.cx % 4, 0);
}

TEST(HostText, manyFontsOfAFaceShareItsFile) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  // With few files allowed open, 300 live fonts of one face still each
  // get it at their own size.
  TqChildResult r = tqRunChild([] {
    setenv("HOST_FONT_DIR", dejaVuDir, 1);
    // Opening a file for each font would use up 64 descriptors long before the 300th font.
    rlimit limit = {64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<HFONT> fonts;
    int wrong = 0;
    for (int i = 0; i < 300; i++) {
      // The sizes run from 8 to 47 pixels and then repeat, so each size is shared by several fonts
      // while neighbours in the list differ.
      LOGFONTW l = logical(u"DejaVu Serif", -(8 + i % 40));
      fonts.push_back(CreateFontIndirectW(&l));
      HGDIOBJ old = SelectObject(dc, fonts.back());
      TEXTMETRICW m;
      WCHAR face[LF_FACESIZE];
      GetTextMetricsW(dc, &m);
      GetTextFaceW(dc, LF_FACESIZE, face);
      // Both the face and the size are checked, since a font that failed to open its file would
      // quietly become System.
      wrong += std::u16string(face) != u"DejaVu Serif" || m.tmHeight - m.tmInternalLeading != 8 + i % 40;
      SelectObject(dc, old);
    }
    // The first font still draws at its size after all the others.
    SelectObject(dc, fonts[0]);
    SIZE e;
    GetTextExtentPoint32W(dc, u"M", 1, &e);
    printf("%d %d", wrong, (int)e.cy);
    // The flush is needed because _exit ends the process without writing out the buffers of stdio,
    // and the parent would read nothing.
    fflush(stdout);
    _exit(0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Pixel size 8: round(1901 x 8 / 2048) + round(483 x 8 / 2048) = 7 + 2.
  EXPECT_EQ(r.out, "0 9");
}

TEST(HostText, dejaVuMetricsFollowTheirTables) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  EnvSetting dir("HOST_FONT_DIR", dejaVuDir);
  // From the head and OS/2 tables (Python): em 2048, win ascent 1901 and
  // descent 483; xAvgCharWidth Sans 1038, Sans Bold 1173, Sans Mono 1233.
  // A positive height h is the em of round(h x 2048 / 2384) pixels; widths
  // are round(units x pixels / 2048).
  const struct {
    // Each row is what is asked for, then what is expected. A width of 0 leaves the face's own
    // average, and any other width here becomes the average itself.
    const char16_t *face;
    LONG height, width, weight;
    BYTE italic;
    LONG ascent, descent, average, resultWeight;
  } cases[] = {
      {u"Arial", -12, 0, 700, 0, 11, 3, 7, 700},        {u"Arial", -12, 0, 400, 1, 11, 3, 6, 400},
      {u"Arial", -12, 5, 700, 0, 11, 3, 5, 700},        {u"Arial", -20, 0, 400, 0, 19, 5, 10, 400},
      {u"Arial", 20, 0, 400, 0, 16, 4, 9, 400},         {u"Arial", 16, 0, 599, 0, 13, 3, 7, 400},
      {u"Courier New", -20, 0, 400, 0, 19, 5, 12, 400}, {u"Courier New", -12, 5, 400, 0, 11, 3, 5, 400},
  };
  // Bold Arial at -12 gives 1901 x 12 / 2048 = 11.1, so ascent 11; 483 x 12 / 2048 = 2.8, so
  // descent 3; and 1173 x 12 / 2048 = 6.9, so average 7. A height of 20 first becomes 17 pixels,
  // from 17.2, and then ascent 16, descent 4 and average 9.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " " << c.width << " " << c.weight);
    LOGFONTW l = logical(c.face, c.height, c.weight, c.italic);
    l.lfWidth = c.width;
    TEXTMETRICW m = metricsOf(l);
    EXPECT_EQ(m.tmAscent, c.ascent);
    EXPECT_EQ(m.tmDescent, c.descent);
    EXPECT_EQ(m.tmAveCharWidth, c.average);
    // The weight reported is that of the face chosen, not the one asked for: 599 takes the regular
    // face and reads back as 400.
    EXPECT_EQ(m.tmWeight, c.resultWeight);
    EXPECT_EQ(m.tmItalic, c.italic);
    // Only a negative height names the character height directly. For a positive one the em is
    // derived from the cell height, so this equality isn't expected there.
    if (c.height < 0) {
      EXPECT_EQ(m.tmHeight - m.tmInternalLeading, -c.height);
    }
    EXPECT_EQ(m.tmPitchAndFamily & TMPF_TRUETYPE, TMPF_TRUETYPE);
  }
}

// How many columns the ink spans.
int inkSpread(const Canvas &c) {
  // The background is taken to be 1, so this suits one-bit canvases that start white. With no ink
  // both edges are -1 and the spread is 0.
  RECT r = c.inkBox(1);
  return r.right - r.left;
}

TEST(HostText, boldAndItalicTakeTheirOwnFaces) {
  if (!haveDejaVu()) GTEST_SKIP() << "no DejaVu fonts in " << dejaVuDir;
  EnvSetting dir("HOST_FONT_DIR", dejaVuDir);
  // An upright 'l' is a narrow stem; the oblique one leans over several
  // columns; the bold face's advance is its own (wider) one.
  LOGFONTW plain = logical(u"Arial", -40), italic = logical(u"Arial", -40, FW_NORMAL, 1),
           bold = logical(u"Arial", -40, FW_BOLD);
  Canvas a(60, 60, 1, &plain), b(60, 60, 1, &italic), c(60, 60, 1, &bold);
  for (Canvas *k : {&a, &b, &c}) TextOutW(k->dc, 10, 50, u"l", 1);
  // The margin of five columns rules out differences from rounding alone; at 40 pixels the slant
  // of an 'l' is far larger than one column.
  EXPECT_GE(inkSpread(b), inkSpread(a) + 5);
  INT plainWidth, boldWidth;
  GetCharWidth32W(a.dc, 'm', 'm', &plainWidth);
  GetCharWidth32W(c.dc, 'm', 'm', &boldWidth);
  EXPECT_GT(boldWidth, plainWidth);
  // System has no bold or italic of its own: they are made, bold one
  // pixel wider per character, italic leaning.
  LOGFONTW system = logical(u"System", 20), systemBold = logical(u"System", 20, FW_BOLD),
           systemItalic = logical(u"System", 20, FW_NORMAL, 1);
  Canvas s(40, 40, 1, &system), sb(40, 40, 1, &systemBold), si(40, 40, 1, &systemItalic);
  TextOutW(s.dc, 10, 30, u"l", 1);
  TextOutW(si.dc, 10, 30, u"l", 1);
  EXPECT_GE(inkSpread(si), inkSpread(s) + 3);
  // Slanting moves rows sideways and not down, so the foot of the 'l' must stay on the row above
  // the baseline at 30.
  EXPECT_EQ(si.inkBox(1).bottom, 30);
  SIZE one, two;
  GetTextExtentPoint32W(s.dc, u"Hello", 5, &one);
  GetTextExtentPoint32W(sb.dc, u"Hello", 5, &two);
  // Five characters with one extra pixel each.
  EXPECT_EQ(two.cx, one.cx + 5);
}

// Mostly printable ASCII from 0x20 to 0x7E, with U+3042 at every 97th place and an accented letter
// at every 131st. This puts replacement glyphs and Latin-1 codes on varying sides of the cuts.
// Position 0 is divisible by both and gets U+3042.
std::u16string longText(int units) {
  std::u16string t;
  for (int i = 0; i < units; i++) t += (char16_t)(i % 97 == 0 ? 0x3042 : i % 131 == 0 ? 0xE9 : 0x20 + i % 95);
  return t;
}

TEST(HostText, extentsOfPiecesAddUpAndPiecesDrawTheWhole) {
  std::vector<const char16_t *> faces = {u"System"};
  EnvSetting dir("HOST_FONT_DIR", haveDejaVu() ? dejaVuDir : emptyFontDir().c_str());
  if (haveDejaVu()) faces.push_back(u"DejaVu Serif");
  // 2500 units are more than two pieces of 1024, so the last piece is a short one of 452.
  const std::u16string text = longText(2500);
  for (const char16_t *face : faces) {
    LOGFONTW l = logical(face, -13);
    Canvas probe(8, 8, 1, &l);
    SIZE whole;
    ASSERT_TRUE(GetTextExtentPoint32W(probe.dc, text.data(), (int)text.size(), &whole));
    // The odd size 7 moves the cuts through the text, and 1 measures each unit alone. The sums can
    // match only if no width depends on neighbours or is rounded for a piece.
    for (int chunk : {1024, 7, 1}) {
      SCOPED_TRACE(chunk);
      LONG sum = 0;
      for (size_t at = 0; at < text.size(); at += chunk) {
        SIZE part;
        // The last piece is shortened to what is left, so the call does not read past the end of
        // the text.
        ASSERT_TRUE(GetTextExtentPoint32W(probe.dc, text.data() + at, std::min<int>(chunk, (int)(text.size() - at)), &part));
        EXPECT_EQ(part.cy, whole.cy);
        sum += part.cx;
      }
      EXPECT_EQ(sum, whole.cx);
    }
    // The extra 20 columns leave room for the start at 5 and for ink that reaches past the last
    // advance.
    Canvas one((int)whole.cx + 20, 30, 1, &l), pieces((int)whole.cx + 20, 30, 1, &l);
    ASSERT_TRUE(TextOutW(one.dc, 5, 20, text.data(), (int)text.size()));
    int x = 5;
    for (size_t at = 0; at < text.size(); at += 1024) {
      int n = std::min<int>(1024, (int)(text.size() - at));
      ASSERT_TRUE(TextOutW(pieces.dc, x, 20, text.data() + at, n));
      SIZE part;
      GetTextExtentPoint32W(pieces.dc, text.data() + at, n, &part);
      // The next piece starts where the measured extent ends, which ties measuring to drawing: an
      // error of one pixel would shift all the following text.
      x += part.cx;
    }
    EXPECT_EQ(one.pixels(), pieces.pixels());
  }
}

TEST(HostText, inkSitsOnTheBaselineTheAlignmentGives) {
  std::vector<const char16_t *> faces = {u"System"};
  EnvSetting dir("HOST_FONT_DIR", haveDejaVu() ? dejaVuDir : emptyFontDir().c_str());
  if (haveDejaVu()) faces.push_back(u"DejaVu Sans");
  for (const char16_t *face : faces) {
    LOGFONTW l = logical(face, -14);
    TEXTMETRICW m = metricsOf(l);
    // The baseline is worked out from the metrics: y itself for TA_BASELINE, the ascent below y
    // for the top of the cell, and the descent above y for its bottom.
    const struct {
      UINT align;
      int y, baseline;
    } cases[] = {{TA_BASELINE, 30, 30},
                 {TA_TOP, 30, 30 + (int)m.tmAscent},
                 {TA_BOTTOM, 30, 30 - (int)m.tmDescent},
                 {TA_LEFT | TA_TOP, 5, 5 + (int)m.tmAscent}};
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.align);
      // 'H' has no descender: its lowest ink is the row above the baseline.
      Canvas k(60, 60, 1, &l);
      SetTextAlign(k.dc, c.align);
      TextOutW(k.dc, 10, c.y, u"H", 1);
      RECT ink = k.inkBox(1);
      // The box's bottom is exclusive, so ink on the row just above the baseline gives exactly the
      // baseline's number.
      EXPECT_EQ(ink.bottom, c.baseline);
      EXPECT_GE(ink.top, c.baseline - (int)m.tmAscent);
      // 'g' reaches below the baseline, within the descent.
      Canvas g(60, 60, 1, &l);
      SetTextAlign(g.dc, c.align);
      TextOutW(g.dc, 10, c.y, u"g", 1);
      EXPECT_GT(g.inkBox(1).bottom, c.baseline);
      EXPECT_LE(g.inkBox(1).bottom, c.baseline + (int)m.tmDescent);
    }
  }
}

TEST(HostText, rightCentreAndUpdateCpPlaceTheRun) {
  LOGFONTW l = logical(u"System", 16);
  Canvas probe(8, 8, 1, &l);
  SIZE e;
  GetTextExtentPoint32W(probe.dc, u"Hi", 2, &e);
  Canvas left(80, 30, 1, &l);
  TextOutW(left.dc, 20, 20, u"Hi", 2);
  // The run's right end, or its middle (half the width rounded down).
  const struct {
    // The x values are chosen so that both alignments put the left end back at 20, where the
    // reference was drawn. One picture can then check both.
    UINT align;
    int x;
  } cases[] = {{TA_RIGHT, 20 + (int)e.cx}, {TA_CENTER, 20 + (int)e.cx / 2}};
  for (const auto &c : cases) {
    Canvas k(80, 30, 1, &l);
    SetTextAlign(k.dc, c.align | TA_BASELINE);
    TextOutW(k.dc, c.x, 20, u"Hi", 2);
    EXPECT_EQ(k.pixels(), left.pixels()) << c.align;
  }
  // With TA_UPDATECP the run starts at the current position, which moves
  // to its end: two runs draw as one.
  Canvas two(80, 30, 1, &l);
  SetTextAlign(two.dc, TA_UPDATECP | TA_BASELINE);
  MoveToEx(two.dc, 20, 20, nullptr);
  // The coordinates 0, 0 are ignored in this mode; if they were used, both letters would land in
  // the corner.
  TextOutW(two.dc, 0, 0, u"H", 1);
  TextOutW(two.dc, 0, 0, u"i", 1);
  EXPECT_EQ(two.pixels(), left.pixels());
  POINT at;
  // MoveToEx hands back the position it replaces, so this call serves to read where the second run
  // ended.
  MoveToEx(two.dc, 0, 0, &at);
  EXPECT_EQ(at.x, 20 + e.cx);
  EXPECT_EQ(at.y, 20);
}

TEST(HostText, theMappingMovesTextAndTheClipCutsIt) {
  LOGFONTW l = logical(u"System", 16);
  Canvas reference(80, 30, 1, &l);
  TextOutW(reference.dc, 17, 22, u"Mapped", 6);
  Canvas moved(80, 30, 1, &l);
  SetViewportOrgEx(moved.dc, 10, 5, nullptr);
  SetWindowOrgEx(moved.dc, -2, -1, nullptr);
  // The window origin is taken off and the viewport origin added: x is 5 + 2 + 10 = 17 and y is 16
  // + 1 + 5 = 22, the place of the reference.
  TextOutW(moved.dc, 5, 16, u"Mapped", 6);
  EXPECT_EQ(moved.pixels(), reference.pixels());
  Canvas clipped(80, 30, 1, &l);
  // The right edge is exclusive, so column 29 is the last one drawn and column 30 must still be
  // white.
  IntersectClipRect(clipped.dc, 0, 0, 30, 30);
  TextOutW(clipped.dc, 17, 22, u"Mapped", 6);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 80; x++) ASSERT_EQ(clipped.raw(x, y), x < 30 ? reference.raw(x, y) : 1u) << x << "," << y;
}

TEST(HostText, aScalingMappingDrawsTheFontAtTheDevicesSize) {
  std::vector<const char16_t *> faces = {u"System"};
  EnvSetting dir("HOST_FONT_DIR", haveDejaVu() ? dejaVuDir : emptyFontDir().c_str());
  if (haveDejaVu()) faces.push_back(u"DejaVu Sans");
  for (const char16_t *face : faces) {
    SCOPED_TRACE(testing::Message() << (face[0] == 'S' ? "System" : "DejaVu Sans"));
    // Two device pixels a unit: a font of -6 units is drawn as one of -12
    // pixels would be at twice the position.
    LOGFONTW small = logical(face, -6), large = logical(face, -12);
    Canvas scaled(120, 60, 1, &small), device(120, 60, 1, &large);
    // The mode must come before the extents, because in the default mode, where a unit is a pixel,
    // setting them has no effect.
    SetMapMode(scaled.dc, MM_ANISOTROPIC);
    SetWindowExtEx(scaled.dc, 1, 1, nullptr);
    SetViewportExtEx(scaled.dc, 2, 2, nullptr);
    TextOutW(scaled.dc, 5, 15, u"Scaled", 6);
    TextOutW(device.dc, 10, 30, u"Scaled", 6);
    EXPECT_EQ(scaled.pixels(), device.pixels());
    // Lengths answer in units: half the pixels, rounded.
    SIZE units, pixels;
    GetTextExtentPoint32W(scaled.dc, u"Scaled", 6, &units);
    GetTextExtentPoint32W(device.dc, u"Scaled", 6, &pixels);
    // An odd number of pixels rounds up: 35 pixels are 18 units.
    EXPECT_EQ(units.cx, (pixels.cx + 1) / 2);
    EXPECT_EQ(units.cy, (pixels.cy + 1) / 2);
    TEXTMETRICW m, n;
    GetTextMetricsW(scaled.dc, &m);
    GetTextMetricsW(device.dc, &n);
    EXPECT_EQ(m.tmAscent, (n.tmAscent + 1) / 2);
    // Ascent and descent are rounded separately, so this checks that the height still agrees with
    // their sum after the rounding.
    EXPECT_EQ(m.tmHeight, m.tmAscent + m.tmDescent);
    RECT r = {0, 0, 0, 0};
    // With DT_CALCRECT nothing is drawn, and the right edge, starting from 0, is the width in
    // units.
    DrawTextW(scaled.dc, u"Scaled", -1, &r, DT_CALCRECT);
    EXPECT_EQ(r.right, (pixels.cx + 1) / 2);
  }
}

TEST(HostText, extTextOutFillsAndClipsToItsRectangle) {
  LOGFONTW l = logical(u"System", 16);
  Canvas reference(80, 30, 1, &l);
  TextOutW(reference.dc, 5, 22, u"Boxed", 5);
  Canvas k(80, 30, 1, &l);
  // White text on black is the reverse of the reference's colours, so on one bit each pixel in the
  // box is one minus the reference's.
  SetTextColor(k.dc, 0xFFFFFF);
  SetBkColor(k.dc, 0);
  RECT r = {0, 0, 20, 30};
  // Opaque: the rectangle gets the background (black) first; clipped:
  // nothing lands right of it, which stays white.  White ink on black is
  // the reference inverted.
  ASSERT_TRUE(ExtTextOutW(k.dc, 5, 22, ETO_OPAQUE | ETO_CLIPPED, &r, u"Boxed", 5, nullptr));
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 80; x++) ASSERT_EQ(k.raw(x, y), x < 20 ? 1 - reference.raw(x, y) : 1u) << x << "," << y;
  // Advances given per character place each one.
  Canvas spaced(80, 30, 1, &l), apart(80, 30, 1, &l);
  // The first advance puts B at 5 + 30 = 35. The second just gives the width of B and moves
  // nothing here.
  const INT dx[] = {30, 30};
  ExtTextOutW(spaced.dc, 5, 22, 0, nullptr, u"AB", 2, dx);
  TextOutW(apart.dc, 5, 22, u"A", 1);
  TextOutW(apart.dc, 35, 22, u"B", 1);
  EXPECT_EQ(spaced.pixels(), apart.pixels());
}

TEST(HostText, inkCombinesWithAOneBitTargetByEveryRop2Mode) {
  LOGFONTW l = logical(u"System", 16);
  // The sixteen modes run from 1 to 16, and each is tried with both pen values over both
  // background values, so the whole truth table is covered.
  for (int mode = R2_BLACK; mode <= R2_WHITE; mode++)
    for (COLORREF text : {(COLORREF)0, (COLORREF)0xFFFFFF}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " text " << text);
      Canvas k(40, 20, 1, &l);
      PatBlt(k.dc, 0, 0, 40, 10, BLACKNESS);  // the top half 0, the bottom 1
      // Placed at row 2, a cell of 16 rows reaches across row 10, so the ink falls on both the
      // black and the white half.
      SetTextAlign(k.dc, TA_TOP);
      SetTextColor(k.dc, text);
      SetROP2(k.dc, mode);
      // Which pixels are ink: black text on white.
      Canvas m(40, 20, 1, &l);
      SetTextAlign(m.dc, TA_TOP);
      TextOutW(m.dc, 2, 2, u"Wo", 2);
      TextOutW(k.dc, 2, 2, u"Wo", 2);
      uint32_t pen = text ? 1 : 0;
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++) {
          uint32_t before = y < 10 ? 0 : 1;
          bool ink = m.raw(x, y) == 0;
          // ROP2 mode m: bit (pen << 1 | destination) of m - 1.
          uint32_t expected = ink ? ((unsigned)(mode - 1) >> (pen << 1 | before)) & 1 : before;
          // For example, R2_COPYPEN is 13, and 12 is 1100 in binary: with pen 1 the bit number is
          // 2 or 3 and the result is 1, with pen 0 it is 0 or 1 and the result is 0. Pixels
          // outside the ink keep their value because the background is transparent.
          ASSERT_EQ(k.raw(x, y), expected) << x << "," << y;
        }
    }
}

TEST(HostText, anOpaqueBackgroundFillsTheCellAtEveryDepth) {
  LOGFONTW l = logical(u"System", 16);
  TEXTMETRICW tm = metricsOf(l);
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    Canvas k(60, 40, depth, &l);
    // Starting from black lets the white background show exactly where the cell was filled.
    PatBlt(k.dc, 0, 0, 60, 40, BLACKNESS);
    SetBkMode(k.dc, OPAQUE);
    SetBkColor(k.dc, 0xFFFFFF);
    SetTextColor(k.dc, 0x0000FF);  // red, in every colour table
    TextOutW(k.dc, 10, 20, u"ab", 2);
    SIZE e;
    GetTextExtentPoint32W(k.dc, u"ab", 2, &e);
    // Outside the cell all stays black; in it there is white and, but at
    // one bit (where red is nearest black), red ink.
    RECT cell = {10, 20 - tm.tmAscent, 10 + e.cx, 20 + tm.tmDescent};
    int red = 0;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 60; x++) {
        // Read as a colour this time, because the raw value of the same colour differs from depth
        // to depth.
        COLORREF c = hostBitmapPixel(k.bitmap, x, y);
        if (!PtInRect(&cell, {x, y})) ASSERT_EQ(c, 0u) << x << "," << y;
        else
          red += c == 0x0000FF;
      }
    // The first and last pixels of the cell, where these letters have no ink. They show that the
    // fill reaches both corners, while the loop shows that it goes no further.
    EXPECT_EQ(hostBitmapPixel(k.bitmap, 10, 20 - tm.tmAscent), 0xFFFFFFu);
    EXPECT_EQ(hostBitmapPixel(k.bitmap, 9 + e.cx, 19 + tm.tmDescent), 0xFFFFFFu);
    // A count above ten shows that real strokes were drawn and not a stray pixel.
    if (depth > 1) {
      EXPECT_GT(red, 10);
    }
  }
}

TEST(HostText, aWindowContextDrawsWhereTheWindowIsSeen) {
  hostSetScreen(80, 40, 32);
  // The second window covers the right half of the first, so text drawn into the first must stop
  // at column 40.
  HWND below = openPopup({0, 0, 80, 40}), above = openPopup({40, 0, 80, 40});
  HDC aboveDc = GetDC(above);
  // The same client rectangle serves both windows. It is the left half of the lower one and the
  // whole of the upper one.
  RECT all = {0, 0, 40, 40};
  FillRect(aboveDc, &all, (HBRUSH)GetStockObject(GRAY_BRUSH));
  ReleaseDC(above, aboveDc);
  HDC dc = GetDC(below);
  FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE);
  ASSERT_TRUE(TextOutW(dc, 2, 25, u"WWWWWWWWWW", 10));
  ReleaseDC(below, dc);
  // No font is given here and none is selected for the window, so both draw with the default font
  // of a context.
  Canvas expected(80, 40, 32);
  TextOutW(expected.dc, 2, 25, u"WWWWWWWWWW", 10);
  int ink = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 80; x++) {
      COLORREF want = x >= 40 ? 0x808080 : hostBitmapPixel(expected.bitmap, x, y);
      ASSERT_EQ(hostScreenPixel(x, y), want) << x << "," << y;
      // Counting black pixels in the visible half guards against a pass in which no text was drawn
      // at all.
      ink += x < 40 && want == 0;
    }
  EXPECT_GT(ink, 20);
  DestroyWindow(above);
  DestroyWindow(below);
  // The screen size is shared by the tests of this process, so the small one must not stay in
  // force.
  hostSetScreen(1024, 768, 32);
  // Messages left by the two windows are taken out here so that they don't turn up in a later
  // test's loop.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The rows where two pictures differ, each checked to be a whole run from
// x to x + width.
std::vector<int> changedRows(const Canvas &a, const Canvas &b, int x, int width) {
  std::vector<int> rows;
  for (int y = 0; y < a.height; y++) {
    bool changed = false;
    // A row counts as changed if any of its pixels differ, also outside the run, so stray ink
    // shows up as a row to be checked.
    for (int i = 0; i < a.width; i++) changed |= a.raw(i, y) != b.raw(i, y);
    if (!changed) continue;
    rows.push_back(y);
    // Ink already present in the plain picture is black too, so the check asks for black along the
    // run and not for a difference at each column.
    for (int i = x; i < x + width; i++) EXPECT_EQ(b.raw(i, y), 0u) << "row " << y << " column " << i;
  }
  return rows;
}

TEST(HostText, underlineAndStrikeOutDrawWholeRows) {
  std::vector<const char16_t *> faces = {u"System"};
  EnvSetting dir("HOST_FONT_DIR", haveDejaVu() ? dejaVuDir : emptyFontDir().c_str());
  if (haveDejaVu()) faces.push_back(u"DejaVu Sans");
  for (const char16_t *face : faces)
    for (int line = 0; line < 2; line++) {
      SCOPED_TRACE(testing::Message() << (line ? "strike-out" : "underline"));
      LOGFONTW plain = logical(face, -16), lined = plain;
      (line ? lined.lfStrikeOut : lined.lfUnderline) = 1;
      Canvas a(80, 40, 1, &plain), b(80, 40, 1, &lined);
      // The space in the middle matters: a line drawn under each glyph's ink alone would leave a
      // gap there.
      TextOutW(a.dc, 10, 25, u"a c", 3);
      TextOutW(b.dc, 10, 25, u"a c", 3);
      SIZE e;
      GetTextExtentPoint32W(a.dc, u"a c", 3, &e);
      std::vector<int> rows = changedRows(a, b, 10, (int)e.cx);
      ASSERT_FALSE(rows.empty());
      TEXTMETRICW m = metricsOf(lined);
      EXPECT_EQ(line ? m.tmStruckOut : m.tmUnderlined, 1);
      // An underline must lie from the baseline row 25 down within the descent, and a strike-out
      // above the baseline within the ascent.
      for (int y : rows) {
        if (line) EXPECT_TRUE(y < 25 && y >= 25 - (int)m.tmAscent) << y;
        else EXPECT_TRUE(y >= 25 && y < 25 + (int)m.tmDescent) << y;
      }
    }
}

TEST(HostText, drawTextMeasuresBreaksAndCentresLines) {
  LOGFONTW l = logical(u"System", 16);
  Canvas c(200, 100, 1, &l);
  // The length is counted to the terminator, so each expected width below comes from the same
  // measuring call that other tests check.
  auto extent = [&](const char16_t *t) {
    SIZE s;
    GetTextExtentPoint32W(c.dc, t, (int)std::u16string(t).size(), &s);
    return (int)s.cx;
  };
  int aaa = extent(u"aaa"), bbbb = extent(u"bbbb"), both = extent(u"aaa bbbb"), h = 16;
  const struct {
    const char16_t *text;
    // The width decides where lines break under DT_WORDBREAK. Without that flag 0 does not break
    // the text; only line ends do.
    int width;  // of the rectangle given
    UINT format;
    int lines, measured;
  } cases[] = {
      {u"aaa bbbb", 0, DT_CALCRECT, 1, both},
      {u"aaa\r\nbbbb", 0, DT_CALCRECT, 2, bbbb},
      {u"aaa\nbbbb\rx", 0, DT_CALCRECT, 3, bbbb},
      {u"aaa bbbb", both, DT_CALCRECT | DT_WORDBREAK, 1, both},
      {u"aaa bbbb", both - 1, DT_CALCRECT | DT_WORDBREAK, 2, bbbb},
      {u"aaa  bbbb", aaa, DT_CALCRECT | DT_WORDBREAK | DT_CENTER, 2, bbbb},
      {u"aaa\r\nbbbb", 1000, DT_CALCRECT | DT_WORDBREAK, 2, bbbb},
      {u"  aaa", 0, DT_CALCRECT | DT_WORDBREAK, 1, extent(u"  aaa")},
      {u"aaa bbbb aaa", both, DT_CALCRECT | DT_WORDBREAK, 2, both},
      {u"", 50, DT_CALCRECT | DT_WORDBREAK, 0, 0},
  };
  // Spaces at a break belong to neither line, which is why "aaa  bbbb" measures as wide as bbbb.
  // One pixel less than the whole width is enough to break. A return, a line feed and the pair of
  // them each end one line, and empty text has no lines.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << " " << k.format);
    // The rectangle starts away from 0 and with no height, so the checks can tell that left and
    // top are kept while right and bottom are replaced.
    RECT r = {3, 4, 3 + k.width, 4};
    EXPECT_EQ(DrawTextW(c.dc, k.text, -1, &r, k.format), k.lines * h);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.right, 3 + k.measured);
    EXPECT_EQ(r.bottom, 4 + k.lines * h);
  }
  // Drawn: each line centred in the width, one cell below the other.
  Canvas drawn(200, 60, 1, &l), expected(200, 60, 1, &l);
  // This makes sure that the width of aaa + 20 is too narrow for both words; otherwise the text
  // would stay on one line and the picture below would be wrong.
  ASSERT_GT(both, aaa + 20);
  RECT r = {10, 5, 10 + aaa + 20, 60};
  DrawTextW(drawn.dc, u"aaa bbbb", -1, &r, DT_WORDBREAK | DT_CENTER);
  // DrawTextW places the top of the cell at the rectangle's top although its canvas is set to the
  // baseline. The expected picture must therefore switch to TA_TOP.
  SetTextAlign(expected.dc, TA_TOP);
  // The line is 20 pixels narrower than the rectangle, so centring shifts it by 10.
  TextOutW(expected.dc, 10 + 10, 5, u"aaa", 3);
  TextOutW(expected.dc, 10 + (aaa + 20 - bbbb) / 2, 5 + h, u"bbbb", 4);
  EXPECT_EQ(drawn.pixels(), expected.pixels());
  RECT a = drawn.inkBox(1), b = expected.inkBox(1);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.bottom, b.bottom);
}

TEST(HostText, drawTextTakesPrefixMarksUnlessToldNot) {
  LOGFONTW l = logical(u"System", 16), lined = l;
  lined.lfUnderline = 1;
  Canvas probe(8, 8, 1, &l);
  SIZE a, ab;
  GetTextExtentPoint32W(probe.dc, u"a", 1, &a);
  // Measured with the mark as an ordinary character, for the comparison with DT_NOPREFIX at the
  // end.
  GetTextExtentPoint32W(probe.dc, u"a&b", 3, &ab);
  // "a&&b" draws "a&b"; "a&bc" draws "abc" with b underlined, as an
  // underlined font draws it; DT_NOPREFIX draws the marks.
  Canvas doubled(100, 30, 1, &l), single(100, 30, 1, &l);
  RECT r = {5, 5, 100, 30};
  DrawTextW(doubled.dc, u"a&&b", -1, &r, 0);
  SetTextAlign(single.dc, TA_TOP);
  TextOutW(single.dc, 5, 5, u"a&b", 3);
  EXPECT_EQ(doubled.pixels(), single.pixels());
  Canvas marked(100, 30, 1, &l), expected(100, 30, 1, &l), underlinedB(100, 30, 1, &lined);
  DrawTextW(marked.dc, u"a&bc", -1, &r, 0);
  SetTextAlign(expected.dc, TA_TOP);
  SetTextAlign(underlinedB.dc, TA_TOP);
  TextOutW(expected.dc, 5, 5, u"a", 1);
  // Each letter is placed by the widths of those before it, so the underlined b sits just where
  // the marked text has it.
  TextOutW(underlinedB.dc, 5 + a.cx, 5, u"b", 1);
  SIZE b;
  GetTextExtentPoint32W(probe.dc, u"b", 1, &b);
  TextOutW(expected.dc, 5 + a.cx + b.cx, 5, u"c", 1);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 100; x++) {
      // Ink is 0 and paper is 1, so the smaller value joins the ink of both pictures.
      uint32_t want = std::min(expected.raw(x, y), underlinedB.raw(x, y));
      ASSERT_EQ(marked.raw(x, y), want) << x << "," << y;
    }
  RECT measured = {0, 0, 0, 0};
  DrawTextW(probe.dc, u"a&b", -1, &measured, DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(measured.right, ab.cx);
}

TEST(HostText, tabsAdvanceToTheirStops) {
  LOGFONTW l = logical(u"System", 16);
  Canvas tabbed(200, 30, 1, &l), expected(200, 30, 1, &l);
  SIZE b;
  GetTextExtentPoint32W(tabbed.dc, u"b", 1, &b);
  // A single stop repeats at its multiples, so the tabs reach 50 and 100 from the origin at 10,
  // and the letters stand at 60 and 110.
  const INT stops[] = {50};
  LONG answer = TabbedTextOutW(tabbed.dc, 10, 20, u"a\tb\tc", 5, 1, stops, 10);
  TextOutW(expected.dc, 10, 20, u"a", 1);
  TextOutW(expected.dc, 10 + 50, 20, u"b", 1);
  TextOutW(expected.dc, 10 + 100, 20, u"c", 1);
  EXPECT_EQ(tabbed.pixels(), expected.pixels());
  SIZE c;
  GetTextExtentPoint32W(tabbed.dc, u"c", 1, &c);
  // The height is in the high word and the width in the low word. The width runs from the start of
  // the text at 10 to the end of c, which is 100 plus the width of c.
  EXPECT_EQ(answer, 16 << 16 | (100 + c.cx));
  // Without stops they are 8 average widths apart from the tab origin,
  // also when the text starts left of it.
  TEXTMETRICW m;
  GetTextMetricsW(tabbed.dc, &m);
  int interval = 8 * m.tmAveCharWidth;
  const struct {
    // When the text starts left of the origin, the origin itself is a stop: from 10 with origin
    // 30, b lands at 30. With origin 0 the first stop is one interval from the left edge.
    int x, origin, bAt;
  } cases[] = {{10, 10, 10 + interval}, {10, 30, 30}, {10, 0, interval}};
  for (const auto &k : cases) {
    Canvas t(200, 30, 1, &l), e(200, 30, 1, &l);
    TabbedTextOutW(t.dc, k.x, 20, u"a\tb", 3, 0, nullptr, k.origin);
    TextOutW(e.dc, k.x, 20, u"a", 1);
    TextOutW(e.dc, k.bAt, 20, u"b", 1);
    EXPECT_EQ(t.pixels(), e.pixels()) << k.x << " " << k.origin;
  }
}

TEST(HostText, ansiTextGoesThroughTheCodePageAndItsLeadBytes) {
  EnvSetting page("HOST_ANSI_CODEPAGE", "932");
  LOGFONTW l = logical(u"System", 16);
  Canvas a(200, 30, 1, &l), w(200, 30, 1, &l);
  // 0x82A0 is HIRAGANA LETTER A (U+3042) in code page 932; 0x41 is 'A'.
  std::string bytes;
  // Two bytes to a character make 128 bytes for 64 characters, so the byte count passed in differs
  // from the number of glyphs.
  for (int i = 0; i < 64; i++) bytes += "\x82\xA0";
  SIZE ansi, wide;
  ASSERT_TRUE(GetTextExtentPoint32A(a.dc, bytes.data(), 128, &ansi));
  std::u16string units(64, u'\x3042');
  ASSERT_TRUE(GetTextExtentPoint32W(a.dc, units.data(), 64, &wide));
  EXPECT_EQ(ansi.cx, wide.cx);
  // Equal advances must divide evenly, which would fail if a pair had been split into two
  // characters of other widths at some point.
  EXPECT_EQ(ansi.cx % 64, 0);
  // The four bytes are three characters. The z ends the hexadecimal escape before it, as it is not
  // a hexadecimal digit.
  TextOutA(a.dc, 5, 20, "A\x82\xA0z", 4);
  TextOutW(w.dc, 5, 20, u"A\x3042z", 3);
  EXPECT_EQ(a.pixels(), w.pixels());
  // A lead byte with nothing after it is one replacement character.
  SIZE lone, replacement;
  GetTextExtentPoint32A(a.dc, "A\x82", 2, &lone);
  GetTextExtentPoint32W(a.dc, u"A\xFFFD", 2, &replacement);
  EXPECT_EQ(lone.cx, replacement.cx);
}

TEST(HostText, badHandlesAndArgumentsFailCleanly) {
  // Taken before any font is made here, to be compared at the end with the one font still alive.
  int fontsBefore = hostGdiCount(hostFonts);
  SetLastError(0);
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // A deleted context's handle stands for a bad one: it once was real, so the functions must
  // notice that it is gone.
  HDC gone = CreateCompatibleDC(nullptr);
  DeleteDC(gone);
  TEXTMETRICW m;
  SIZE s;
  WCHAR face[8];
  const struct {
    const char *call;
    bool ok;
    DWORD error;
  } cases[] = {
      {"GetTextMetricsW", (bool)GetTextMetricsW(gone, &m), ERROR_INVALID_HANDLE},
      {"TextOutW", (bool)TextOutW(gone, 0, 0, u"a", 1), ERROR_INVALID_HANDLE},
      {"GetTextExtentPoint32W", (bool)GetTextExtentPoint32W(gone, u"a", 1, &s), ERROR_INVALID_HANDLE},
      {"GetTextFaceW", GetTextFaceW(gone, 8, face) != 0, ERROR_INVALID_HANDLE},
      {"EnumFontFamiliesExW", EnumFontFamiliesExW(gone, nullptr, collect, 0, 0) != 0, ERROR_INVALID_HANDLE},
  };
  for (const auto &c : cases) EXPECT_FALSE(c.ok) << c.call;
  LOGFONTW l = logical(u"System", 16);
  Canvas k(8, 8, 1, &l);
  // The context is valid in these calls, so each failure must come from the argument named. The
  // calls run while the table is built, and the loop reads their results.
  const struct {
    const char *call;
    bool ok;
  } arguments[] = {
      {"TextOutW count -1", (bool)TextOutW(k.dc, 0, 0, u"a", -1)},
      {"TextOutW null text", (bool)TextOutW(k.dc, 0, 0, nullptr, 1)},
      {"TextOutA null text", (bool)TextOutA(k.dc, 0, 0, nullptr, 1)},
      {"GetTextExtentPoint32W null size", (bool)GetTextExtentPoint32W(k.dc, u"a", 1, nullptr)},
      {"GetTextMetricsW null", (bool)GetTextMetricsW(k.dc, nullptr)},
      {"GetCharWidth32W reversed", (bool)GetCharWidth32W(k.dc, 5, 4, nullptr)},
      {"EnumFontFamiliesExW no callback", EnumFontFamiliesExW(k.dc, nullptr, nullptr, 0, 0) != 0},
      {"DrawTextW no rectangle", DrawTextW(k.dc, u"a", 1, nullptr, 0) != 0},
      {"TabbedTextOutW stops missing", TabbedTextOutW(k.dc, 0, 0, u"a", 1, 2, nullptr, 0) != 0},
  };
  for (const auto &c : arguments) {
    EXPECT_FALSE(c.ok) << c.call;
  }
  // An empty run draws nothing and succeeds.
  EXPECT_TRUE(TextOutW(k.dc, 0, 0, nullptr, 0));
  // A selected font is not deleted; once deselected it is, and its handle
  // is then refused.
  EXPECT_FALSE(DeleteObject(k.font));
  HFONT other = CreateFontIndirectW(&l);
  // Selecting another font releases the first one, which is what makes the next deletion possible.
  HGDIOBJ previous = SelectObject(k.dc, other);
  EXPECT_EQ(previous, (HGDIOBJ)k.font);
  EXPECT_TRUE(DeleteObject(k.font));
  EXPECT_EQ(SelectObject(k.dc, k.font), HGDI_ERROR);
  // Reading a deleted font gives 0 bytes.
  EXPECT_EQ(GetObjectW(k.font, sizeof(LOGFONTW), &l), 0);
  // The canvas takes over the new font here. Its destructor would otherwise use the old handle,
  // and the new font would be left over.
  k.font = other;
  // Two fonts were made and one was deleted, so the count is one higher; the failed creation added
  // nothing.
  EXPECT_EQ(hostGdiCount(hostFonts), fontsBefore + 1);
}

TEST(HostText, aLogicalFontReadsBackWithItsFaceCut) {
  LOGFONTW l = {};
  l.lfHeight = -12;
  l.lfEscapement = 900;
  l.lfOrientation = 450;
  // All 32 units are filled, so the creation must cut the name itself and cannot rely on a
  // terminator.
  for (int i = 0; i < LF_FACESIZE; i++) l.lfFaceName[i] = u'x';  // no terminator
  HFONT f = CreateFontIndirectW(&l);
  ASSERT_NE(f, nullptr);
  LOGFONTW back;
  // Without a buffer the answer is the size needed, not the number of bytes copied.
  EXPECT_EQ(GetObjectW(f, 0, nullptr), (int)sizeof(LOGFONTW));
  EXPECT_EQ(GetObjectW(f, sizeof back, &back), (int)sizeof(LOGFONTW));
  // 31 units remain, since the last place is kept for the terminator.
  EXPECT_EQ(std::u16string(back.lfFaceName), std::u16string(31, u'x'));
  EXPECT_EQ(back.lfEscapement, 900);
  EXPECT_EQ(back.lfOrientation, 450);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, f);
  // A new context starts with the stock font, and selecting returns it.
  EXPECT_EQ(old, GetStockObject(SYSTEM_FONT));
  // It is no longer selected here, so the refusal comes from its being a stock object.
  EXPECT_FALSE(DeleteObject(old));
  WCHAR face[4];
  // The unknown name falls back to System. Four places hold three letters and the terminator, and
  // the count returned includes that terminator.
  EXPECT_EQ(GetTextFaceW(dc, 4, face), 4);
  EXPECT_EQ(std::u16string(face), u"Sys");
  // With no buffer the full length is answered: six letters of System and the terminator.
  EXPECT_EQ(GetTextFaceW(dc, 0, nullptr), 7);
  // The font must leave the context before the last line, where its deletion is expected to
  // succeed.
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(f));
}

}  // namespace
