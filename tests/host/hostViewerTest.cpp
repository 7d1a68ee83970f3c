// The X11 viewer under an Xvfb of the test's own: after hostViewerSync the
// X window's pixels equal the screen PNG, at each screen depth and after
// each kind of change (a fill, a layered window's attributes alone, a
// palette realised over drawn pixels, a new screen size, an X window over
// it and gone); real X input (xdotool) arrives as the platform's messages;
// closing the X window, or losing the X server, ends the viewer and
// nothing else.
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>
#include "hostFill.h"
#include "hostMessage.h"
#include "hostViewerTest.h"
#include "hostWindowTest.h"
#include "tqpicture.h"
#include "tqtest.h"
#include "tqxvfb.h"

#ifdef TQ_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Picture readScreenPng() {
  std::string path = tqTempPath("viewer-screen-" + std::to_string(getpid()) + ".png");
  Picture out;
  if (hostScreenPng(path.c_str())) out = readPng(path);
  unlink(path.c_str());
  return out;
}

int maskBits(unsigned long mask) { return __builtin_popcountl(mask); }

// A channel of an X pixel, and the top bits of an 8-bit channel that a
// channel of that many bits keeps.
unsigned channel(unsigned long pixel, unsigned long mask) { return (unsigned)((pixel & mask) >> __builtin_ctzl(mask)); }
unsigned topBits(unsigned v, int bits) { return v >> (8 - bits); }

// Compares the viewer's window with the screen PNG; answers "" or where
// they first differ.
std::string windowAgainstPng(Display *d) {
  Picture want = readScreenPng();
  Window w = hostViewerWindow();
  if (want.rgb.empty() || !w) return "no screen PNG or no viewer window";
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return "no window attributes";
  if (a.width != (int)want.width || a.height != (int)want.height)
    return "window " + std::to_string(a.width) + "x" + std::to_string(a.height) + ", screen " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  XImage *got = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!got) return "XGetImage failed";
  Visual *v = a.visual;
  std::string differ;
  for (int y = 0; y < a.height && differ.empty(); y++)
    for (int x = 0; x < a.width && differ.empty(); x++) {
      unsigned long p = XGetPixel(got, x, y);
      const uint8_t *c = &want.rgb[((size_t)y * want.width + x) * 3];
      bool same = channel(p, v->red_mask) == topBits(c[0], maskBits(v->red_mask)) &&
                  channel(p, v->green_mask) == topBits(c[1], maskBits(v->green_mask)) &&
                  channel(p, v->blue_mask) == topBits(c[2], maskBits(v->blue_mask));
      if (!same) {
        char text[96];
        snprintf(text, sizeof text, "(%d, %d): window %06lx, screen %02x%02x%02x", x, y, p, c[0], c[1], c[2]);
        differ = text;
      }
    }
  XDestroyImage(got);
  return differ;
}

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND open(RECT f, DWORD style, DWORD ex) {
  static bool registered;
  if (!registered) {
    WNDCLASSEXW c = {sizeof(WNDCLASSEXW), 0, plainProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"Viewed", nullptr};
    registered = RegisterClassExW(&c) != 0;
  }
  HWND w = CreateWindowExW(ex, u"Viewed", u"", style | WS_VISIBLE, f.left, f.top, f.right - f.left, f.bottom - f.top,
                           nullptr, nullptr, nullptr, nullptr);
  return w;
}

// Realises a palette of one colour on the window's context (in the
// foreground when the window is active), and fills the area with that
// palette's entry when given: on an 8-bit screen a foreground realisation
// takes entry 10 of the system palette.
void realise(HWND w, COLORREF colour, const RECT *area = nullptr) {
  LOGPALETTE p = {0x300, 1, {{GetRValue(colour), GetGValue(colour), GetBValue(colour), 0}}};
  HPALETTE palette = CreatePalette(&p);
  HDC dc = GetDC(w);
  HPALETTE old = SelectPalette(dc, palette, FALSE);
  RealizePalette(dc);
  if (area) {
    HBRUSH brush = CreateSolidBrush(PALETTEINDEX(0));
    FillRect(dc, area, brush);
    DeleteObject(brush);
  }
  SelectPalette(dc, old, FALSE);
  ReleaseDC(w, dc);
  DeleteObject(palette);
}

// Asks the viewer's window to close, as a window manager does, and waits
// until the viewer has ended.
void closeViewer(Display *d) {
  Window w = hostViewerWindow();
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  while (hostViewerSync()) {
  }
}

struct Setting {
  Setting(const char *name, const std::string &value) : name(name) { setenv(name, value.c_str(), 1); }
  ~Setting() { unsetenv(name); }
  const char *name;
};

