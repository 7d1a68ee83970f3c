// Programs with windows and pixmaps on the engine: tests/images/Windows.som maps two
// windows and prints the events of its input script (Windows.script); its
// output must equal Windows.out and the screen it leaves Windows.png
// (written by gen_windows_screen.py).  Screens the engine refuses end it.
// A printed page comes out as a PNG of the printer's.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "engineRun.h"
#include "tqpicture.h"
#include "tqtest.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Environment variables for one run.
struct Setting {
  Setting(const char *name, const std::string &value) : name(name) { setenv(name, value.c_str(), 1); }
  ~Setting() { unsetenv(name); }
  const char *name;
};

void expectSamePicture(const Picture &got, const Picture &want, const char *variant) {
  ASSERT_EQ(got.width, want.width) << variant;
  ASSERT_EQ(got.height, want.height) << variant;
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < want.rgb.size(); i++)
    if (got.rgb[i] != want.rgb[i] && differ++ == 0) first = i / 3;
  EXPECT_EQ(differ, 0u) << variant << ": first differing pixel at (" << first % want.width << ", "
                        << first / want.width << ")";
}

// Runs the program (with its input script, when given) in every variant:
// its output must equal NAME.out and the screen it leaves NAME.png.
void expectOutputAndScreen(const std::string &name, const char *script) {
  std::string expected = slurp(tqSourcePath("tests/images/" + name + ".out"));
  Picture want = readPng(tqSourcePath("tests/images/" + name + ".png"));
  ASSERT_FALSE(want.rgb.empty());
  for (const RunVariant &v : runVariants) {
    std::string screen = runScratchPath(name + v.name + ".png");
    Setting input("HOST_INPUT_SCRIPT", script ? tqSourcePath(script) : "");
    Setting picture("HOST_SCREEN_PNG", screen);
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath("images/" + name + v.imageSuffix + ".im"), name, {}, 60);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, r.out))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
    expectSamePicture(readPng(screen), want, v.name);
  }
}

// A program makes a mask and a pixmap, captures them and frees them
// (tests/images/Pixmaps.som); its output must equal Pixmaps.out.
TEST(WindowPrograms, PixmapsCaptured) {
  std::string expected = slurp(tqSourcePath("tests/images/Pixmaps.out"));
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

// PrintPage.som prints one page on the printer of HOST_PRINTER (100 x 50
// mm at 100 dpi); its output must equal PrintPage.out and the page's PNG
// PrintPage.png (written by gen_print_page.py).
TEST(WindowPrograms, PrintedPage) {
  std::string expected = slurp(tqSourcePath("tests/images/PrintPage.out"));
  Picture want = readPng(tqSourcePath("tests/images/PrintPage.png"));
  ASSERT_FALSE(want.rgb.empty());
  for (const RunVariant &v : runVariants) {
    std::string folder = runScratchPath(std::string("PrintPage") + v.name);
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    Setting printer("HOST_PRINTER", "Page Printer;100 x 50 mm;100;" + folder);
    EngineRun r = runOnEngine(v.engineOptions, tqBuildPath(std::string("images/PrintPage") + v.imageSuffix + ".im"),
                              "PrintPage", {}, 60);
    EXPECT_EQ(statusAndOutput(0, expected), statusAndOutput(r.status, r.out))
        << v.name << "\n" << r.command << "\n" << lastLines(r.err, 8);
    expectSamePicture(readPng(folder + "/1-1.png"), want, v.name);
  }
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
    Setting s(c.variable, c.value);
    EngineRun r = runOnEngine("", tqBuildPath("images/Hello.im"), "Hello", {}, 30);
    EXPECT_EQ(r.status, c.status) << c.variable << "=" << c.value;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.variable << "=" << c.value << r.out << r.err;
  }
}

} // namespace
