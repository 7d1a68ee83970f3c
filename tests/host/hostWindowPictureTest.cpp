// What the screen shows, pixel by pixel, against pictures written by
// gen_window_pictures.py from the documented metrics and colours: frames
// and captions in flat system colours, solid fills, one-pixel frames, at
// each depth; the screen PNG, the pixel reads and layered windows.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "hostDesktop.h"
#include "hostFill.h"
#include "hostWindowTest.h"
#include "tqtest.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  COLORREF at(int x, int y) const {
    const uint8_t *p = &rgb[((size_t)y * width + x) * 3];
    return RGB(p[0], p[1], p[2]);
  }
};

bool readPng(const std::string &path, Picture *out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = (int)image.width, out->height = (int)image.height;
  out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

void registerPlain() {
  WNDCLASSEXW c = {sizeof(WNDCLASSEXW), 0, plainProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"Picture", nullptr};
  RegisterClassExW(&c);
}

void fillClient(HWND w, COLORREF colour) {
  RECT r;
  GetClientRect(w, &r);
  fill(w, r, colour);
  ValidateRect(w, nullptr);
}

HWND open(RECT f, DWORD style, DWORD ex, int show) {
  HWND w = CreateWindowExW(ex, u"Picture", u"", style, f.left, f.top, f.right - f.left, f.bottom - f.top, nullptr, nullptr,
                           nullptr, nullptr);
  ShowWindow(w, show);
  return w;
}

// The scene of gen_window_pictures.py, built through the calls.  The
// bottom window is filled again last: its context may not draw over the
// windows above it.
std::vector<HWND> buildScene() {
  HWND a = open({10, 10, 110, 90}, 0x00CF0000, 0, SW_SHOW);
  fillClient(a, RGB(0x12, 0x34, 0x56));
  HWND b = open({60, 50, 140, 110}, WS_POPUP | WS_BORDER, 0, SW_SHOW);
  fillClient(b, RGB(200, 100, 50));
  HWND c = open({0, 70, 50, 120}, WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, SW_SHOWNA);
  fillClient(c, RGB(255, 255, 0));
  fillClient(a, RGB(0x65, 0x43, 0x21));
  HDC dc = GetDC(a);
  RECT frame = {5, 5, 30, 20};
  FrameRect(dc, &frame, (HBRUSH)(COLOR_HIGHLIGHT + 1));
  ReleaseDC(a, dc);
  return {a, b, c};
}

TEST(HostWindowPicture, FramesAndFillsAtEachDepth) {
  registerPlain();
  for (int depth : {16, 24, 32}) {
    hostSetScreen(160, 120, depth);
    std::vector<HWND> windows = buildScene();
    std::string path = tqTempPath("screen-XXXXXX");
    ASSERT_TRUE(hostScreenPng(path.c_str()));
    Picture got, expected;
    ASSERT_TRUE(readPng(path, &got));
    ASSERT_TRUE(readPng(std::string(TQ_SOURCE_DIR) + "/tests/host/windowPictures/frames" + std::to_string(depth) + ".png", &expected));
    remove(path.c_str());
    ASSERT_EQ(got.width, 160);
    ASSERT_EQ(got.height, 120);
    int wrong = 0;
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 160; x++) {
        COLORREF want = expected.at(x, y);
        if (got.at(x, y) != want || hostScreenPixel(x, y) != want) {
          if (wrong++ < 5)
            ADD_FAILURE() << "depth " << depth << " at " << x << "," << y << ": png " << std::hex << got.at(x, y) << " read "
                          << hostScreenPixel(x, y) << " expected " << want;
        }
      }
    EXPECT_EQ(wrong, 0) << "depth " << depth;
    for (HWND w : windows) DestroyWindow(w);
  }
  hostSetScreen(1024, 768, 32);
}

// What the screen's context reports at each depth: no palette device at
// 16 bits and above; a one-bit screen has two colours and no palette.
TEST(HostWindowPicture, ScreenFactsAtEachDepth) {
  struct Case {
    int depth, numColours, rasterCaps, paletteSize;
    COLORREF nearest;  // of RGB(0x87, 0x45, 0x0C)
  } cases[] = {
      {32, -1, 0, 0, RGB(0x87, 0x45, 0x0C)},
      {24, -1, 0, 0, RGB(0x87, 0x45, 0x0C)},
      {16, -1, 0, 0, RGB(0x84, 0x42, 0x08)},  // Python: ((v >> 3) << 3) | (v >> 5)
      {1, 2, 0, 0, RGB(0, 0, 0)},             // 0x87 + 0x45 + 0x0C < 384
  };
  for (const Case &c : cases) {
    hostSetScreen(320, 200, c.depth);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.depth);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numColours) << c.depth;
    EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, c.rasterCaps) << c.depth;
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.paletteSize) << c.depth;
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 320);
    EXPECT_EQ(GetNearestColor(dc, RGB(0x87, 0x45, 0x0C)), c.nearest) << c.depth;
    ReleaseDC(nullptr, dc);
  }
  hostSetScreen(1024, 768, 32);
}