// Each step changes the screen, then the window must show it.
TEST(HostViewer, WindowShowsTheScreenPng) {
  struct Case {
    int depth;             // the virtual screen's
    const char *xScreen;   // Xvfb's
  } cases[] = {{32, "900x700x24"}, {24, "900x700x24"}, {16, "900x700x24"},
               {8, "900x700x24"},  {4, "900x700x24"},  {32, "900x700x16"}};
  for (const Case &c : cases) {
    TqXvfb x(c.xScreen);
    if (x.display.empty()) GTEST_SKIP() << x.missing;
    Setting display("DISPLAY", x.display);
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << x.display;
    hostSetScreen(640, 480, c.depth);
    ASSERT_TRUE(hostViewerStart());
    EXPECT_FALSE(hostViewerStart()) << "a second viewer";
    HWND a = open({20, 30, 300, 200}, 0x00CF0000, 0);
    fill(a, {0, 0, 400, 400}, RGB(0x12, 0x34, 0x56));
    HWND b = open({200, 150, 420, 330}, WS_POPUP | WS_BORDER, 0);
    fill(b, {0, 0, 400, 400}, RGB(200, 100, 51));
    HWND layered = open({100, 100, 260, 240}, WS_POPUP, WS_EX_LAYERED);
    fill(layered, {0, 0, 400, 400}, RGB(9, 200, 99));
    struct Step {
      const char *what;
      void (*change)(HWND a, HWND b, HWND layered, int depth);
    } steps[] = {
        {"the first windows", [](HWND, HWND, HWND, int) {}},
        {"a fill in one window", [](HWND a, HWND, HWND, int) { fill(a, {5, 5, 17, 9}, RGB(250, 251, 252)); }},
        {"a layered window shown with alpha",
         [](HWND, HWND, HWND l, int) { SetLayeredWindowAttributes(l, 0, 128, LWA_ALPHA); }},
        {"its alpha alone changed", [](HWND, HWND, HWND l, int) { SetLayeredWindowAttributes(l, 0, 40, LWA_ALPHA); }},
        // On an 8-bit screen the fill takes the realised entry; realising
        // another colour there changes the pixels' colour, not their bytes.
        {"a palette's colour filled",
         [](HWND a, HWND, HWND, int) {
           RECT area = {40, 40, 90, 80};
           SetActiveWindow(a);
           realise(a, RGB(10, 20, 30), &area);
         }},
        {"another palette realised", [](HWND a, HWND, HWND, int) { realise(a, RGB(230, 10, 140)); }},
        {"a window moved", [](HWND, HWND b, HWND, int) { SetWindowPos(b, nullptr, 330, 250, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
        {"a new screen size", [](HWND, HWND, HWND, int depth) { hostSetScreen(700, 500, depth); }},
    };
    for (const Step &s : steps) {
      s.change(a, b, layered, c.depth);
      ASSERT_TRUE(hostViewerSync()) << s.what;
      EXPECT_EQ(windowAgainstPng(d), "") << "depth " << c.depth << " on " << c.xScreen << ", " << s.what;
    }
    // An X window over the viewer's and gone again: what it covered is
    // shown anew from the exposure alone.
    Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 60, 300, 200, 0, 0, 0xFF00FF);
    XMapWindow(d, cover);
    XSync(d, False);
    XDestroyWindow(d, cover);
    XSync(d, False);
    ASSERT_TRUE(hostViewerSync());
    EXPECT_EQ(windowAgainstPng(d), "") << "depth " << c.depth << " on " << c.xScreen << ", uncovered";
    DestroyWindow(layered);
    DestroyWindow(b);
    DestroyWindow(a);
    closeViewer(d);
    EXPECT_EQ(hostViewerWindow(), 0u);
    Window root, parent, *children = nullptr;
    unsigned count = 99;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    if (children) XFree(children);
    EXPECT_EQ(count, 0u) << "the viewer's window is gone";
    EXPECT_NE(hostScreenPixel(0, 0), CLR_INVALID) << "the screen goes on without the viewer";
    XCloseDisplay(d);
  }
}

struct Got {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Got> got;

LRESULT CALLBACK inputProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  got.push_back({m, wp, lp});
  return DefWindowProcW(w, m, wp, lp);
}

// Pumps (and translates) until the message with that wParam arrives, and
// answers its lParam; a guard of 5 s keeps a lost or wrong event from
// hanging the test.  seen lists the wParams of that message on the way.
bool waitFor(UINT message, WPARAM wParam, LPARAM *lParam, std::string *seen) {
  for (int rounds = 0; rounds < 500; rounds++) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      got.clear();
      TranslateMessage(&m);
      DispatchMessageW(&m);
      for (const Got &g : got) {
        if (g.message != message) continue;
        if (g.wParam == wParam) {
          *lParam = g.lParam;
          return true;
        }
        *seen += " " + std::to_string(g.wParam);
      }
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return false;
}

// xdotool drives the X server's pointer and keyboard (XTEST) and the X
// focus; the window under the pointer gets what the table says (W stands
// for the viewer's X window, R for the root).
TEST(HostViewer, RealInputArrivesAsMessages) {
  if (!tqHasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed (tools/deps.sh installs it)";
  auto server = std::make_unique<TqXvfb>("900x700x24");
  TqXvfb &x = *server;
  if (x.display.empty()) GTEST_SKIP() << x.missing;
  Setting display("DISPLAY", x.display);
  hostSetScreen(640, 480, 32);
  WNDCLASSEXW c = {sizeof(WNDCLASSEXW), 0, inputProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"ViewerInput", nullptr};
  ASSERT_NE(RegisterClassExW(&c), 0);
  HWND w = CreateWindowExW(0, u"ViewerInput", u"", WS_POPUP | WS_VISIBLE, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  SetFocus(w);
  ASSERT_TRUE(hostViewerStart());
  ASSERT_TRUE(hostViewerSync());
  std::string window = std::to_string(hostViewerWindow());
  Display *d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  std::string root = std::to_string(DefaultRootWindow(d));
  XCloseDisplay(d);
  struct Case {
    const char *xdotool;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;  // checked when not -1
  } cases[] = {
      {"mousemove --sync --window W 140 80", WM_MOUSEMOVE, 0, 40 | 30 << 16},
      {"click 1", WM_LBUTTONDOWN, MK_LBUTTON, 40 | 30 << 16},
      {"click 3", WM_RBUTTONDOWN, MK_RBUTTON, 40 | 30 << 16},
      {"click 2", WM_MBUTTONDOWN, MK_MBUTTON, 40 | 30 << 16},
      {"mousemove --window W 150 95 click 1", WM_LBUTTONUP, 0, 50 | 45 << 16},
      {"click 4", WM_MOUSEWHEEL, (WPARAM)120 << 16, 150 | 95 << 16},
      {"click 5", WM_MOUSEWHEEL, (WPARAM)(WORD)-120 << 16, 150 | 95 << 16},
      {"key a", WM_CHAR, 'a', -1},
      {"key shift+b", WM_CHAR, 'B', -1},
      {"key 7", WM_KEYDOWN, '7', -1},
      {"key F5", WM_KEYDOWN, 0x74, -1},
      {"key Left", WM_KEYDOWN, 0x25, -1},
      {"key Return", WM_KEYDOWN, 0x0D, -1},
      {"key BackSpace", WM_KEYUP, 0x08, -1},
      {"key Delete", WM_KEYDOWN, 0x2E, -1},
      {"key period", WM_CHAR, '.', -1},
      {"key Escape", WM_CHAR, 27, -1},
      // A key held while the focus leaves the viewer's window is let go.
      {"windowfocus --sync W keydown shift", WM_KEYDOWN, VK_SHIFT, -1},
      {"windowfocus --sync R", WM_KEYUP, VK_SHIFT, -1},
  };
  for (const Case &k : cases) {
    std::string command = k.xdotool;
    size_t at = (command + " ").find(" W ");
    if (at != std::string::npos) command.replace(at + 1, 1, window);
    at = (command + " ").find(" R ");
    if (at != std::string::npos) command.replace(at + 1, 1, root);
    TqRunResult r = tqRun("DISPLAY=" + x.display + " xdotool " + command);
    ASSERT_EQ(r.status, 0) << command << r.err;
    LPARAM lParam = 0;
    std::string seen;
    ASSERT_TRUE(waitFor(k.message, k.wParam, &lParam, &seen)) << command << ": the message came with wParam" << seen;
    if (k.lParam != -1) {
      EXPECT_EQ(lParam, k.lParam) << command;
    }
  }
  server.reset();
  EXPECT_FALSE(hostViewerSync()) << "the viewer ends with its X server";
  EXPECT_TRUE(IsWindow(w)) << "and nothing else does";
  DestroyWindow(w);
}

}  // namespace

#else

TEST(HostViewer, WindowShowsTheScreenPng) { GTEST_SKIP() << "libX11 for i386 was not found at build time"; }
TEST(HostViewer, RealInputArrivesAsMessages) { GTEST_SKIP() << "libX11 for i386 was not found at build time"; }

#endif
