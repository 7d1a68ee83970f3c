// Palette screens: what the device reports at each depth, the system
// palette of the 8-bit screen as palettes are realised in the foreground
// and background, palette colours drawn, the notification of the windows,
// UpdateColors and the screen's picture.  Nearest colours were computed
// in Python (sum of squared channel differences, lowest index on a tie).
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "hostGdi.h"
#include "hostRasterTest.h"
#include "hostWindowTest.h"
#include "tqpicture.h"
#include "tqtest.h"

namespace {

// The 20 static colours of an 8-bit system palette, red, green, blue.
const struct {
  int index;
  BYTE r, g, b;
} staticColours[] = {{0, 0, 0, 0},         {1, 128, 0, 0},       {2, 0, 128, 0},       {3, 128, 128, 0},
                     {4, 0, 0, 128},       {5, 128, 0, 128},     {6, 0, 128, 128},     {7, 192, 192, 192},
                     {8, 192, 220, 192},   {9, 166, 202, 240},   {246, 255, 251, 240}, {247, 160, 160, 164},
                     {248, 128, 128, 128}, {249, 255, 0, 0},     {250, 0, 255, 0},     {251, 255, 255, 0},
                     {252, 0, 0, 255},     {253, 255, 0, 255},   {254, 0, 255, 255},   {255, 255, 255, 255}};

HPALETTE makePalette(std::vector<COLORREF> colours, BYTE flags = 0) {
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + colours.size() * sizeof(PALETTEENTRY));
  LOGPALETTE *p = (LOGPALETTE *)block.data();
  p->palVersion = 0x300;
  p->palNumEntries = (WORD)colours.size();
  for (size_t i = 0; i < colours.size(); i++)
    p->palPalEntry[i] = {GetRValue(colours[i]), GetGValue(colours[i]), GetBValue(colours[i]), flags};
  return CreatePalette(p);
}

COLORREF systemEntry(HDC dc, UINT i) {
  PALETTEENTRY e = {};
  EXPECT_EQ(GetSystemPaletteEntries(dc, i, 1, &e), 1u);
  return RGB(e.peRed, e.peGreen, e.peBlue);
}

// Realises the palette in the context and puts the context's palette back.
UINT realiseIn(HDC dc, HPALETTE palette, bool background = false) {
  HPALETTE old = SelectPalette(dc, palette, background);
  UINT changed = RealizePalette(dc);
  SelectPalette(dc, old, FALSE);
  return changed;
}

int paletteChanges, newPaletteQueries;
WPARAM lastRealiser;
LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PALETTECHANGED) paletteChanges++, lastRealiser = wParam;
  if (message == WM_QUERYNEWPALETTE) newPaletteQueries++;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND countingWindow(int x) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = countingProc;
  wc.lpszClassName = u"PaletteCounting";
  RegisterClassExW(&wc);
  return CreateWindowExW(0, u"PaletteCounting", u"", WS_POPUP | WS_VISIBLE, x, 0, 16, 16, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST(HostPalette, DeviceFactsByDepth) {
  const struct {
    int depth, rasterCaps, sizePalette, numColors;
  } cases[] = {{2, 0, 0, 16}, {4, 0, 0, 16}, {8, RC_PALETTE, 256, 20}, {32, 0, 0, -1}};
  for (const auto &c : cases) {
    hostSetScreen(64, 48, c.depth);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, c.rasterCaps) << c.depth;
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizePalette) << c.depth;
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numColors) << c.depth;
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.depth);
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 0, nullptr), c.depth == 8 ? 256u : 0u) << c.depth;
    ReleaseDC(nullptr, dc);
  }
}

TEST(HostPalette, StaticColoursAndBlackBetween) {
  hostSetScreen(64, 48, 8);
  HDC dc = GetDC(nullptr);
  std::vector<COLORREF> expected(256, 0);
  for (const auto &s : staticColours) expected[s.index] = RGB(s.r, s.g, s.b);
  for (UINT i = 0; i < 256; i++) EXPECT_EQ(systemEntry(dc, i), expected[i]) << i;
  ReleaseDC(nullptr, dc);
}