// A screen of 64 x 48 covered by one blue window.
HWND blueScreenWindow() {
  registerPlain();
  hostSetScreen(64, 48, 32);
  HWND below = open({0, 0, 64, 48}, WS_POPUP, 0, SW_SHOWNA);
  fillClient(below, RGB(0, 0, 200));
  return below;
}

// A layered window is left out of the framebuffer (and of the screen
// context) but composed into what is seen once its attributes are set.
TEST(HostWindowPicture, LayeredWindowsComposeOverTheScreen) {
  HWND below = blueScreenWindow();
  HWND layered = open({10, 10, 30, 30}, WS_POPUP, WS_EX_LAYERED, SW_SHOWNA);
  fillClient(layered, RGB(200, 100, 0));
  fill(layered, {0, 0, 5, 5}, RGB(1, 2, 3));
  struct Case {
    const char *what;
    bool set;
    COLORREF key;
    BYTE alpha;
    DWORD flags;
    COLORREF inside, keyed;  // seen at (20, 20) and at (12, 12)
  } cases[] = {
      {"not seen before its attributes are set", false, 0, 0, 0, RGB(0, 0, 200), RGB(0, 0, 200)},
      {"opaque", true, 0, 255, LWA_ALPHA, RGB(200, 100, 0), RGB(1, 2, 3)},
      {"colour key shows what is below", true, RGB(1, 2, 3), 255, LWA_COLORKEY, RGB(200, 100, 0), RGB(0, 0, 200)},
      // Python: mix = lambda s, d: (s * 128 + d * 127 + 127) // 255
      {"half alpha mixes", true, 0, 128, LWA_ALPHA, RGB(100, 50, 100), RGB(1, 1, 101)},
  };
  for (const Case &c : cases) {
    if (c.set) {
      ASSERT_TRUE(SetLayeredWindowAttributes(layered, c.key, c.alpha, c.flags));
    }
    EXPECT_EQ(hostScreenPixel(20, 20), c.inside) << c.what;
    EXPECT_EQ(hostScreenPixel(12, 12), c.keyed) << c.what;
    // The framebuffer and the screen's context never hold it.
    EXPECT_EQ(hostScreenRawPixel(20, 20), 0x0000C8u) << c.what;
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetPixel(screen, 20, 20), RGB(0, 0, 200)) << c.what;
    ReleaseDC(nullptr, screen);
  }
  EXPECT_FALSE(SetLayeredWindowAttributes(below, 0, 255, LWA_ALPHA));
  DestroyWindow(layered);
  DestroyWindow(below);
  hostSetScreen(1024, 768, 32);
}

// A layered window's context draws lines and blits on its own surface;
// each SetLayeredWindowAttributes replaces the flags of the last; the
// screen's context still reads the framebuffer without it.
TEST(HostWindowPicture, LayeredWindowsTakeDrawingAndStayOutOfScreenReads) {
  HWND below = blueScreenWindow();
  HWND layered = open({10, 10, 40, 40}, WS_POPUP, WS_EX_LAYERED, SW_SHOWNA);
  HDC dc = GetDC(layered);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  ASSERT_TRUE(PatBlt(dc, 0, 0, 30, 30, PATCOPY));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(10, 10, 10));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  POINT line[] = {{2, 5}, {20, 5}};
  ASSERT_TRUE(Polyline(dc, line, 2));
  EXPECT_EQ(GetPixel(dc, 4, 5), RGB(10, 10, 10));
  EXPECT_EQ(GetPixel(dc, 4, 6), RGB(255, 255, 255));
  ASSERT_TRUE(SetLayeredWindowAttributes(layered, RGB(255, 255, 255), 50, LWA_ALPHA));
  // Python: mix = lambda s, d: (s * 50 + d * 205 + 127) // 255
  EXPECT_EQ(hostScreenPixel(14, 16), RGB(50, 50, 211));
  ASSERT_TRUE(SetLayeredWindowAttributes(layered, RGB(255, 255, 255), 0, LWA_COLORKEY));
  EXPECT_EQ(hostScreenPixel(14, 15), RGB(10, 10, 10));
  EXPECT_EQ(hostScreenPixel(14, 16), RGB(0, 0, 200));
  // A copy from the screen's context (no CAPTUREBLT) leaves it out.
  HDC screen = GetDC(nullptr), memory = CreateCompatibleDC(screen);
  HBITMAP copy = CreateCompatibleBitmap(screen, 8, 8);
  HGDIOBJ oldBitmap = SelectObject(memory, copy);
  ASSERT_TRUE(BitBlt(memory, 0, 0, 8, 8, screen, 12, 13, SRCCOPY));
  EXPECT_EQ(GetPixel(memory, 2, 2), RGB(0, 0, 200));
  SelectObject(memory, oldBitmap);
  DeleteObject(copy);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  ReleaseDC(layered, dc);
  DestroyWindow(layered);
  DestroyWindow(below);
  hostSetScreen(1024, 768, 32);
}

