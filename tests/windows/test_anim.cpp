// Drag animation through the primitive harness: 935 (a shape follows the
// pointer), 936 (a rubber band) and 937 (a flash), driven by input scripts
// whose steps the loop's pointer reads take one at a time while the overlay
// exists.  The mid-drag picture of layered mode is anim_outline.png
// (written by tests/images/gen_drag_screen.py); snapping values are Python's.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "exVariable.h"
#include "mmSysOop.h"
#include "ntanim.h"
#include "ntcanvas.h"
#include "ntwinclass.h"
#include "tqpicture.h"
#include "tqtest.h"
#include "windowWorld.h"
#include "hostGdi.h"
#include "hostThread.h"
#include "hostWindowTest.h"

namespace {

oop si(int32_t v) { return smallIntegerOop(v); }

COLORREF pixelOf(const Picture &p, uint32_t x, uint32_t y) {
  const uint8_t *q = &p.rgb[((size_t)y * p.width + x) * 3];
  return RGB(q[0], q[1], q[2]);
}

struct AnimWorld : WindowWorld {
  AnimWorld() {
    receiver = heap.newObject(windowClass, 3);
    slotsOf(headerOf(receiver))[0] = heap.newBytes(heap.byteArrayClass, 4);
  }
  ~AnimWorld() {
    layeredAnimation = 0;
    for (int b = 1; b <= 3; b++) hostButton(b, false);
    hostWaitQuiet();
  }
  oop points(std::initializer_list<std::pair<int32_t, int32_t>> list) {
    oop a = heap.newObject(heap.arrayClass, (uint32_t)list.size());
    uint32_t i = 0;
    for (auto [x, y] : list) slotsOf(headerOf(a))[i++] = point(x, y);
    return a;
  }
  oop square() { return points({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}); }
  oop bitmapOverWindow();
  oop pixmap(int32_t w, int32_t h) {
    PrimOutcome r = callPrimitiveNumber(900, heap.nil, {point(w, h)});
    EXPECT_FALSE(r.failed);
    oop object = heap.newObject(windowClass, 3);
    slotsOf(headerOf(object))[0] = r.result;
    slotsOf(headerOf(object))[1] = si(w);
    slotsOf(headerOf(object))[2] = si(h);
    return object;
  }
  // A script for the next loop; the last script's feeder may still be
  // ending, which makes a start refuse for a moment.
  void script(const std::string &steps) {
    std::string path = tqTempPath("anim" + std::to_string(getpid()) + ".script");
    std::ofstream(path) << steps;
    bool started = false;
    for (int i = 0; i < 20000 && !(started = hostScriptStart(path.c_str())); i++) Sleep(1);
    ASSERT_TRUE(started);
  }
  // Lets the feeder give the steps a loop left, as an idle engine would.
  void finishScript() {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (!hostScriptDone()) MsgWaitForMultipleObjects(1, &never, FALSE, 100, QS_ALLINPUT);
    CloseHandle(never);
    hostWaitQuiet();
  }
  void press(uint32_t buttons) {
    for (int b = 1; b <= 3; b++)
      if (buttons & (1u << (b - 1))) hostButton(b == 2 ? 2 : b == 1 ? 1 : 3, true);
  }
  // The screen before a loop, then the buttons pressed and the script.
  std::vector<COLORREF> begin(uint32_t pressed, const std::string &steps) {
    std::vector<COLORREF> before = screen();
    press(pressed);
    script(steps);
    return before;
  }
  std::vector<COLORREF> screen() {
    std::vector<COLORREF> s;
    s.reserve(1920 * 1080);
    for (int y = 0; y < 1080; y++)
      for (int x = 0; x < 1920; x++) s.push_back(hostScreenPixel(x, y));
    return s;
  }
  // The two Points of an answer of 935 or 936 as {x, y, pointer x,
  // pointer y}; no overlay is left, and once the buttons are up again the
  // screen is what it was before.
  void expectAnswer(const PrimOutcome &r, std::vector<int32_t> want, const std::vector<COLORREF> &before,
                    const char *what) {
    EXPECT_EQ(animOverlay, nullptr) << what;
    EXPECT_EQ(animEraseSuppressed, 0) << what;
    for (int b = 1; b <= 3; b++) hostButton(b, false);
    hostWaitQuiet();
    EXPECT_TRUE(screen() == before) << what;
    ASSERT_FALSE(r.failed) << what;
    ASSERT_TRUE(isPointerOop(r.result)) << what;
    ASSERT_EQ(slotCount(headerOf(r.result)), 2u) << what;
    std::vector<int32_t> got(4);
    for (int i = 0; i < 2; i++)
      ASSERT_TRUE(ntIsPoint(slotsOf(headerOf(r.result))[i], &got[2 * i], &got[2 * i + 1])) << what;
    EXPECT_EQ(got, want) << what;
  }
  oop receiver;
};

HWND windowUnder(AnimWorld &w);

// A pixmap of 30 x 20, black, and the window under the drags.
oop AnimWorld::bitmapOverWindow() {
  windowUnder(*this);
  return pixmap(30, 20);
}

// A window with a filled square under the drags, so that a screen left
// changed shows.
HWND windowUnder(AnimWorld &w) {
  oop window = w.openWindow(40, 60, 700, 500, 0);
  w.call(944, window);
  hostWaitQuiet();
  HWND handle = w.handleOf(window);
  HDC dc = GetDC(handle);
  RECT r = {20, 20, 300, 200};
  HBRUSH brush = CreateSolidBrush(RGB(200, 30, 90));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(handle, dc);
  return handle;
}

TEST(Anim, SnappingRoundsAwayFromTheGridPoint) {
  // Python: trunc(Fraction(v - g, s) + (-1/2 if v - g < 0 else 1/2)) * s + g
  struct Case {
    int64_t v, g, s, snapped;
  } cases[] = {
      {0, 7, 8, -1},  {7, 7, 8, 7},   {11, 7, 8, 15},  {3, 7, 8, -1},   {2, 7, 8, -1},
      {10, 3, 8, 11}, {7, 3, 8, 11},  {6, 3, 8, 3},    {-1, 3, 8, -5},  {-2, 3, 8, -5},
      {-9, 3, 8, -13}, {100, 0, 0, 100}, {-100, 5, 0, -100}, {1000000000, 1, 3, 1000000000},
  };
  for (const Case &c : cases) EXPECT_EQ(ntAnimSnap(c.v, c.g, c.s), c.snapped) << c.v << " " << c.g << " " << c.s;
  // Python: (o + (1 - int(o / s)) * s if o < 0 else o) % s
  struct Origin {
    int64_t o, s, reduced;
  } origins[] = {{-3, 8, 5}, {-8, 8, 0}, {-16, 8, 0}, {-17, 8, 7}, {3, 8, 3}, {11, 8, 3}, {-1, 1, 0}, {-4, 0, -4}};
  for (const Origin &c : origins) EXPECT_EQ(ntAnimReduceOrigin(c.o, c.s), c.reduced) << c.o << " " << c.s;
}

// 935 with a square outline: each case presses buttons, gives the script
// (its first step is taken by the first pointer read) and checks the two
// Points; the screen is the same before and after.
TEST(Anim, DragShapeFollowsConstrainedAndSnappedPointer) {
  AnimWorld w;
  windowUnder(w);
  struct Case {
    const char *what;
    uint32_t pressed;
    int32_t buttonsIndex;
    bool wait;
    int32_t originX, stepX;
    bool constrained;
    int32_t cx, cy, cw, ch;
    const char *steps;
    int32_t x, y, pointerX, pointerY;
    bool stepsLeft;
  } cases[] = {
      {"wait for release, no button down: at once", 0, 0, true, 0, 0, false, 0, 0, 0, 0, "move 100 200\nmove 300 300\n",
       100, 200, 100, 200, true},
      {"wait for a press, one down: at once", 1, 0, false, 0, 0, false, 0, 0, 0, 0, "move 150 250\nmove 1 1\n", 150, 250,
       150, 250, true},
      {"follows the pointer until the release", 1, 0, true, 0, 0, false, 0, 0, 0, 0,
       "move 10 10\nmove 500 400\nmove 510 420\nup 1\n", 510, 420, 510, 420, false},
      {"a press ends a wait for a press", 0, 0, false, 0, 0, false, 0, 0, 0, 0, "move 10 10\nmove 20 30\ndown 1\n", 20, 30,
       20, 30, false},
      {"the left index ignores the right button", 5, 1, true, 0, 0, false, 0, 0, 0, 0,
       "move 5 5\nup 3\nmove 40 40\nup 1\n", 40, 40, 40, 40, false},
      {"grid 8 through 3: a half goes up", 1, 0, true, 3, 8, false, 0, 0, 0, 0, "move 10 10\nmove 7 30\nup 1\n", 11, 30, 7,
       30, false},
      {"grid 8 through 3: below a half goes down", 1, 0, true, 3, 8, false, 0, 0, 0, 0, "move 10 10\nmove 6 30\nup 1\n", 3,
       30, 6, 30, false},
      {"grid origin -5 is 3", 1, 0, true, -5, 8, false, 0, 0, 0, 0, "move 10 10\nmove 6 30\nup 1\n", 3, 30, 6, 30, false},
      {"grid 8 through 7 at v = 0 snaps to -1", 1, 0, true, 7, 8, true, 0, 0, 100, 100, "move 0 50\nup 1\n", -1, 50, 0, 50,
       false},
      {"the constraint clamps", 1, 0, true, 0, 0, true, 100, 100, 50, 50, "move 300 300\nmove 10 400\nup 1\n", 100, 150, 10,
       400, false},
      {"an empty constraint answers (-1, -1)", 1, 0, true, 0, 0, true, 100, 100, -10, 50, "move 50 60\nmove 70 80\nup 1\n",
       -1, -1, 70, 80, false},
  };
  for (const Case &c : cases) {
    std::vector<COLORREF> before = w.begin(c.pressed, c.steps);
    oop nil = w.heap.nil;
    PrimOutcome r = w.call(935, w.receiver,
                           {w.square(), nil, si(0), si(0), si(c.originX), si(0), si(c.stepX), si(0),
                            c.constrained ? si(c.cx) : nil, si(c.cy), si(c.cw), si(c.ch), si(c.buttonsIndex),
                            c.wait ? w.heap.trueObj : w.heap.falseObj});
    EXPECT_EQ(!hostScriptDone(), c.stepsLeft) << c.what;
    w.finishScript();
    w.expectAnswer(r, {c.x, c.y, c.pointerX, c.pointerY}, before, c.what);
  }
}

// Mid-drag pictures in ordinary mode: the outline inverts what lies under
// it, and moving erases it at the old position.
TEST(Anim, OrdinaryOverlayInvertsAndErases) {
  AnimWorld w;
  windowUnder(w);
  std::string a = tqTempPath("animA" + std::to_string(getpid()) + ".png"),
              b = tqTempPath("animB" + std::to_string(getpid()) + ".png");
  std::vector<COLORREF> before = w.screen();
  w.press(1);
  w.script("move 100 100\npng " + a + "\nmove 300 200\npng " + b + "\nup 1\n");
  oop nil = w.heap.nil;
  PrimOutcome r = w.call(935, w.receiver,
                         {w.square(), nil, si(0), si(0), si(0), si(0), si(0), si(0), nil, nil, nil, nil, si(0),
                          w.heap.trueObj});
  ASSERT_FALSE(r.failed);
  Picture first = readPng(a), second = readPng(b);
  ASSERT_EQ(first.width, 1920u);
  ASSERT_EQ(second.width, 1920u);
  auto inverted = [&](int x, int y) { return before[(size_t)y * 1920 + x] ^ 0xFFFFFF; };
  auto same = [&](int x, int y) { return before[(size_t)y * 1920 + x]; };
  struct Probe {
    int x, y;
    bool inFirst, inSecond;
  } probes[] = {{100, 100, true, false}, {105, 100, true, false}, {110, 105, true, false}, {105, 105, false, false},
                {110, 110, true, false}, {300, 200, false, true}, {310, 205, false, true}, {111, 111, false, false}};
  for (const Probe &p : probes) {
    EXPECT_EQ(pixelOf(first, p.x, p.y), p.inFirst ? inverted(p.x, p.y) : same(p.x, p.y)) << p.x << "," << p.y;
    EXPECT_EQ(pixelOf(second, p.x, p.y), p.inSecond ? inverted(p.x, p.y) : same(p.x, p.y)) << p.x << "," << p.y;
  }
  EXPECT_TRUE(w.screen() == before);
  remove(a.c_str());
  remove(b.c_str());
}

// Layered mode: mid-drag only the dotted outline shows, in 0x0A0A0A; the
// screen elsewhere is what it was.
TEST(Anim, LayeredOverlayShowsOnlyADottedOutline) {
  AnimWorld w;
  layeredAnimation = 1;
  std::string mid = tqTempPath("animLayered" + std::to_string(getpid()) + ".png");
  std::vector<COLORREF> before = w.screen();
  w.press(1);
  w.script("move 300 200\npng " + mid + "\nup 1\n");
  oop nil = w.heap.nil;
  PrimOutcome r = w.call(935, w.receiver,
                         {w.points({{0, 0}, {40, 0}, {40, 30}, {0, 30}, {0, 0}}), nil, si(20), si(15), si(0), si(0),
                          si(0), si(0), nil, nil, nil, nil, si(0), w.heap.trueObj});
  ASSERT_FALSE(r.failed);
  Picture got = readPng(mid), want = readPng(tqSourcePath("tests/windows/anim_outline.png"));
  ASSERT_EQ(got.width, 1920u);
  ASSERT_EQ(want.width, 80u);
  const int cropLeft = 260, cropTop = 170;  // as in gen_drag_screen.py
  size_t differ = 0;
  for (uint32_t y = 0; y < got.height; y++)
    for (uint32_t x = 0; x < got.width; x++) {
      bool inCrop = x >= (uint32_t)cropLeft && x < cropLeft + want.width && y >= (uint32_t)cropTop &&
                    y < cropTop + want.height;
      COLORREF expected = inCrop ? pixelOf(want, x - cropLeft, y - cropTop) : before[(size_t)y * 1920 + x];
      if (pixelOf(got, x, y) != expected && differ++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_EQ(differ, 0u);
  EXPECT_TRUE(w.screen() == before);
  remove(mid.c_str());
}

// A pixmap dragged: inverted under the ordinary overlay (destination XNOR
// a black source), shown as it is (black) under the layered one.
TEST(Anim, DragsABitmap) {
  AnimWorld w;
  oop bitmap = w.bitmapOverWindow();
  for (bool layered : {false, true}) {
    const char *what = layered ? "layered" : "ordinary";
    layeredAnimation = layered;
    std::string mid = tqTempPath("animBitmap" + std::to_string(getpid()) + ".png");
    std::vector<COLORREF> before = w.begin(1, "move 400 300\npng " + mid + "\nup 1\n");
    oop nil = w.heap.nil;
    PrimOutcome r = w.call(935, w.receiver,
                           {bitmap, nil, si(5), si(5), si(0), si(0), si(0), si(0), nil, nil, nil, nil, si(0), w.heap.trueObj});
    w.expectAnswer(r, {400, 300, 400, 300}, before, what);
    Picture got = readPng(mid);
    ASSERT_EQ(got.width, 1920u) << what;
    auto at = [&](int x, int y) { return pixelOf(got, x, y); };
    COLORREF under = before[(size_t)310 * 1920 + 410];
    EXPECT_EQ(at(410, 310), layered ? RGB(0, 0, 0) : under ^ 0xFFFFFF) << what;
    // The bitmap lies from (395, 295), the pointer less the anchor, for 30 x 20.
    EXPECT_EQ(at(395, 295), layered ? RGB(0, 0, 0) : before[(size_t)295 * 1920 + 395] ^ 0xFFFFFF) << what;
    EXPECT_EQ(at(394, 294), before[(size_t)294 * 1920 + 394]) << what;
    EXPECT_EQ(at(425, 315), before[(size_t)315 * 1920 + 425]) << what;
    remove(mid.c_str());
  }
}

// The engine variable chooses the overlay: ordinary (tool window, topmost)
// or layered, both over the whole virtual screen.
TEST(Anim, LayeredModeFollowsItsEngineVariable) {
  AnimWorld w;
  const char *name = "LayeredWindowsForAnimation";
  oop text = w.heap.newBytes(w.heap.byteStringClass, (uint32_t)strlen(name));
  memcpy(bytesOf(headerOf(text)), name, strlen(name));
  RegisteredVariable *record = lookupEngineVariable(text);
  ASSERT_GT((uintptr_t)record, 1u);
  EXPECT_EQ(engineVariableValue(record, w.heap.nil), w.heap.falseObj);
  struct Case {
    oop value;
    LONG exStyle;
  } cases[] = {{w.heap.trueObj, 0x80088}, {w.heap.falseObj, 0x88}};
  for (const Case &c : cases) {
    EXPECT_EQ(record->setter(c.value, record), 0u);
    ntAnimOverlayOpen();
    ASSERT_NE(animOverlay, nullptr);
    EXPECT_EQ(GetWindowLongW(animOverlay, GWL_EXSTYLE), c.exStyle);
    RECT frame;
    GetWindowRect(animOverlay, &frame);
    EXPECT_TRUE(EqualRect(&frame, &virtualScreenRect)) << frame.left << "," << frame.top;
    EXPECT_EQ(animEraseSuppressed, 1);
    ntAnimOverlayClose();
  }
}

// 936 from the fixed corner (400, 300), initial 100 x 80, minimum 50 x 40.
TEST(Anim, RubberBandKeepsItsMinimumAcrossTheFixedCorner) {
  AnimWorld w;
  windowUnder(w);
  struct Case {
    const char *what;
    uint32_t pressed;
    int32_t stepX;
    bool constrained;
    int32_t cx, cy, cw, ch;
    const char *steps;
    int32_t x, y, pointerX, pointerY;
  } cases[] = {
      {"no button down: at once at the initial corner", 0, 0, false, 0, 0, 0, 0, "", 500, 380, 500, 380},
      {"the pointer across the fixed corner keeps 50", 1, 0, false, 0, 0, 0, 0, "move 380 350\nup 1\n", 350, 350, 380,
       350},
      {"beyond the minimum on the other side", 1, 0, false, 0, 0, 0, 0, "move 300 200\nup 1\n", 300, 200, 300, 200},
      {"a step rounds the push up to whole steps", 1, 8, false, 0, 0, 0, 0, "move 380 350\nup 1\n", 344, 350, 380, 350},
      {"a push out of the constraint keeps the axis", 1, 0, true, 360, 0, 1000, 1000, "move 380 350\nup 1\n", 500, 350,
       380, 350},
      {"an empty constraint answers (-1, -1)", 1, 0, true, 420, 320, -100, 500, "move 380 350\nup 1\n", -1, -1, 380,
       350},
  };
  for (const Case &c : cases) {
    std::vector<COLORREF> before = w.begin(c.pressed, c.steps);
    oop nil = w.heap.nil;
    PrimOutcome r = w.call(936, w.receiver,
                           {si(400), si(300), si(100), si(80), si(50), si(40), nil, si(c.stepX), si(0),
                            c.constrained ? si(c.cx) : nil, si(c.cy), si(c.cw), si(c.ch), si(0), w.heap.trueObj});
    EXPECT_TRUE(hostScriptDone()) << c.what;
    w.finishScript();
    w.expectAnswer(r, {c.x, c.y, c.pointerX, c.pointerY}, before, c.what);
  }
}

// Mid-drag, the band is the closed outline from the fixed corner to the
// moving one, and the first outline (to the initial corner) is gone.
TEST(Anim, RubberBandOutlineMidDrag) {
  AnimWorld w;
  windowUnder(w);
  std::string mid = tqTempPath("animBand" + std::to_string(getpid()) + ".png");
  std::vector<COLORREF> before = w.begin(1, "move 380 350\npng " + mid + "\nup 1\n");
  oop nil = w.heap.nil;
  PrimOutcome r = w.call(936, w.receiver, {si(400), si(300), si(100), si(80), si(50), si(40), nil, si(0), si(0), nil,
                                           nil, nil, nil, si(0), w.heap.trueObj});
  w.expectAnswer(r, {350, 350, 380, 350}, before, "band");
  Picture got = readPng(mid);
  ASSERT_EQ(got.width, 1920u);
  struct Probe {
    int x, y;
    bool inverted;
  } probes[] = {{400, 300, true},  {375, 300, true},  {350, 300, true},  {350, 325, true}, {375, 350, true},
                {400, 325, true},  {375, 325, false}, {450, 300, false}, {500, 340, false}, {450, 380, false}};
  for (const Probe &p : probes) {
    COLORREF under = before[(size_t)p.y * 1920 + p.x];
    EXPECT_EQ(pixelOf(got, p.x, p.y), p.inverted ? under ^ 0xFFFFFF : under) << p.x << "," << p.y;
  }
  remove(mid.c_str());
}

// 937 with 0 ms draws and erases at once: the receiver answers, nothing is
// left on the screen, no overlay stays, erasing is allowed again.
TEST(Anim, FlashWithNoTimeLeavesNothing) {
  AnimWorld w;
  oop bitmap = w.bitmapOverWindow();
  struct Case {
    const char *what;
    bool layered;
    oop shape;
  } cases[] = {
      {"ordinary outline", false, w.square()},
      {"layered outline", true, w.square()},
      {"ordinary bitmap", false, bitmap},
      {"layered bitmap", true, bitmap},
  };
  for (const Case &c : cases) {
    layeredAnimation = c.layered;
    std::vector<COLORREF> before = w.screen();
    PrimOutcome r = w.call(937, w.receiver, {c.shape, si(3), si(200), si(150), si(0)});
    ASSERT_FALSE(r.failed) << c.what;
    EXPECT_EQ(r.result, w.receiver) << c.what;
    EXPECT_EQ(animOverlay, nullptr) << c.what;
    EXPECT_EQ(animEraseSuppressed, 0) << c.what;
    hostWaitQuiet();
    EXPECT_TRUE(w.screen() == before) << c.what;
  }
}

// While the overlay exists a window's background is not erased; once it
// is gone the window erases with its brush again.
TEST(Anim, NoErasingWhileTheOverlayExists) {
  AnimWorld w;
  HWND window = windowUnder(w);
  layeredAnimation = 1;  // the layered overlay leaves the window seen
  POINT inside = {40 + 4 + 100, 60 + 4 + 20 + 100};  // in the filled square
  COLORREF filled = hostScreenPixel(inside.x, inside.y);
  ASSERT_EQ(filled, RGB(200, 30, 90));
  struct Case {
    const char *what;
    bool overlay;
    COLORREF after;
  } cases[] = {{"overlay open", true, RGB(200, 30, 90)}, {"overlay closed", false, RGB(255, 255, 255)}};
  for (const Case &c : cases) {
    if (c.overlay) ntAnimOverlayOpen();
    // What the platform sends when a window's background is to be erased.
    HDC dc = GetDC(window);
    SendMessageW(window, WM_ERASEBKGND, (WPARAM)dc, 0);
    ReleaseDC(window, dc);
    EXPECT_EQ(hostScreenPixel(inside.x, inside.y), c.after) << c.what;
    if (c.overlay) ntAnimOverlayClose();
  }
}

// Bad arguments, and a receiver without a byte object in its first slot,
// fail with error 0 and show nothing.
TEST(Anim, BadArgumentsFailBeforeAnythingIsShown) {
  AnimWorld w;
  oop nil = w.heap.nil, t = w.heap.trueObj, sq = w.square(), none = w.points({});
  oop good = w.receiver, bad = w.heap.newObject(w.windowClass, 3);
  auto drag = [&](oop receiver, oop shape, oop lineWidth, oop anchor, oop step, oop cx, oop ch, oop index, oop wait) {
    return w.call(935, receiver, {shape, lineWidth, anchor, si(0), si(0), si(0), step, si(0), cx, si(0), si(9), ch, index, wait});
  };
  auto band = [&](oop receiver, oop fx, oop cx, oop cw, oop step) {
    return w.call(936, receiver, {fx, si(300), si(100), si(80), si(50), si(40), nil, si(0), step, cx, si(0), cw, si(1000), si(0), t});
  };
  auto flash = [&](oop receiver, oop x, oop ms) { return w.call(937, receiver, {sq, nil, x, si(0), ms}); };
  struct Case {
    const char *what;
    PrimOutcome r;
  } cases[] = {
      {"935 line width 0", drag(good, sq, si(0), si(0), si(0), nil, nil, si(0), t)},
      {"935 negative step", drag(good, sq, nil, si(0), si(-1), nil, nil, si(0), t)},
      {"935 index 4", drag(good, sq, nil, si(0), si(0), nil, nil, si(4), t)},
      {"935 wait not a Boolean", drag(good, sq, nil, si(0), si(0), nil, nil, si(0), nil)},
      {"935 anchor not a SmallInteger", drag(good, sq, nil, nil, si(0), nil, nil, si(0), t)},
      {"935 constraint height nil", drag(good, sq, nil, si(0), si(0), si(0), nil, si(0), t)},
      {"935 an empty Array", drag(good, none, nil, si(0), si(0), nil, nil, si(0), t)},
      {"935 neither points nor a bitmap", drag(good, si(3), nil, si(0), si(0), nil, nil, si(0), t)},
      {"935 bad receiver", drag(bad, sq, nil, si(0), si(0), nil, nil, si(0), t)},
      {"936 corner nearer than the minimum", band(good, si(400), si(0), si(420), si(0))},
      {"936 corner beyond 32767", band(good, si(32700), si(0), si(100000), si(0))},
      {"936 negative step", band(good, si(400), nil, nil, si(-8))},
      {"936 bad receiver", band(bad, si(400), nil, nil, si(0))},
      {"937 x beyond 32767", flash(good, si(40000), si(0))},
      {"937 milliseconds nil", flash(good, si(0), nil)},
      {"937 bad receiver", flash(bad, si(0), si(0))},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(c.r.failed) << c.what;
    if (c.r.failed) {
      EXPECT_EQ(w.heap.primErrorIndex(c.r.error), 0) << c.what;
    }
  }
  EXPECT_EQ(animOverlay, nullptr);
}

}  // namespace