// Foreground realisations free what earlier ones took; background ones
// take only free entries; a colour held already is not placed twice.
TEST(HostPalette, RealisationPlacesNewColoursOnly) {
  hostSetScreen(64, 48, 8);
  HWND window = countingWindow(0);
  HDC screen = GetDC(nullptr), inactive = GetDC(window);
  HWND other = countingWindow(20);  // now the active window
  HPALETTE a = makePalette({RGB(255, 0, 0), RGB(30, 40, 50), RGB(40, 50, 60), RGB(30, 40, 50)});
  HPALETTE b = makePalette({RGB(30, 40, 50), RGB(70, 80, 90)});
  HPALETTE c = makePalette({RGB(200, 100, 50)});
  HPALETTE d = makePalette({RGB(1, 2, 3)});
  paletteChanges = 0;
  const struct {
    HDC dc;
    HPALETTE palette;
    bool background;
    UINT changed;
    UINT entry;
    COLORREF colour;  // system entry `entry` afterwards
  } steps[] = {
      {screen, a, false, 2, 10, RGB(30, 40, 50)},  {screen, a, false, 0, 11, RGB(40, 50, 60)},
      {screen, b, true, 1, 12, RGB(70, 80, 90)},   {inactive, d, false, 1, 13, RGB(1, 2, 3)},
      {screen, a, false, 0, 10, RGB(30, 40, 50)},  {screen, c, false, 1, 10, RGB(200, 100, 50)},
  };
  int changes = 0;
  for (const auto &s : steps) {
    EXPECT_EQ(realiseIn(s.dc, s.palette, s.background), s.changed) << s.entry;
    EXPECT_EQ(systemEntry(screen, s.entry), s.colour) << s.entry;
    changes += s.changed ? 2 : 0;  // both windows hear of each change
    EXPECT_EQ(paletteChanges, changes) << s.entry;
    if (s.changed) EXPECT_EQ(lastRealiser, (WPARAM)(s.dc == inactive ? window : nullptr)) << s.entry;
  }
  ReleaseDC(window, inactive);
  ReleaseDC(nullptr, screen);
  DestroyWindow(other);
  DestroyWindow(window);
  for (HPALETTE p : {a, b, c, d}) EXPECT_TRUE(DeleteObject(p));
}

// Palette colours map through the selected palette; an RGB colour is the
// nearest static colour; 4 and 2 bits know only their 16 colours.
TEST(HostPalette, PaletteColoursDrawn) {
  const struct {
    int depth;
    COLORREF colour;
    uint32_t pixel;
  } cases[] = {
      {8, PALETTEINDEX(3), 10},  {8, PALETTEINDEX(0), 249},        {8, PALETTERGB(41, 50, 60), 11},
      {8, RGB(30, 40, 50), 0},   {8, PALETTEINDEX(9), 249},        {4, RGB(200, 100, 50), 3},
      {4, PALETTEINDEX(2), 0},   {2, PALETTERGB(250, 10, 10), 9},
  };
  for (const auto &c : cases) {
    hostSetScreen(64, 48, c.depth);
    HDC dc = GetDC(nullptr);
    HPALETTE p = makePalette({RGB(255, 0, 0), RGB(30, 40, 50), RGB(40, 50, 60), RGB(30, 40, 50)});
    HPALETTE old = SelectPalette(dc, p, FALSE);
    EXPECT_EQ(RealizePalette(dc), c.depth == 8 ? 2u : 0u);
    HBRUSH brush = CreateSolidBrush(c.colour);
    RECT r = {5, 6, 7, 8};
    FillRect(dc, &r, brush);
    EXPECT_EQ(hostScreenRawPixel(6, 7), c.pixel) << c.depth << " " << std::hex << c.colour;
    EXPECT_EQ(GetNearestColor(dc, c.colour), hostScreenPixel(6, 7)) << c.depth;
    SelectPalette(dc, old, FALSE);
    DeleteObject(brush);
    DeleteObject(p);
    ReleaseDC(nullptr, dc);
  }
}

