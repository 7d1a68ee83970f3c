// The splash window, each case in a fresh child process: the window
// system, the herald's globals and the sound log start empty.  The BMP
// files and the pixels they must show come from gen_herald_bitmaps.py.
// Sizes are checked against what DrawTextW measures of the text.
#include <gtest/gtest.h>
#include "hostDesktop.h"
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "exOption.h"
#include "exStart.h"
#include "ntconsole.h"
#include "ntherald.h"
#include "ntinput.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "testHeap.h"
#include "tqchild.h"
#include "tqpicture.h"
#include "tqtest.h"
#include "hostSound.h"
#include "hostString.h"
#include "hostRasterTest.h"
#include "hostText.h"
#include "hostWindowTest.h"

namespace {

#include "herald_bitmaps.inc"

std::string writeFixture(const std::string &name, const unsigned char *bytes, size_t size) {
  std::string path = tqTempPath(name);
  std::ofstream(path, std::ios::binary).write((const char *)bytes, (std::streamsize)size);
  return path;
}

void setWide(WCHAR *to, const std::string &utf8) {
  std::u16string wide = utf8ToWide(utf8.c_str());
  for (size_t i = 0; i <= wide.size(); i++) to[i] = i < wide.size() ? wide[i] : 0;
}

// A child's start: a profile of the Splash section, the default screen.
void startChild(const std::string &profile, const std::string &bitmapPath, const std::string &soundPath) {
  std::string ini = tqTempPath("herald-" + std::to_string(getpid()) + ".ini");
  std::ofstream(ini) << "[Splash]\n" << profile;
  setenv("WININI", ini.c_str(), 1);
  setWide(applicationName, "Splash");
  hostSetScreen(1024, 768, 32);
  ntMergeMonitors();
  setWide(heraldBitmapPath, bitmapPath);
  setWide(heraldSoundPath, soundPath);
  heraldEnabled = true;
}

// "W H X Y" of the herald's frame; "none" without a herald.
std::string frameFacts() {
  RECT r;
  if (!heraldWindow || !GetWindowRect(heraldWindow, &r)) return "none";
  return std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + " " + std::to_string(r.left) +
         " " + std::to_string(r.top);
}

// The frame a text-only herald has: the measured text plus 20, plus the
// frame of 3 + 1 on each side, centred as (screen - size - 4) / 2.
std::string textOnlyFacts() {
  RECT text = {0, 0, 0, 0};
  HDC dc = GetDC(nullptr);
  DrawTextW(dc, heraldText, -1, &text, DT_CALCRECT | DT_CENTER);
  ReleaseDC(nullptr, dc);
  int w = text.right - text.left + 28, h = text.bottom - text.top + 28;
  return std::to_string(w) + " " + std::to_string(h) + " " + std::to_string((1024 - w - 4) / 2) + " " +
         std::to_string((768 - h - 4) / 2);
}

// A bitmap's herald: the bitmap over the text wrapped to its width.
std::string bitmapFacts(int width, int height) {
  RECT text = {0, 0, width, 0};
  HDC dc = GetDC(nullptr);
  DrawTextW(dc, heraldText, -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
  ReleaseDC(nullptr, dc);
  int w = width + 8, h = height + (text.bottom - text.top) + 8;
  return std::to_string(w) + " " + std::to_string(h) + " " + std::to_string((1024 - w - 4) / 2) + " " +
         std::to_string((768 - h - 4) / 2);
}

// Whether the client area shows the pixels at its top left.
bool showsPixels(const unsigned *pixels, int width, int height) {
  UpdateWindow(heraldWindow);
  POINT origin = {0, 0};
  ClientToScreen(heraldWindow, &origin);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      if (hostScreenPixel(origin.x + x, origin.y + y) != pixels[y * width + x]) return false;
  return true;
}

struct FileCase {
  const char *name;
  const unsigned char *bytes;
  size_t size;
  const unsigned *pixels;  // null: refused, no bitmap shown
  int width, height;
};

TEST(Herald, BitmapFiles) {
  const FileCase cases[] = {
      {"Eight", bmpEight, sizeof bmpEight, pixelsEight, 4, 3},
      {"TwentyFour", bmpTwentyFour, sizeof bmpTwentyFour, pixelsTwentyFour, 3, 2},
      {"BadSignature", bmpBadSignature, sizeof bmpBadSignature, nullptr, 0, 0},
      {"Truncated", bmpTruncated, sizeof bmpTruncated, nullptr, 0, 0},
      {"Short", bmpShort, sizeof bmpShort, nullptr, 0, 0},
      {"CoreHeader", bmpCoreHeader, sizeof bmpCoreHeader, nullptr, 0, 0},
      {"BitsOutside", bmpBitsOutside, sizeof bmpBitsOutside, nullptr, 0, 0},
      {"ColoursOutside", bmpColoursOutside, sizeof bmpColoursOutside, nullptr, 0, 0},
  };
  for (const FileCase &c : cases) {
    std::string path = writeFixture(std::string("herald") + c.name + ".bmp", c.bytes, c.size);
    TqChildResult r = tqRunChild([&] {
      startChild("", path, "");
      ntHeraldShow("Tesquan\nloading");
      std::string expected = c.pixels ? bitmapFacts(c.width, c.height) : textOnlyFacts();
      bool pixels = !c.pixels || showsPixels(c.pixels, c.width, c.height);
      printf("%s|%s|%d|%s", frameFacts().c_str(), expected.c_str(), pixels ? 1 : 0,
             wideToUtf8(heraldText).c_str());
      fflush(stdout);
      _exit(0);
    });
    size_t bar = r.out.find('|');
    ASSERT_NE(bar, std::string::npos) << c.name << r.err;
    std::string facts = r.out.substr(0, bar), rest = r.out.substr(bar + 1);
    EXPECT_EQ(rest.substr(0, facts.size()), facts) << c.name;
    // A refused file adds no line: the text is the banner alone.
    EXPECT_EQ(rest.substr(facts.size()), "|1|Tesquan\r\nloading") << c.name;
  }
}

// On an 8-bit screen the bitmap's palette brings its colours into the
// system palette, (10, 20, 250) included, so the pixels show exactly.
TEST(Herald, EightBitBitmapOnAPaletteScreen) {
  std::string path = writeFixture("heraldEightOnEight.bmp", bmpEight, sizeof bmpEight);
  TqChildResult r = tqRunChild([&] {
    startChild("", path, "");
    hostSetScreen(1024, 768, 8);
    ntHeraldShow("Tesquan");
    printf("%d", showsPixels(pixelsEight, 4, 3) ? 1 : 0);
    fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(r.out, "1") << r.err;
}

// LogoBitmap "none" (any case) shows the text alone, even with a good file;
// a missing file adds the line that names it.
TEST(Herald, TextOnlyAndMissingFile) {
  std::string good = writeFixture("heraldGood.bmp", bmpEight, sizeof bmpEight);
  std::string missing = tqTempPath("no-such-herald.bmp");
  struct Case {
    std::string profile, path, text;
  } cases[] = {
      {"LogoBitmap=NONE\n", good, "Tesquan\r\nloading"},
      {"LogoBitmap=None\n", missing, "Tesquan\r\nloading"},
      {"", missing, "Tesquan\r\nloading\r\nBitmap: " + missing + " not found"},
      {"LogoBitmap=" + missing + "\n", good, "Tesquan\r\nloading\r\nBitmap: " + missing + " not found"},
  };
  for (const Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      startChild(c.profile, c.path, "");
      ntHeraldShow("Tesquan\nloading");
      printf("%s|%s|%s", frameFacts().c_str(), textOnlyFacts().c_str(), wideToUtf8(heraldText).c_str());
      fflush(stdout);
      _exit(0);
    });
    size_t bar = r.out.find('|');
    ASSERT_NE(bar, std::string::npos) << c.profile << r.err;
    std::string facts = r.out.substr(0, bar);
    EXPECT_EQ(r.out, facts + "|" + facts + "|" + c.text) << c.profile << " " << c.path;
  }
}

// The banner keeps at most 511 characters, never half of a CR LF; the
// not-found line is added only when it fits whole with the terminator.
TEST(Herald, BannerAndLineLimits) {
  std::string path = tqTempPath("gone.bmp");
  std::string line = "\r\nBitmap: " + path + " not found";
  struct Case {
    std::string banner;
    std::string text;  // heraldText afterwards
  } cases[] = {
      {std::string(600, 'a'), std::string(511, 'a')},
      {std::string(510, 'a') + "\nb", std::string(510, 'a')},
      {std::string(509, 'a') + "\nb", std::string(509, 'a') + "\r\n"},
      {std::string(511 - line.size(), 'a'), std::string(511 - line.size(), 'a') + line},
      {std::string(512 - line.size(), 'a'), std::string(512 - line.size(), 'a')},
  };
  for (const Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      startChild("", path, "");
      ntHeraldShow(c.banner.c_str());
      printf("%s", wideToUtf8(heraldText).c_str());
      fflush(stdout);
      _exit(0);
    });
    EXPECT_EQ(r.out, c.text) << c.banner.size() << " characters";
  }
}

