// Programs with windows and pixmaps on the engine: tests/images/Windows.som maps two
// windows and prints the events of its input script (Windows.script); its
// output must equal Windows.out and the screen it leaves Windows.png
// (written by gen_windows_screen.py).  Screens the engine refuses end it.
// A printed page comes out as a PNG of the printer's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "engineRun.h"
#include "tqpicture.h"
#include "tqtest.h"

namespace {


void expectSamePicture(const Picture &got, const Picture &want, const char *variant) {
  ASSERT_EQ(got.width, want.width) << variant;
  ASSERT_EQ(got.height, want.height) << variant;
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < want.rgb.size(); i++)
    if (got.rgb[i] != want.rgb[i] && differ++ == 0) first = i / 3;
  EXPECT_EQ(differ, 0u) << variant << ": first differing pixel at (" << first % want.width << ", "
                        << first / want.width << ")";
}

// Runs the program (with its input script, when given, on the screen
// HOST_SCREEN names, when given) in every variant: its output must equal
// NAME.out and the screen it leaves NAME.png.
void expectOutputAndScreen(const std::string &name, const char *script, const char *screenSize = "") {
  std::string expected = tqSlurp(tqSourcePath("tests/images/" + name + ".out"));
  Picture want = readPng(tqSourcePath("tests/images/" + name + ".png"));
  ASSERT_FALSE(want.rgb.empty());
  for (const RunVariant &v : runVariants) {
    std::string screen = runScratchPath(name + v.name + ".png");
    EnvSetting input("HOST_INPUT_SCRIPT", script ? tqSourcePath(script) : "");
    EnvSetting picture("HOST_SCREEN_PNG", screen);
    EnvSetting size("HOST_SCREEN", screenSize);
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath("images/" + name + v.imageSuffix + ".im"), name, {}, 60);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, r.out))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
    expectSamePicture(readPng(screen), want, v.name);
  }
}

// A program makes a mask and a pixmap, captures them and frees them
// (tests/images/Pixmaps.som); its output must equal Pixmaps.out.
TEST(WindowPrograms, PixmapsCaptured) {
  std::string expected = tqSlurp(tqSourcePath("tests/images/Pixmaps.out"));
  for (const RunVariant &v : runVariants) {
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath(std::string("images/Pixmaps") + v.imageSuffix + ".im"),
                              "Pixmaps", {}, 60);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, r.out))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
  }
}
// Drawing.som draws through a graphics context into a mapped window.
TEST(WindowPrograms, DrawingOnScreen) { expectOutputAndScreen("Drawing", nullptr); }

// DrawingAll.som adds lines, a polygon, a tiled fill, a BitBlt-built Form
// shown plain and as a stencil and a pixmap copied in, and prints the
// checksum of the captured client area.
TEST(WindowPrograms, AllShapesOnScreen) { expectOutputAndScreen("DrawingAll", nullptr); }

// The bounds of the pixels that are not white; left > right when none.
struct Ink {
  long left, top, right, bottom;
};
Ink inkOf(const Picture &p) {
  Ink ink = {(long)p.width, (long)p.height, -1, -1};
  for (uint32_t y = 0; y < p.height; y++)
    for (uint32_t x = 0; x < p.width; x++) {
      const uint8_t *c = &p.rgb[((size_t)y * p.width + x) * 3];
      if (c[0] == 255 && c[1] == 255 && c[2] == 255) continue;
      ink = {std::min(ink.left, (long)x), std::min(ink.top, (long)y), std::max(ink.right, (long)x),
             std::max(ink.bottom, (long)y)};
    }
  return ink;
}

// PrintPage.som prints two pages on the printer of HOST_PRINTER (100 x 50
// mm at 100 dpi: 393 x 196 pixels over 283 x 141 points).  Its output but
// the last line must equal PrintPage.out and the first page's PNG
// PrintPage.png (written by gen_print_page.py); the last line, "text X Y W
// A D", places the second page's line of text, all in points: its ink must
// lie between the baseline's start (X, Y) and the measured width W, which
// sums the 12 characters' widths each rounded (so W + 6 bounds it), from
// the ascent A above to the descent D below, and reach across most of W.
// A point (x, y) is the pixel (x * 393 // 283, y * 196 // 141).
TEST(WindowPrograms, PrintedPages) {
  std::string expected = tqSlurp(tqSourcePath("tests/images/PrintPage.out"));
  Picture want = readPng(tqSourcePath("tests/images/PrintPage.png"));
  ASSERT_FALSE(want.rgb.empty());
  for (const RunVariant &v : runVariants) {
    std::string folder = runScratchPath(std::string("PrintPage") + v.name);
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    EnvSetting printer("HOST_PRINTER", "Page Printer;100 x 50 mm;100;" + folder);
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath(std::string("images/PrintPage") + v.imageSuffix + ".im"),
                              "PrintPage", {}, 60);
    size_t last = r.out.rfind("text ");
    std::string head = last == std::string::npos ? r.out : r.out.substr(0, last);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, head))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
    expectSamePicture(readPng(folder + "/1-1.png"), want, v.name);
    long x, y, width, ascent, descent;
    ASSERT_EQ(sscanf(r.out.c_str() + (last == std::string::npos ? 0 : last), "text %ld %ld %ld %ld %ld", &x, &y,
                     &width, &ascent, &descent), 5) << v.name << r.out;
    auto across = [](long points) { return points * 393 / 283; };
    auto down = [](long points) { return points * 196 / 141; };
    Ink ink = inkOf(readPng(folder + "/1-2.png"));
    EXPECT_GE(ink.left, across(x)) << v.name;
    EXPECT_LT(ink.right, across(x + width + 6)) << v.name;
    EXPECT_GT(ink.right, across(x + width * 3 / 4)) << v.name;
    EXPECT_GE(ink.top, down(y - ascent)) << v.name;
    EXPECT_LT(ink.bottom, down(y + descent)) << v.name;
  }
}

// PrintFiles.som prints its argument, a text file, as text and as
// PostScript through PrintFile; its output must equal PrintFiles.out, the
// text job's page must have ink and the PostScript job's raw bytes be
// "initgraphics" and a line feed, then the file.
TEST(WindowPrograms, PrintedFiles) {
  std::string expected = tqSlurp(tqSourcePath("tests/images/PrintFiles.out"));
  for (const RunVariant &v : runVariants) {
    std::string folder = runScratchPath(std::string("PrintFiles") + v.name), file = folder + "/page.txt";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(file) << "A page\nof two lines\n";
    EnvSetting printer("HOST_PRINTER", "Files;100 x 50 mm;72;" + folder);
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath(std::string("images/PrintFiles") + v.imageSuffix + ".im"),
                              "PrintFiles", {file}, 60);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, r.out))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
    Ink ink = inkOf(readPng(folder + "/1-1.png"));
    EXPECT_LE(ink.left, ink.right) << v.name << ": the text job's page has ink";
    EXPECT_EQ(tqSlurp(folder + "/2.raw"), "initgraphics\nA page\nof two lines\n") << v.name;
  }
}

// Drag.som drags an outline by its input script (Drag.script, whose steps
// the drag's pointer reads take): its output must equal Drag.out and the
// picture the script takes mid-drag (in the run's folder) Drag.png.
TEST(WindowPrograms, DragFollowsTheScript) {
  std::string expected = tqSlurp(tqSourcePath("tests/images/Drag.out"));
  Picture want = readPng(tqSourcePath("tests/images/Drag.png"));
  ASSERT_FALSE(want.rgb.empty());
  for (const RunVariant &v : runVariants) {
    std::string folder = runScratchPath(std::string("drag") + v.name);
    std::filesystem::create_directories(folder);
    EnvSetting input("HOST_INPUT_SCRIPT", tqSourcePath("tests/images/Drag.script"));
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath(std::string("images/Drag") + v.imageSuffix + ".im"), "Drag",
                              {}, 60, folder);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, r.out))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
    expectSamePicture(readPng(folder + "/drag-mid.png"), want, v.name);
  }
}

// PaletteDrawing.som draws in palette indices on an 8-bit screen and
// prints what its capture answers (gen_palette_screen.py writes the
// screen).
TEST(WindowPrograms, PaletteIndicesOnAnEightBitScreen) {
  expectOutputAndScreen("PaletteDrawing", nullptr, "1024x768x8");
}

// Fonts.som lists the fonts with an empty font folder (System alone),
// prints System's widths, draws two lines of text, shows a cursor made
// from a Form and round-trips the clipboard.
TEST(WindowPrograms, TextOnScreen) {
  std::string folder = runScratchPath("noFonts");
  mkdir(folder.c_str(), 0755);
  EnvSetting fonts("HOST_FONT_DIR", folder);
  expectOutputAndScreen("Fonts", nullptr);
}

// A screen of 1 bit stops the engine at start-up with status 9; a window
// class that cannot be registered ends platform start with status 3.
TEST(WindowPrograms, RefusedScreenAndClasses) {
  struct Case {
    const char *variable, *value;
    int status;
    const char *message;
  } cases[] = {
      {"HOST_SCREEN", "1024x768x1", 9, "Unsupported color depth for display"},
      {"HOST_CLASS_REGISTRATIONS", "2", 3, ""},
      {"HOST_SCREEN", "800x600x16", 0, "Hello, world"},
  };
  for (const Case &c : cases) {
    EnvSetting s(c.variable, c.value);
    EngineRun r = runOnEngine("", tqBuildPath("images/Hello.im"), "Hello", {}, 30);
    EXPECT_EQ(r.status, c.status) << c.variable << "=" << c.value;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.variable << "=" << c.value << r.out << r.err;
  }
}

} // namespace