// An explicit entry names a system index: the colour the screen shows
// there.
TEST(HostPalette, ExplicitEntriesShowTheSystemColour) {
  for (int depth : {4, 8}) {
    hostSetScreen(64, 48, depth);
    HDC dc = GetDC(nullptr);
    HPALETTE p = makePalette({RGB(9, 0, 0), RGB(7, 0, 0)}, PC_EXPLICIT);
    HPALETTE old = SelectPalette(dc, p, FALSE);
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_EQ(GetNearestColor(dc, PALETTEINDEX(0)), depth == 8 ? RGB(166, 202, 240) : RGB(255, 0, 0)) << depth;
    EXPECT_EQ(GetNearestColor(dc, PALETTEINDEX(1)), RGB(192, 192, 192)) << depth;
    SelectPalette(dc, old, FALSE);
    DeleteObject(p);
    ReleaseDC(nullptr, dc);
  }
}

// A window's pixels show the system palette of the moment (so does the
// screen's picture); after its palette is realised again UpdateColors
// moves each pixel from the entry's old system index to its new one.
TEST(HostPalette, UpdateColorsRemapsTheOldColours) {
  hostSetScreen(64, 48, 8);
  newPaletteQueries = 0;
  HWND window = countingWindow(0);
  EXPECT_EQ(newPaletteQueries, 1);
  HDC dc = GetDC(window), screen = GetDC(nullptr);
  HPALETTE a = makePalette({RGB(30, 40, 50), RGB(40, 50, 60), RGB(70, 80, 90)});
  HPALETTE c = makePalette({RGB(200, 100, 50)});
  HPALETTE old = SelectPalette(dc, a, FALSE);
  EXPECT_EQ(RealizePalette(dc), 3u);
  HBRUSH brush = CreateSolidBrush(PALETTEINDEX(0));
  RECT r = {0, 0, 4, 4};
  FillRect(dc, &r, brush);
  std::string path = tqTempDir() + "/hostPalette" + std::to_string(getpid()) + ".png";
  auto pngPixel = [&] {
    EXPECT_TRUE(hostScreenPng(path.c_str()));
    Picture p = readPng(path);
    EXPECT_EQ(p.width, 64u);
    return p.rgb.size() >= 6 ? RGB(p.rgb[3 * 65], p.rgb[3 * 65 + 1], p.rgb[3 * 65 + 2]) : CLR_INVALID;
  };
  EXPECT_EQ(hostScreenRawPixel(1, 1), 10u);
  EXPECT_EQ(pngPixel(), RGB(30, 40, 50));
  EXPECT_EQ(realiseIn(screen, c), 1u);
  EXPECT_EQ(pngPixel(), RGB(200, 100, 50));
  // (40, 50, 60) and (70, 80, 90) are still at 11 and 12; (30, 40, 50)
  // takes the lowest free entry.
  SelectPalette(dc, a, TRUE);
  EXPECT_EQ(RealizePalette(dc), 1u);
  EXPECT_EQ(systemEntry(screen, 13), RGB(30, 40, 50));
  uint32_t outside = hostScreenRawPixel(6, 6);
  EXPECT_TRUE(UpdateColors(dc));
  EXPECT_EQ(hostScreenRawPixel(1, 1), 13u);
  EXPECT_EQ(hostScreenRawPixel(6, 6), outside);
  EXPECT_EQ(pngPixel(), RGB(30, 40, 50));
  remove(path.c_str());
  SelectPalette(dc, old, FALSE);
  DeleteObject(brush);
  ReleaseDC(window, dc);
  ReleaseDC(nullptr, screen);
  DestroyWindow(window);
  DeleteObject(a);
  DeleteObject(c);
}

// Above 8 bits activation asks for no palette.
TEST(HostPalette, NoQueryWithoutAPaletteScreen) {
  hostSetScreen(64, 48, 32);
  newPaletteQueries = 0;
  HWND window = countingWindow(0);
  EXPECT_EQ(newPaletteQueries, 0);
  DestroyWindow(window);
}

}  // namespace
