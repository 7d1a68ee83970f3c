// The X11 viewer on the engine: tests/images/Viewer.som runs under
// build/tesquan with HOST_VIEWER=1 on an Xvfb of the test's own; once it
// says ready, xdotool clicks into the viewer's window, and the image must
// get that click as a button down at the point of its window.  The
// example the README runs in the viewer, examples/Sketch.som, is driven
// here by an input script instead.
#include <gtest/gtest.h>
#include <fstream>
#include <string>

#include "engineRun.h"
#include "tqpicture.h"
#include "tqtest.h"
#include "tqxvfb.h"

namespace {

TEST(ViewerPrograms, ClickReachesTheImage) {
#ifndef TQ_HAVE_X11
  GTEST_SKIP() << "libX11 for i386 was not found at build time";
#endif
  if (!tqHasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed (tools/deps.sh installs it)";
  TqXvfb x;
  if (x.display.empty()) GTEST_SKIP() << x.missing;
  std::string env = "DISPLAY=" + x.display + " ";
  // Window a's client area lies at (100, 120) of the screen, and the
  // viewer's window at (0, 0) of the X screen.
  std::string command = env + "HOST_VIEWER=1 WININI=/dev/null timeout -k 5 60 " + tqBuildPath("tesquan") + " " +
                        tqBuildPath("images/Viewer.im") + " Viewer | { read line && echo \"$line\" && " + env +
                        "timeout 30 xdotool search --sync --onlyvisible --name '^Tesquan$' mousemove --window %1 150 170 "
                        "click 1 >/dev/null && cat; }";
  TqRunResult r = tqRun(command);
  EXPECT_EQ(r.out, "ready\na button down 50 50 150 170 1 state 1\n") << command << "\n" << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// A viewer that cannot start leaves the run headless: no DISPLAY (said
// at once), a display with no server (said by the viewer's thread, which
// may come after a short run's end).
TEST(ViewerPrograms, NoDisplayLeavesTheRunHeadless) {
#ifndef TQ_HAVE_X11
  GTEST_SKIP() << "libX11 for i386 was not found at build time";
#endif
  struct Case {
    const char *display, *message;
  } cases[] = {{"", "HOST_VIEWER: DISPLAY is not set"}, {":987", ""}};
  for (const Case &c : cases) {
    std::string command = std::string("DISPLAY=") + c.display + " HOST_VIEWER=1 WININI=/dev/null timeout -k 5 60 " +
                          tqBuildPath("tesquan") + " " + tqBuildPath("images/Hello.im") + " Hello";
    TqRunResult r = tqRun(command);
    EXPECT_EQ(statusAndOutput(r.status, r.out), statusAndOutput(0, "Hello, world\n")) << command << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << command << "\n" << r.err;
  }
}

// A drag with the left button draws a navy line (paint 0x800000 as
// 0x00BBGGRR) on white from the press to the last point, keys are printed,
// the close request ends the run.
TEST(ViewerPrograms, SketchDrawsAndPrintsKeys) {
  std::string png = runScratchPath("sketch.png"), script = runScratchPath("sketch.script");
  std::ofstream(script) << "move 150 150\ndown 1\nmove 190 170\nup 1\nmove 300 300\ntype hi\npng " << png
                        << "\nclose\n";
  std::string command = "HOST_INPUT_SCRIPT=" + script + " WININI=/dev/null timeout -k 5 60 " + tqBuildPath("tesquan") +
                        " " + tqBuildPath("demo.im") + " Sketch";
  TqRunResult r = tqRun(command);
  EXPECT_EQ(statusAndOutput(r.status, r.out), statusAndOutput(0, "key h\nkey i\n")) << command << "\n" << r.err;
  Picture p = readPng(png);
  ASSERT_EQ(p.width, 1024u) << png;
  struct Point {
    int x, y;
    uint8_t r, g, b;
  } points[] = {{150, 150, 0, 0, 128}, {170, 160, 0, 0, 128}, {190, 170, 0, 0, 128}, {150, 170, 255, 255, 255},
                {191, 170, 255, 255, 255}};
  for (const Point &q : points) {
    const uint8_t *c = &p.rgb[((size_t)q.y * p.width + q.x) * 3];
    EXPECT_EQ((int)c[0] << 16 | c[1] << 8 | c[2], q.r << 16 | q.g << 8 | q.b) << q.x << ", " << q.y;
  }
}

}  // namespace