std::string soundLog() {
  HostSoundCall calls[4];
  int n = hostSoundCalls(calls, 4);
  std::string log;
  for (int i = 0; i < n && i < 4; i++)
    log += std::to_string(calls[i].flags) + " " + wideToUtf8(calls[i].file.c_str()) + ";";
  return log;
}

// The sound file is requested asynchronously, without a default sound;
// LogoSound names it when the options left no path.
TEST(Herald, SoundRequest) {
  const std::string fileFlags = std::to_string(0x00020000 | 0x1 | 0x2 | 0x2000);
  struct Case {
    std::string profile, path, log;
  } cases[] = {
      {"", "/x/herald.wav", fileFlags + " /x/herald.wav;"},
      {"LogoSound=/y/other.wav\n", "/x/herald.wav", fileFlags + " /x/herald.wav;"},
      {"LogoSound=/y/other.wav\n", "", fileFlags + " /y/other.wav;"},
      {"", "", ""},
      {"LogoBitmap=none\n", "/x/herald.wav", fileFlags + " /x/herald.wav;"},
  };
  for (const Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      startChild(c.profile, "", c.path);
      ntHeraldShow("x");
      printf("%s", soundLog().c_str());
      fflush(stdout);
      _exit(0);
    });
    EXPECT_EQ(r.out, c.log) << c.profile << " " << c.path;
  }
}

