// Icons: made from an AND mask and colour bits of each depth, drawn as
// (destination AND mask) XOR colour, refused when malformed, kept per
// window by WM_SETICON.
#include <gtest/gtest.h>
#include <vector>
#include "hostDesktop.h"
#include "hostError.h"
#include "hostGdi.h"
#include "hostRasterTest.h"

namespace {

const COLORREF Under = RGB(0x12, 0x34, 0x56);

// A 32-bit bitmap of 6 x 3 pixels filled with Under, selected in a context.
struct Canvas {
  Canvas() {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(6, 3, 1, 32, nullptr);
    old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(Under);
    RECT all = {0, 0, 6, 3};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// A 16 x 1 icon whose pixels 0 to 3 are: AND 0 colour A, AND 1 colour 0,
// AND 1 colour B, AND 0 colour 0 (AND row 0x60 0x00).  Drawn at (1, 1):
// A, the destination, the destination XOR B, black; the rest of its row
// (AND 0, colour 0) black.  The colour rows are written by hand for each
// depth: 1 bit (A white, B white: row 0xA0 0x00), 8 bits (stock indices,
// 255 white), 24 bits (blue, green, red bytes) and 32 bits (0x00RRGGBB
// little-endian).
TEST(HostIcon, DrawnAsAndThenXorAtEveryDepth) {
  struct Case {
    BYTE bits;
    std::vector<BYTE> colourRow;
    COLORREF a, b;
  } cases[] = {
      {1, {0xA0, 0x00}, RGB(255, 255, 255), RGB(255, 255, 255)},
      {8, {255, 0, 255, 0}, RGB(255, 255, 255), RGB(255, 255, 255)},
      {24, {0x00, 0x00, 0xFF, 0, 0, 0, 0xFF, 0x00, 0x00}, RGB(255, 0, 0), RGB(0, 0, 255)},
      {32, {0x00, 0xFF, 0x00, 0x00, 0, 0, 0, 0, 0xF0, 0x0F, 0xFF, 0x00}, RGB(0, 255, 0), RGB(0xFF, 0x0F, 0xF0)},
  };
  const std::vector<BYTE> andRow = {0x60, 0x00};
  for (const Case &c : cases) {
    std::vector<BYTE> colour(((16 * c.bits + 15) / 16) * 2, 0);
    std::copy(c.colourRow.begin(), c.colourRow.end(), colour.begin());
    HICON icon = CreateIcon(nullptr, 16, 1, 1, c.bits, andRow.data(), colour.data());
    ASSERT_TRUE(icon) << (int)c.bits;
    Canvas canvas;
    ASSERT_TRUE(DrawIcon(canvas.dc, 1, 1, icon));
    COLORREF xored = (Under ^ c.b) & 0xFFFFFF;
    const COLORREF row[6] = {Under, c.a, Under, xored, 0, 0};
    for (int x = 0; x < 6; x++) EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, 1), row[x]) << (int)c.bits << " x " << x;
    for (int x = 0; x < 6; x++) EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, 0), Under) << "row 0 untouched";
    EXPECT_TRUE(DestroyIcon(icon));
  }
}

// Drawn partly outside the bitmap, only the part inside changes; a
// destroyed or forged icon draws nothing and is refused.
TEST(HostIcon, ClippedAndStaleHandles) {
  std::vector<BYTE> andRow(2 * 2, 0), colour(16 * 2 * 4, 0);
  HICON icon = CreateIcon(nullptr, 16, 2, 1, 32, andRow.data(), colour.data());
  ASSERT_TRUE(icon);
  Canvas canvas;
  ASSERT_TRUE(DrawIcon(canvas.dc, -10, 2, icon));
  for (int x = 0; x < 6; x++) {
    EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, 2), 0u) << x;
    EXPECT_EQ(hostBitmapPixel(canvas.bitmap, x, 1), Under) << x;
  }
  HostIconDraw last = hostLastIconDraw();
  EXPECT_EQ(last.icon, icon);
  EXPECT_EQ(last.at.x, -10);
  EXPECT_EQ(last.window, nullptr);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ICON_HANDLE);
  Canvas fresh;
  EXPECT_FALSE(DrawIcon(fresh.dc, 0, 0, icon));
  EXPECT_FALSE(DrawIcon(fresh.dc, 0, 0, (HICON)(uintptr_t)0x7000001));
  EXPECT_EQ(hostBitmapPixel(fresh.bitmap, 0, 0), Under);
  int w, h;
  std::vector<BYTE> a;
  std::vector<COLORREF> c;
  EXPECT_FALSE(hostIconPixels(icon, &w, &h, &a, &c));
}

TEST(HostIcon, MalformedIconsRefused) {
  std::vector<BYTE> bits(257 * 257 * 4, 0);
  struct Case {
    const char *what;
    int width, height;
    BYTE planes, bitsPixel;
    const BYTE *andBits, *xorBits;
  } cases[] = {
      {"width 0", 0, 16, 1, 32, bits.data(), bits.data()},
      {"width 257", 257, 16, 1, 32, bits.data(), bits.data()},
      {"depth 2", 16, 16, 1, 2, bits.data(), bits.data()},
      {"two planes", 16, 16, 2, 16, bits.data(), bits.data()},
      {"no mask", 16, 16, 1, 32, nullptr, bits.data()},
      {"no colours", 16, 16, 1, 32, bits.data(), nullptr},
  };
  int icons = hostIconCount();
  for (const Case &c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateIcon(nullptr, c.width, c.height, c.planes, c.bitsPixel, c.andBits, c.xorBits), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(hostIconCount(), icons);
}

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// Each window keeps its own large and small icon; WM_SETICON answers the
// one it replaces.
TEST(HostIcon, KeptPerWindow) {
  WNDCLASSEXW c = {};
  c.cbSize = sizeof c;
  c.lpfnWndProc = plainProc;
  c.lpszClassName = u"HostIconTest";
  RegisterClassExW(&c);
  HWND a = CreateWindowExW(0, u"HostIconTest", u"a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"HostIconTest", u"b", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  HICON one = (HICON)(uintptr_t)0x3000101, two = (HICON)(uintptr_t)0x3000102, three = (HICON)(uintptr_t)0x3000103;
  struct Step {
    HWND window;
    WPARAM which;
    HICON icon, previous;
  } steps[] = {{a, ICON_BIG, one, nullptr}, {a, ICON_SMALL, two, nullptr}, {b, ICON_BIG, three, nullptr},
               {a, ICON_BIG, three, one}};
  for (const Step &s : steps)
    EXPECT_EQ((HICON)SendMessageW(s.window, WM_SETICON, s.which, (LPARAM)s.icon), s.previous);
  EXPECT_EQ((HICON)SendMessageW(a, WM_GETICON, ICON_BIG, 0), three);
  EXPECT_EQ((HICON)SendMessageW(a, WM_GETICON, ICON_SMALL, 0), two);
  EXPECT_EQ((HICON)SendMessageW(b, WM_GETICON, ICON_BIG, 0), three);
  EXPECT_EQ((HICON)SendMessageW(b, WM_GETICON, ICON_SMALL, 0), nullptr);
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace
