// The X11 viewer on the engine: tests/images/Viewer.som runs under
// build/tesquan with HOST_VIEWER=1 on an Xvfb of the test's own; once it
// says ready, xdotool clicks into the viewer's window, and the image must
// get that click as a button down at the point of its window.
#include <gtest/gtest.h>
#include <string>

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

}  // namespace