// A message box, and the image's request, close the herald; its class goes
// with it, so it can be shown again.
TEST(Herald, ClosedByMessageBoxAndRequest) {
  TqChildResult r = tqRunChild([&] {
    startChild("", "", "");
    setenv("MSGBOX_ANSWER", "OK", 1);
    ntHeraldShow("x");
    HWND shown = heraldWindow;
    // While the herald shows, the pointer is the application-starting one.
    printf("%d ", GetCursor() == LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_APPSTARTING)));
    ntShowMessage(0, 1, "message");
    printf("%d %d", shown != nullptr, heraldWindow == nullptr && !IsWindow(shown));
    ntHeraldShow("y");
    shown = heraldWindow;
    ntHeraldDestroy();
    ntHeraldDestroy();
    printf(" %d %d", shown != nullptr, heraldWindow == nullptr && !IsWindow(shown));
    fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(r.out, "1 1 1 1 1") << r.err;
}

// The first engine window removes the herald; the second finds none.
TEST(Herald, ClosedByTheFirstWindow) {
  TqChildResult r = tqRunChild([&] {
    // The window thread's events go to an input queue in a heap.
    TestHeap heap;
    allocateExtRegistrySlots();
    initInputQueue();
    startChild("", "", "");
    if (!ntRegisterWindowClasses()) _exit(3);
    ntStartWindowThread();
    ntHeraldShow("x");
    HWND shown = heraldWindow;
    HWND first = ntCreateWindow(nullptr, 100, 100, 200, 100, 2, 0, 0, 0, 0);
    printf("%d %d %d", shown != nullptr, first != nullptr, heraldWindow == nullptr && !IsWindow(shown));
    HWND second = ntCreateWindow(nullptr, 150, 150, 200, 100, 2, 0, 0, 0, 0);
    printf(" %d %d", second != nullptr, IsWindow(first) ? 1 : 0);
    fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(r.out, "1 1 1 1 1") << r.err;
}

std::string selfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? (size_t)n : 0);
}