// Pictures of single windows: when destroyed and at the exit, numbered in
// the order written, each the size of the frame.
TEST(HostWindowPicture, WindowPicturesWhenDestroyedAndAtExit) {
  registerPlain();
  std::string folder = tqTempPath("pictures-XXXXXX");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string screen = folder + "/screen.png";
  setenv("HOST_WINDOW_PNG_DIR", folder.c_str(), 1);
  setenv("HOST_SCREEN_PNG", screen.c_str(), 1);
  HWND first = open({0, 0, 30, 20}, WS_POPUP, 0, SW_SHOWNA);
  fillClient(first, RGB(10, 20, 30));
  HWND second = open({40, 0, 90, 10}, WS_POPUP, 0, SW_SHOWNA);
  fillClient(second, RGB(40, 50, 60));
  HWND hidden = open({0, 40, 10, 50}, WS_POPUP, 0, SW_HIDE);
  DestroyWindow(first);
  DestroyWindow(hidden);  // not seen: no picture
  hostWindowsAtExit();
  unsetenv("HOST_WINDOW_PNG_DIR");
  unsetenv("HOST_SCREEN_PNG");
  struct Case {
    const char *name;
    int width, height;
    COLORREF colour;  // at (1, 1)
  } cases[] = {{"0001.png", 30, 20, RGB(10, 20, 30)}, {"0002.png", 50, 10, RGB(40, 50, 60)}, {"screen.png", 1024, 768, 0}};
  for (const Case &c : cases) {
    Picture p;
    std::string path = folder + "/" + c.name;
    ASSERT_TRUE(readPng(path, &p)) << c.name;
    EXPECT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(p.height, c.height) << c.name;
    if (c.colour) {
      EXPECT_EQ(p.at(1, 1), c.colour) << c.name;
    }
    remove(path.c_str());
  }
  Picture none;
  EXPECT_FALSE(readPng(folder + "/0003.png", &none));
  rmdir(folder.c_str());
  DestroyWindow(second);
}

// A 16 x 16 cursor, hot spot (2, 3), at the pointer (20, 20): its top-left
// lands on (18, 17).  Row 0 by hand: pixels 0-7 AND 0 XOR 0 (black), 8-11
// AND 0 XOR 1 (white), 12-13 AND 1 XOR 1 (inverted), 14-15 AND 1 XOR 0
// (the screen).  Only the picture asked for with the cursor shows it.
TEST(HostWindowPicture, CursorComposedAtThePointerOnRequest) {
  HWND below = blueScreenWindow();
  std::vector<BYTE> andPlane(32, 0xFF), xorPlane(32, 0);
  andPlane[0] = 0x00, andPlane[1] = 0x0F;
  xorPlane[0] = 0x00, xorPlane[1] = 0xFC;
  HCURSOR cursor = CreateCursor(nullptr, 2, 3, 16, 16, andPlane.data(), xorPlane.data());
  ASSERT_TRUE(cursor);
  SetCursor(cursor);
  ASSERT_TRUE(SetCursorPos(20, 20));
  // Per process: other tests write screen pictures at the same time.
  std::string stem = tqTempPath("tqcursor-" + std::to_string(getpid()));
  std::string plain = stem + "-screen.png", with = stem + "-cursor.png";
  ASSERT_TRUE(hostScreenPng(plain.c_str()));
  ASSERT_TRUE(hostScreenPngWithCursor(with.c_str()));
  Picture a, b;
  ASSERT_TRUE(readPng(plain, &a));
  ASSERT_TRUE(readPng(with, &b));
  struct Case {
    int x;
    COLORREF seen;
  } cases[] = {{18, RGB(0, 0, 0)}, {25, RGB(0, 0, 0)}, {26, RGB(255, 255, 255)}, {30, RGB(255, 255, 55)},
               {32, RGB(0, 0, 200)}, {17, RGB(0, 0, 200)}};
  for (const Case &c : cases) {
    EXPECT_EQ(b.at(c.x, 17), c.seen) << c.x;
    EXPECT_EQ(a.at(c.x, 17), RGB(0, 0, 200)) << c.x;
  }
  EXPECT_EQ(b.at(18, 16), RGB(0, 0, 200));
  SetCursor(nullptr);
  EXPECT_TRUE(DestroyCursor(cursor));
  EXPECT_FALSE(DestroyCursor(cursor));
  // The standard cursors are shared and never destroyed.
  HCURSOR beam = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_IBEAM));
  EXPECT_TRUE(beam);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_IBEAM)), beam);
  EXPECT_FALSE(DestroyCursor(beam));
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  DestroyWindow(below);
  unlink(plain.c_str());
  unlink(with.c_str());
}

}  // namespace
