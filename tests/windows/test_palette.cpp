// Palette displays through the primitive harness: the screen palette at
// 8 bits with each colour table, its description, its realisation, the
// palette messages of the window procedure, capture, 1104 and 998, and
// the 4- and 2-bit screens.  Expected palettes from gen_palette_tables.py.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "mmSysOop.h"
#include "ntcanvas.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "windowWorld.h"
#include "hostDesktop.h"
#include "hostGdi.h"
#include "hostRasterTest.h"
#include "hostWindowTest.h"
#include "tqtest.h"

namespace {
#include "palette_tables.inc"

const uint8_t fixedColours[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                     {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                     {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                     {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

struct PaletteWorld : WindowWorld {
  PaletteWorld() { gcClass = heap.makeClass(heap.objectClass, FormatPointers | 16); }
  ~PaletteWorld() {
    ntGcReleaseWindowDC();
    ntGcReleaseMemoryDC();
    gammaCorrectionSetting = 0;
    updateColorsSetting = 1;
    screen(32);
  }
  void screen(int depth, int gamma = 0) {
    gammaCorrectionSetting = gamma;
    ntGcReleaseWindowDC();
    ntGcReleaseMemoryDC();
    hostSetScreen(640, 480, depth);
    ntGraphFreePalette(&screenPalette);
    ntGraphRefreshDisplay();
  }
  std::vector<PALETTEENTRY> entries() {
    std::vector<PALETTEENTRY> e(256);
    e.resize(GetPaletteEntries(screenPalette.palette, 0, 256, e.data()));
    return e;
  }
  oop gc(oop target, int32_t paint) {
    oop g = heap.newObject(gcClass, 16);
    oop *s = slotsOf(headerOf(g));
    for (int i = 0; i < 16; i++) s[i] = heap.nil;
    s[0] = target;
    s[5] = smallIntegerOop(1);
    s[9] = smallIntegerOop(paint);
    for (int i = 10; i < 14; i++) s[i] = smallIntegerOop(0);
    s[14] = s[15] = smallIntegerOop(1);
    return g;
  }
  // A shown window of the client size.
  oop shownWindow(int32_t x, int32_t w, int32_t h) {
    oop window = openWindow(x, 40, w, h, 2);
    EXPECT_FALSE(call(944, window).failed);
    return window;
  }
  oop capture(uint32_t number, oop receiver, int32_t x, int32_t y, int32_t w, oop buffer) {
    PrimOutcome r = callPrimitiveNumber(number, receiver, {smallIntegerOop(x), smallIntegerOop(y), smallIntegerOop(w),
                                                           smallIntegerOop(1), buffer, smallIntegerOop(1)});
    EXPECT_FALSE(r.failed) << number;
    return r.failed ? heap.nil : r.result;
  }
  oop gcClass;
};

float floatOf(oop f) {
  float v;
  memcpy(&v, bytesOf(headerOf(f)), 4);
  return v;
}

// Element i of a description's data against red, green, blue / 255.
void expectColourElement(oop data, uint32_t i, const uint8_t rgb[3]) {
  oop element = slotsOf(headerOf(data))[i];
  ASSERT_TRUE(isPointerOop(element) && hasPointers(headerOf(element))) << i;
  ASSERT_EQ(slotCount(headerOf(element)), 3u);
  for (int c = 0; c < 3; c++) EXPECT_EQ(floatOf(slotsOf(headerOf(element))[c]), (float)rgb[c] / 255.0f) << i << " " << c;
}

// Every entry, with each table: the static colours at 0-9 and 246-255,
// the grey ramp, the cube, then white or black; its first realisation
// changes the entries the table adds to the static colours.
TEST(Palette, ScreenPaletteAtEightBits) {
  PaletteWorld world;
  const struct {
    int gamma;
    const uint8_t (*palette)[3];
    const uint8_t *systemIndex;
    unsigned changed;
  } cases[] = {{0, plainPalette, plainSystemIndex, plainChanged}, {1, gammaPalette, gammaSystemIndex, gammaChanged}};
  for (const auto &c : cases) {
    world.screen(8, c.gamma);
    EXPECT_EQ(displayDepth, 8u);
    EXPECT_TRUE(paletteDevice);
    std::vector<PALETTEENTRY> e = world.entries();
    ASSERT_EQ(e.size(), 256u);
    for (int i = 0; i < 256; i++) {
      EXPECT_EQ(e[i].peRed, c.palette[i][0]) << c.gamma << " " << i;
      EXPECT_EQ(e[i].peGreen, c.palette[i][1]) << c.gamma << " " << i;
      EXPECT_EQ(e[i].peBlue, c.palette[i][2]) << c.gamma << " " << i;
      EXPECT_EQ(e[i].peFlags, 0) << i;
    }
    HDC screen = GetDC(nullptr);
    HPALETTE old = SelectPalette(screen, screenPalette.palette, FALSE);
    EXPECT_EQ(RealizePalette(screen), c.changed) << c.gamma;
    EXPECT_EQ(RealizePalette(screen), 0u);
    for (int i = 0; i < 256; i++)
      EXPECT_EQ(GetNearestColor(screen, PALETTEINDEX(i)),
                RGB(c.palette[i][0], c.palette[i][1], c.palette[i][2])) << i;
    SelectPalette(screen, old, FALSE);
    ReleaseDC(nullptr, screen);
  }
}

// The named entries: grey 10, blue 24, red 27, 195.
TEST(Palette, NamedEntries) {
  PaletteWorld world;
  const struct {
    int gamma, entry;
    BYTE r, g, b;
  } cases[] = {{0, 10, 0x11, 0x11, 0x11}, {1, 10, 0x4A, 0x4A, 0x4A}, {0, 24, 0, 0, 0x40},   {1, 24, 0, 0, 0x88},
               {0, 27, 0x33, 0, 0},       {1, 27, 0x7B, 0, 0},       {0, 195, 255, 255, 0xBF}, {1, 195, 255, 255, 0xE0}};
  for (const auto &c : cases) {
    world.screen(8, c.gamma);
    PALETTEENTRY e = world.entries()[c.entry];
    EXPECT_EQ(RGB(e.peRed, e.peGreen, e.peBlue), RGB(c.r, c.g, c.b)) << c.gamma << " " << c.entry;
  }
}

// 996: {0, 2^depth colours}; 4 and 2 bits show the 16 system colours, no
// table; 1104 answers the bits of the highest index and the depth.
TEST(Palette, DescriptionAndDepths) {
  PaletteWorld world;
  const struct {
    int depth;
    uint32_t elements, bits, displayDepth;
  } cases[] = {{8, 256, 8, 8}, {4, 16, 4, 4}, {2, 4, 4, 4}};
  for (const auto &c : cases) {
    world.screen(c.depth);
    PrimOutcome info = callPrimitiveNumber(996, world.windowWithHandle(0));
    ASSERT_FALSE(info.failed) << c.depth;
    EXPECT_EQ(slotsOf(headerOf(info.result))[0], smallIntegerOop(0));
    oop data = slotsOf(headerOf(info.result))[1];
    ASSERT_EQ(slotCount(headerOf(data)), c.elements) << c.depth;
    for (uint32_t i = 0; i < c.elements; i++)
      expectColourElement(data, i, c.depth == 8 ? plainPalette[i] : fixedColours[i]);
    PrimOutcome depths = callPrimitiveNumber(1104, world.heap.nil);
    ASSERT_FALSE(depths.failed);
    EXPECT_EQ(slotsOf(headerOf(depths.result))[0], smallIntegerOop((int32_t)c.bits)) << c.depth;
    EXPECT_EQ(slotsOf(headerOf(depths.result))[1], smallIntegerOop((int32_t)c.displayDepth)) << c.depth;
    if (c.depth != 8) EXPECT_EQ(screenPalette.entryCount, 16u);
  }
}

// A record holding fewer entries than its depth has pixel values answers
// nil for the rest, and nil for an entry flagged 255.
TEST(Palette, DescriptionOfAShortPalette) {
  PaletteWorld world;
  uint8_t block[sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY)];
  LOGPALETTE *p = (LOGPALETTE *)block;
  p->palVersion = 0x300;
  p->palNumEntries = 3;
  p->palPalEntry[0] = {255, 0, 51, 0};
  p->palPalEntry[1] = {1, 2, 3, 255};
  p->palPalEntry[2] = {0, 102, 0, 0};
  PaletteRecord record = {};
  record.palette = CreatePalette(p);
  record.entryCount = 3;
  record.depth = 4;
  oop info = ntGraphScreenInfo(&record);
  ASSERT_NE(info, 0u);
  oop data = slotsOf(headerOf(info))[1];
  ASSERT_EQ(slotCount(headerOf(data)), 16u);
  const uint8_t first[3] = {255, 0, 51}, third[3] = {0, 102, 0};
  expectColourElement(data, 0, first);
  expectColourElement(data, 2, third);
  for (uint32_t i : {1u, 3u, 15u}) EXPECT_EQ(slotsOf(headerOf(data))[i], world.heap.nil) << i;
  EXPECT_EQ(record.entriesCopied, 3u);
  DeleteObject(record.palette);
}

// Paint c >= 0 is palette index c: a window drawn with 27, 200 and -255
// captures as indices of the screen palette (200, white, as the static
// white 255); the screen captures as the system palette's indices, which
// its description lists.
TEST(Palette, CaptureAnswersPaletteIndices) {
  PaletteWorld world;
  world.screen(8);
  oop w = world.shownWindow(100, 40, 20);
  ASSERT_FALSE(callPrimitiveNumber(988, world.gc(w, 27), {world.point(0, 0), world.point(2, 1)}).failed);
  ASSERT_FALSE(callPrimitiveNumber(988, world.gc(w, 200), {world.point(2, 0), world.point(2, 1)}).failed);
  ASSERT_FALSE(callPrimitiveNumber(988, world.gc(w, -255), {world.point(4, 0), world.point(1, 1)}).failed);
  oop buffer = world.heap.newBytes(world.heap.byteArrayClass, 8);
  oop answer = world.capture(1102, w, 0, 0, 5, buffer);
  const uint8_t expected[5] = {27, 27, 255, 255, 249};
  for (int i = 0; i < 5; i++) EXPECT_EQ(bytesOf(headerOf(buffer))[i], expected[i]) << i;
  EXPECT_EQ(slotsOf(headerOf(answer))[1], world.heap.nil);
  POINT origin = {0, 0};
  ClientToScreen(world.handleOf(w), &origin);
  oop screenBuffer = world.heap.newBytes(world.heap.byteArrayClass, 8);
  answer = world.capture(1103, world.heap.nil, origin.x, origin.y, 5, screenBuffer);
  const uint8_t system[5] = {plainSystemIndex[27], plainSystemIndex[27], plainSystemIndex[200],
                             plainSystemIndex[200], 249};
  for (int i = 0; i < 5; i++) EXPECT_EQ(bytesOf(headerOf(screenBuffer))[i], system[i]) << i;
  oop info = slotsOf(headerOf(answer))[1];
  ASSERT_TRUE(isPointerOop(info));
  EXPECT_EQ(slotsOf(headerOf(info))[0], smallIntegerOop(0));
  oop data = slotsOf(headerOf(info))[1];
  ASSERT_EQ(slotCount(headerOf(data)), 256u);
  expectColourElement(data, plainSystemIndex[27], plainPalette[27]);
  expectColourElement(data, 249, plainPalette[249]);
}

// 998 takes palette indices 0 to 255: 1 pixels in the first colour, 0
// pixels in the second; anything else fails with error 0.
TEST(Palette, StencilColoursAreIndices) {
  PaletteWorld world;
  world.screen(8);
  oop formClass = world.heap.makeClass(world.heap.objectClass, FormatPointers | 5);
  oop bits = world.heap.newBytes(world.heap.byteArrayClass, 4);
  bytesOf(headerOf(bits))[0] = 0xF0;
  oop form = world.heap.newObject(formClass, 5);
  oop *s = slotsOf(headerOf(form));
  s[0] = bits, s[1] = smallIntegerOop(8), s[2] = smallIntegerOop(1), s[3] = smallIntegerOop(0), s[4] = smallIntegerOop(1);
  HBITMAP b = CreateBitmap(8, 1, 1, 8, nullptr);
  oop bytes = world.heap.newBytes(world.heap.byteArrayClass, 20);
  uint32_t words[5] = {0, (uint32_t)(uintptr_t)b, 0, 1, DrawablePixmap};
  memcpy(bytesOf(headerOf(bytes)), words, 20);
  oop pixmap = world.heap.newObject(world.windowClass, 3);
  slotsOf(headerOf(pixmap))[0] = bytes;
  slotsOf(headerOf(pixmap))[1] = smallIntegerOop(8);
  slotsOf(headerOf(pixmap))[2] = smallIntegerOop(1);
  const struct {
    int32_t one, zero;
    bool fails;
  } cases[] = {{27, 200, false}, {256, 0, true}, {0, -1, true}, {255, 0, false}};
  for (const auto &c : cases) {
    PrimOutcome r = callPrimitiveNumber(998, world.gc(pixmap, 0),
                                        {form, smallIntegerOop(c.one), smallIntegerOop(c.zero), world.point(0, 0)});
    EXPECT_EQ(r.failed, c.fails) << c.one << " " << c.zero;
    if (c.fails) {
      EXPECT_EQ(r.error, primitiveError(PrimErrGeneric));
      continue;
    }
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(hostBitmapRawPixel(b, x, 0), plainSystemIndex[x < 4 ? c.one : c.zero]) << c.one << " " << x;
  }
  ntGcReleaseMemoryDC();
  DeleteObject(b);
}

// Another palette taking system entries while the window is active: its
// procedure realises the screen palette again (the grey of entry 10 comes
// back), and with UpdateColors 1 remaps its pixels three times, counting,
// then invalidates it with erasing; with 2 it invalidates it without
// erasing each time.
TEST(Palette, PaletteChangedByUpdateColors) {
  const struct {
    int setting;
    uint32_t counts[4];
    int plain[4], erasing[4];
  } cases[] = {{1, {1, 2, 3, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}, {2, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}}};
  for (const auto &c : cases) {
    PaletteWorld world;
    world.screen(8);
    updateColorsSetting = c.setting;
    oop w = world.shownWindow(100, 40, 20);
    HWND window = world.handleOf(w);
    ASSERT_EQ(GetActiveWindow(), window);
    uint32_t *record = world.recordOf(w);
    ASSERT_FALSE(callPrimitiveNumber(988, world.gc(w, 10), {world.point(0, 0), world.point(40, 20)}).failed);
    ntGcReleaseWindowDC();
    POINT inside = {5, 5};
    ClientToScreen(window, &inside);
    HDC screen = GetDC(nullptr);
    for (int step = 0; step < 4; step++) {
      // Colours the screen palette does not hold, new at each step.
      uint8_t block[sizeof(LOGPALETTE) + sizeof(PALETTEENTRY)];
      LOGPALETTE *p = (LOGPALETTE *)block;
      p->palVersion = 0x300;
      p->palNumEntries = 2;
      p->palPalEntry[0] = {1, 2, (BYTE)(3 + step), 0};
      p->palPalEntry[1] = {4, 5, (BYTE)(6 + step), 0};
      HPALETTE other = CreatePalette(p);
      int plainBefore, erasingBefore, plainAfter, erasingAfter;
      ASSERT_TRUE(hostInvalidations(window, &plainBefore, &erasingBefore));
      HPALETTE old = SelectPalette(screen, other, FALSE);
      EXPECT_EQ(RealizePalette(screen), 2u);
      SelectPalette(screen, old, FALSE);
      SendMessageW(window, WM_NULL, 0, 0);  // after the notification
      EXPECT_EQ(record[RecPaletteChanges], c.counts[step]) << c.setting << " " << step;
      ASSERT_TRUE(hostInvalidations(window, &plainAfter, &erasingAfter));
      EXPECT_EQ(plainAfter - plainBefore, c.plain[step]) << c.setting << " " << step;
      EXPECT_EQ(erasingAfter - erasingBefore, c.erasing[step]) << c.setting << " " << step;
      EXPECT_EQ(hostScreenPixel(inside.x, inside.y), RGB(0x11, 0x11, 0x11)) << c.setting << " " << step;
      DeleteObject(other);
    }
    ReleaseDC(nullptr, screen);
  }
}

// While the application is not active a palette change is remapped in
// the background (counted); mapping the window again activates it, and
// WM_QUERYNEWPALETTE realises the screen palette in the foreground and,
// with changes counted, invalidates it without erasing.
TEST(Palette, NewPaletteOnActivation) {
  PaletteWorld world;
  world.screen(8);
  oop w = world.shownWindow(100, 40, 20);
  HWND window = world.handleOf(w);
  uint32_t *record = world.recordOf(w);
  ASSERT_FALSE(callPrimitiveNumber(988, world.gc(w, 10), {world.point(0, 0), world.point(40, 20)}).failed);
  ntGcReleaseWindowDC();
  ASSERT_FALSE(world.call(948, w).failed);
  ASSERT_EQ(GetActiveWindow(), nullptr);
  uint8_t block[sizeof(LOGPALETTE) + sizeof(PALETTEENTRY)];
  LOGPALETTE *p = (LOGPALETTE *)block;
  p->palVersion = 0x300;
  p->palNumEntries = 2;
  p->palPalEntry[0] = {1, 2, 3, 0};
  p->palPalEntry[1] = {4, 5, 6, 0};
  HPALETTE other = CreatePalette(p);
  HDC screen = GetDC(nullptr);
  HPALETTE old = SelectPalette(screen, other, FALSE);
  EXPECT_EQ(RealizePalette(screen), 2u);
  SelectPalette(screen, old, FALSE);
  SendMessageW(window, WM_NULL, 0, 0);
  EXPECT_EQ(record[RecPaletteChanges], 1u);
  // The greys of entries 10 and 11 went to the lowest free entries, next
  // to those the screen palette took first.
  PALETTEENTRY moved[2];
  ASSERT_EQ(GetSystemPaletteEntries(screen, 10 + plainChanged, 2, moved), 2u);
  EXPECT_EQ(RGB(moved[0].peRed, moved[0].peGreen, moved[0].peBlue), RGB(0x11, 0x11, 0x11));
  EXPECT_EQ(RGB(moved[1].peRed, moved[1].peGreen, moved[1].peBlue), RGB(0x22, 0x22, 0x22));
  int plainBefore, erasing, plainAfter;
  ASSERT_TRUE(hostInvalidations(window, &plainBefore, &erasing));
  ASSERT_FALSE(world.call(944, w).failed);
  EXPECT_EQ(GetActiveWindow(), window);
  EXPECT_EQ(record[RecPaletteChanges], 0u);
  ASSERT_TRUE(hostInvalidations(window, &plainAfter, &erasing));
  EXPECT_EQ(plainAfter - plainBefore, 1);
  ReleaseDC(nullptr, screen);
  DeleteObject(other);
}

// 776 at 8 bits: a pixmap goes to the clipboard with a copy of the screen
// palette beside it; a mask (one bit) goes alone.
TEST(Palette, ClipboardBitmapTakesThePalette) {
  PaletteWorld world;
  world.screen(8);
  const struct {
    uint32_t maker;
    bool palette;
  } cases[] = {{900, true}, {901, false}};
  for (const auto &c : cases) {
    PrimOutcome made = callPrimitiveNumber(c.maker, world.heap.nil, {world.point(4, 2)});
    ASSERT_FALSE(made.failed);
    oop drawable = world.heap.newObject(world.windowClass, 3);
    slotsOf(headerOf(drawable))[0] = made.result;
    ASSERT_FALSE(callPrimitiveNumber(776, drawable).failed) << c.maker;
    EXPECT_EQ(IsClipboardFormatAvailable(CF_PALETTE) != 0, c.palette) << c.maker;
    if (c.palette) {
      ASSERT_TRUE(OpenClipboard(nullptr));
      HPALETTE p = (HPALETTE)GetClipboardData(CF_PALETTE);
      PALETTEENTRY e[256];
      ASSERT_EQ(GetPaletteEntries(p, 0, 256, e), 256u);
      for (int i = 0; i < 256; i++)
        EXPECT_EQ(RGB(e[i].peRed, e[i].peGreen, e[i].peBlue),
                  RGB(plainPalette[i][0], plainPalette[i][1], plainPalette[i][2])) << i;
      CloseClipboard();
    }
    callPrimitiveNumber(971, drawable);
  }
}

// The profile's settings are read before the screen palette is built, so
// GammaCorrection 1 gives the gamma table from the start.
TEST(Palette, SettingsFromTheProfile) {
  std::string ini = tqTempPath("palette-" + std::to_string(getpid()) + ".ini");
  std::ofstream(ini) << "[PaletteTest]\nGammaCorrection=1\nUpdateColors=2\n";
  const char *was = getenv("WININI");
  std::string previous = was ? was : "";
  setenv("WININI", ini.c_str(), 1);
  WCHAR name[StartPathLength];
  memcpy(name, applicationName, sizeof name);
  const char16_t own[] = u"PaletteTest";
  memcpy(applicationName, own, sizeof own);
  hostSetScreen(640, 480, 8);
  {
    PaletteWorld world;
    EXPECT_EQ(gammaCorrectionSetting, 1);
    EXPECT_EQ(updateColorsSetting, 2);
    PALETTEENTRY e = world.entries()[10];
    EXPECT_EQ(RGB(e.peRed, e.peGreen, e.peBlue), RGB(0x4A, 0x4A, 0x4A));
  }
  memcpy(applicationName, name, sizeof name);
  if (was) setenv("WININI", previous.c_str(), 1);
  else unsetenv("WININI");
  remove(ini.c_str());
}

// The background erase realises the screen palette in the context it is
// given, so a background of index 27 (959) fills with entry 27's colour.
TEST(Palette, EraseWithAnIndexedBackground) {
  PaletteWorld world;
  world.screen(8);
  oop w = world.shownWindow(100, 40, 20);
  HWND window = world.handleOf(w);
  ASSERT_FALSE(world.call(959, w, {smallIntegerOop(27)}).failed);
  HDC dc = GetDC(window);
  EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, (WPARAM)dc, 0), 1);
  ReleaseDC(window, dc);
  POINT inside = {3, 3};
  ClientToScreen(window, &inside);
  EXPECT_EQ(hostScreenPixel(inside.x, inside.y), RGB(plainPalette[27][0], plainPalette[27][1], plainPalette[27][2]));
}

// At 4 bits a 4-bit Form's pixel values are indices of the 16 colours.
TEST(Palette, FourBitFormOnAFourBitScreen) {
  PaletteWorld world;
  world.screen(4);
  oop formClass = world.heap.makeClass(world.heap.objectClass, FormatPointers | 5);
  oop bits = world.heap.newBytes(world.heap.byteArrayClass, 8);
  const uint8_t row[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  memcpy(bytesOf(headerOf(bits)), row, 8);
  oop form = world.heap.newObject(formClass, 5);
  oop *s = slotsOf(headerOf(form));
  s[0] = bits, s[1] = smallIntegerOop(16), s[2] = smallIntegerOop(1), s[3] = smallIntegerOop(0), s[4] = smallIntegerOop(4);
  oop w = world.shownWindow(100, 40, 20);
  ASSERT_FALSE(callPrimitiveNumber(993, world.gc(w, 0), {form, world.point(2, 3)}).failed);
  POINT origin = {2, 3};
  ClientToScreen(world.handleOf(w), &origin);
  for (int x = 0; x < 16; x++)
    EXPECT_EQ(hostScreenPixel(origin.x + x, origin.y), RGB(fixedColours[x][0], fixedColours[x][1], fixedColours[x][2]))
        << x;
}

}  // namespace