// A copy of this test program made by tools/package with bitmap 324 and
// sound 326: the resource bitmap is shown even where a herald file
// exists, and the sound is requested from memory.
TEST(Herald, PackagedBitmapAndSound) {
  // A resource holds no bits offset: its bits follow the colour table.
  std::string bitmap = writeFixture("heraldPackaged.bmp", bmpTwentyFour, sizeof bmpTwentyFour);
  static const unsigned char sound[] = "RIFF-herald-sound";
  std::string soundPath = writeFixture("heraldPackaged.wav", sound, sizeof sound);
  std::string out = tqTempPath("heraldPackaged-" + std::to_string(getpid()));
  TqRunResult p = tqRun(tqBuildPath("package") + " -o " + out + " --bitmap " + bitmap + " --sound " + soundPath +
                        " " + selfPath());
  ASSERT_EQ(p.status, 0) << p.err;
  TqRunResult run = tqRun("TQ_PACKAGED_HERALD=" + writeFixture("heraldOther.bmp", bmpEight, sizeof bmpEight) +
                          " " + out + " --gtest_filter=Herald.PackagedSelf");
  EXPECT_TRUE(tqOneTestPassed(run)) << run.out << run.err;
  unlink(out.c_str());
}

TEST(Herald, PackagedSelf) {
  const char *other = getenv("TQ_PACKAGED_HERALD");
  if (!other) GTEST_SKIP() << "runs only in a packaged copy";
  startChild("", other, "/x/herald.wav");
  ntHeraldShow("x");
  EXPECT_EQ(frameFacts(), bitmapFacts(3, 2));
  EXPECT_TRUE(showsPixels(pixelsTwentyFour, 3, 2));
  HostSoundCall calls[2];
  ASSERT_EQ(hostSoundCalls(calls, 2), 1);
  EXPECT_EQ(calls[0].flags, 0x0004u | 0x1 | 0x2 | 0x2000);
  ASSERT_NE(calls[0].memory, nullptr);
  EXPECT_EQ(std::string((const char *)calls[0].memory), "RIFF-herald-sound");
}

// The picture written when the herald is destroyed: frame, bitmap, white;
// nothing of it is left alive.
TEST(Herald, PictureAtDestruction) {
  std::string path = writeFixture("heraldPicture.bmp", bmpEight, sizeof bmpEight);
  std::string folder = tqTempPath("heraldPng-" + std::to_string(getpid()));
  mkdir(folder.c_str(), 0700);
  TqChildResult r = tqRunChild([&] {
    setenv("HOST_WINDOW_PNG_DIR", folder.c_str(), 1);
    startChild("", path, "");
    // No banner: the picture is the frame and the bitmap alone.
    ntHeraldShow("");
    UpdateWindow(heraldWindow);
    ntHeraldClose();
    // Its palette, bitmaps and contexts go with it.
    printf("%d %d %d", hostGdiCount(hostPalettes), hostGdiCount(hostBitmaps), hostGdiCount(hostContexts));
    fflush(stdout);
    _exit(0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 0 0");
  Picture got = readPng(folder + "/0001.png");
  ASSERT_EQ(got.width, (uint32_t)frameEightWidth);
  ASSERT_EQ(got.height, (uint32_t)frameEightHeight);
  for (int i = 0; i < frameEightWidth * frameEightHeight; i++) {
    unsigned c = frameEight[i];
    unsigned seen = got.rgb[3 * i] | got.rgb[3 * i + 1] << 8 | got.rgb[3 * i + 2] << 16;
    EXPECT_EQ(seen, c) << "pixel (" << i % frameEightWidth << ", " << i / frameEightWidth << ")";
  }
}

} // namespace
