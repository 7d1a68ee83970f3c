// The viewer (hostViewerTest.h): one X window of the virtual screen.
//
// Each pass, under the window system's lock, finds the damage in tiles of
// 32 x 32: framebuffer bytes that differ from the copy the last pass took,
// the frames of layered windows whose attributes, place or pixels changed,
// and the whole screen when its size, depth or pixel colours (a palette)
// changed.  Damaged tiles are composed as the screen PNG is
// (composedPixel), and the pixels that differ from those shown go out with
// XPutImage once the lock is released.  X calls never run under the lock.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "hostViewerTest.h"
#include "hostWindowState.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

const int tile = 32;
const int passMilliseconds = 40;

// What decides a layered window's pixels, besides the framebuffer under it.
struct Layer {
  uint32_t handle;
  RECT frame;
  DWORD flags;
  COLORREF key;
  BYTE alpha;
  uint32_t hash;
  bool operator==(const Layer &o) const {
    return handle == o.handle && EqualRect(&frame, &o.frame) && flags == o.flags && key == o.key && alpha == o.alpha &&
           hash == o.hash;
  }
};

struct Channel {
  int shift, bits;
};

// Everything the viewer thread owns.
struct Viewer {
  Display *display;
  Window window;
  GC gc;
  Atom deleteWindow;
  XImage *image;  // the pixels shown, at the X visual's format
  Channel red, green, blue;
  bool mapped, closing;
  int width, height, depth;
  uint8_t *raw;                   // the framebuffer as last looked at
  COLORREF *shown;                // the colours last put
  std::vector<COLORREF> palette;  // the colours of pixels 0-255 at 8 bits or fewer
  std::vector<Layer> layers;
  std::vector<uint8_t> damaged, changed;  // by tile
  bool resized;
  POINT pointer;  // as last injected
  bool keyDown[256];
};

// Shared with the calling threads.
struct {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  bool running;
  unsigned long window;
  long requested, done;  // sync requests made and served
  int wake[2] = {-1, -1};
} control;

Channel channelOf(unsigned long mask) {
  Channel c = {0, 0};
  while (mask && !(mask & 1)) mask >>= 1, c.shift++;
  while (mask & 1) mask >>= 1, c.bits++;
  return c;
}

unsigned long channelValue(unsigned v, Channel c) {
  unsigned long scaled = c.bits >= 8 ? (unsigned long)v << (c.bits - 8) : v >> (8 - c.bits);
  return scaled << c.shift;
}

unsigned long xPixel(const Viewer *v, COLORREF c) {
  return channelValue(GetRValue(c), v->red) | channelValue(GetGValue(c), v->green) | channelValue(GetBValue(c), v->blue);
}

uint32_t hashOf(const std::vector<uint32_t> &words) {
  uint32_t h = 2166136261u;
  for (uint32_t w : words) h = (h ^ w) * 16777619u;
  return h;
}

int bytesPerPixel(int depth) { return depth <= 8 ? 1 : depth / 8; }
int tilesAcross(const Viewer *v) { return (v->width + tile - 1) / tile; }
int tilesDown(const Viewer *v) { return (v->height + tile - 1) / tile; }

void damageArea(Viewer *v, const RECT &r) {
  int across = tilesAcross(v);
  for (int ty = std::max(0, (int)r.top / tile); ty < tilesDown(v) && ty * tile < r.bottom; ty++)
    for (int tx = std::max(0, (int)r.left / tile); tx < across && tx * tile < r.right; tx++) v->damaged[ty * across + tx] = 1;
}

// A new size or depth: a fresh image, everything damaged.  Without the
// memory for the image and copies the viewer ends, the old ones kept until
// then.  Lock held.
void remake(Viewer *v) {
  int screen = DefaultScreen(v->display);
  size_t pixels = (size_t)hostWindows.width * hostWindows.height;
  XImage *image = XCreateImage(v->display, DefaultVisual(v->display, screen), DefaultDepth(v->display, screen), ZPixmap,
                               0, nullptr, hostWindows.width, hostWindows.height, 32, 0);
  if (image) image->data = (char *)calloc((size_t)image->bytes_per_line, hostWindows.height);
  uint8_t *raw = (uint8_t *)malloc(hostWindows.framebuffer.size());
  COLORREF *shown = (COLORREF *)malloc(pixels * sizeof(COLORREF));
  if (!image || !image->data || !raw || !shown) {
    if (image) XDestroyImage(image);
    free(raw);
    free(shown);
    fprintf(stderr, "HOST_VIEWER: no memory to show a screen of %d x %d\n", hostWindows.width, hostWindows.height);
    v->closing = true;
    return;
  }
  if (v->image) XDestroyImage(v->image);
  free(v->raw);
  free(v->shown);
  v->image = image, v->raw = raw, v->shown = shown;
  v->width = hostWindows.width, v->height = hostWindows.height, v->depth = hostWindows.depth;
  memcpy(raw, hostWindows.framebuffer.data(), hostWindows.framebuffer.size());
  std::fill(shown, shown + pixels, CLR_INVALID);
  v->damaged.assign((size_t)tilesAcross(v) * tilesDown(v), 1);
  v->changed.assign(v->damaged.size(), 0);
  v->resized = true;
}

// Tiles whose framebuffer bytes changed since the last look.  Lock held.
void findFramebufferDamage(Viewer *v) {
  int bpp = bytesPerPixel(v->depth), across = tilesAcross(v);
  size_t rowBytes = (size_t)v->width * bpp;
  const uint8_t *now = hostWindows.framebuffer.data();
  for (int ty = 0; ty < tilesDown(v); ty++)
    for (int tx = 0; tx < across; tx++) {
      size_t from = (size_t)tx * tile * bpp, bytes = (size_t)std::min(tile, v->width - tx * tile) * bpp;
      int y0 = ty * tile, y1 = std::min(v->height, y0 + tile);
      bool differs = false;
      for (int y = y0; y < y1 && !differs; y++) differs = memcmp(now + y * rowBytes + from, &v->raw[y * rowBytes + from], bytes) != 0;
      if (!differs) continue;
      v->damaged[ty * across + tx] = 1;
      for (int y = y0; y < y1; y++) memcpy(&v->raw[y * rowBytes + from], now + y * rowBytes + from, bytes);
    }
}

// The frames of every layered window, before and after, when any of them
// changed.  Lock held.
void findLayerDamage(Viewer *v) {
  std::vector<Layer> now;
  for (HWND window : hostWindows.zorder) {
    HostWin *w = windowOf(window, false);
    if (!w || !w->layered || !w->layeredSet || !(w->style & WS_VISIBLE) || w->destroying) continue;
    now.push_back({w->handle, w->frame, w->layeredFlags, w->colourKey, w->alpha, hashOf(w->surface)});
  }
  if (now == v->layers) return;
  for (const Layer &l : v->layers) damageArea(v, l.frame);
  for (const Layer &l : now) damageArea(v, l.frame);
  v->layers = now;
}

// One look at the screen: the damaged tiles composed into the image.
void look(Viewer *v) {
  hostWaitLock();
  windowsStart();
  if (hostWindows.width != v->width || hostWindows.height != v->height || hostWindows.depth != v->depth) remake(v);
  if (v->closing) {
    hostWaitUnlock();
    return;
  }
  if (v->depth <= 8) {
    std::vector<COLORREF> palette(256);
    for (uint32_t p = 0; p < 256; p++) palette[p] = colourOfPixel(p);
    if (palette != v->palette) std::fill(v->damaged.begin(), v->damaged.end(), 1);
    v->palette = palette;
  }
  findFramebufferDamage(v);
  findLayerDamage(v);
  int across = tilesAcross(v);
  for (size_t t = 0; t < v->damaged.size(); t++) {
    if (!v->damaged[t]) continue;
    v->damaged[t] = 0;
    int x0 = (int)(t % across) * tile, y0 = (int)(t / across) * tile;
    for (int y = y0; y < std::min(v->height, y0 + tile); y++)
      for (int x = x0; x < std::min(v->width, x0 + tile); x++) {
        COLORREF c = composedPixel(x, y);
        COLORREF &seen = v->shown[(size_t)y * v->width + x];
        if (c == seen) continue;
        seen = c;
        XPutPixel(v->image, x, y, xPixel(v, c));
        v->changed[t] = 1;
      }
  }
  hostWaitUnlock();
}

// Puts the changed tiles, a run of neighbours in a row of tiles at a time.
void push(Viewer *v) {
  int across = tilesAcross(v);
  for (int ty = 0; ty < tilesDown(v); ty++)
    for (int tx = 0; tx < across;) {
      if (!v->changed[ty * across + tx]) {
        tx++;
        continue;
      }
      int end = tx;
      while (end < across && v->changed[ty * across + end]) v->changed[ty * across + end++] = 0;
      int x = tx * tile, y = ty * tile;
      XPutImage(v->display, v->window, v->gc, v->image, x, y, x, y, std::min(v->width, end * tile) - x,
                std::min(v->height, y + tile) - y);
      tx = end;
    }
}

void fixSize(Viewer *v) {
  XSizeHints *hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = v->width;
  hints->min_height = hints->max_height = v->height;
  XSetWMNormalHints(v->display, v->window, hints);
  XFree(hints);
  XResizeWindow(v->display, v->window, v->width, v->height);
  v->resized = false;
}

int keyOfSymbol(KeySym s) {
  if (s >= XK_a && s <= XK_z) return (int)(s - XK_a) + 'A';
  if (s >= XK_0 && s <= XK_9) return (int)(s - XK_0) + '0';
  if (s >= XK_F1 && s <= XK_F24) return (int)(s - XK_F1) + VK_F1;
  static const struct {
    KeySym symbol;
    int key;
  } table[] = {
      {XK_space, VK_SPACE},     {XK_Return, VK_RETURN},   {XK_KP_Enter, VK_RETURN}, {XK_BackSpace, VK_BACK},
      {XK_Tab, VK_TAB},         {XK_Escape, VK_ESCAPE},   {XK_Shift_L, VK_SHIFT},   {XK_Shift_R, VK_SHIFT},
      {XK_Control_L, VK_CONTROL}, {XK_Control_R, VK_CONTROL}, {XK_Alt_L, VK_MENU}, {XK_Alt_R, VK_MENU},
      {XK_Left, VK_LEFT},       {XK_Up, VK_UP},           {XK_Right, VK_RIGHT},     {XK_Down, VK_DOWN},
      {XK_Prior, VK_PRIOR},     {XK_Next, VK_NEXT},       {XK_Home, VK_HOME},       {XK_End, VK_END},
      {XK_Insert, VK_INSERT},   {XK_Delete, VK_DELETE},   {XK_Help, VK_HELP},       {XK_Num_Lock, VK_NUMLOCK},
  };
  for (const auto &e : table)
    if (e.symbol == s) return e.key;
  return 0;
}

// The character a key without a virtual key types, or 0.
char16_t characterOf(XKeyEvent *e) {
  char text[8];
  KeySym symbol;
  int n = XLookupString(e, text, sizeof text, &symbol, nullptr);
  if (symbol >= 0x1000100 && symbol <= 0x100FFFF) return (char16_t)(symbol - 0x1000000);
  unsigned char c = n == 1 ? (unsigned char)text[0] : 0;
  return c >= 0x20 && c != 0x7F ? c : 0;
}

void movePointer(Viewer *v, int x, int y) {
  x = std::clamp(x, 0, v->width - 1), y = std::clamp(y, 0, v->height - 1);
  if (x == v->pointer.x && y == v->pointer.y) return;
  v->pointer = {x, y};
  hostPointerMove(x, y);
}

void key(Viewer *v, XKeyEvent *e, bool down) {
  int vk = keyOfSymbol(XLookupKeysym(e, 0));
  if (!vk) {
    char16_t text[2] = {down ? characterOf(e) : u'\0', 0};
    if (text[0]) hostType(text);
    return;
  }
  // X repeats a held key as a release and a press of the same time: the
  // press alone goes in, as a repeat.
  if (!down && XEventsQueued(v->display, QueuedAfterReading)) {
    XEvent next;
    XPeekEvent(v->display, &next);
    if (next.type == KeyPress && next.xkey.keycode == e->keycode && next.xkey.time == e->time) return;
  }
  v->keyDown[vk] = down;
  hostKey(vk, down, 1);
}

void handle(Viewer *v, XEvent *e) {
  switch (e->type) {
  case MotionNotify: {
    XEvent next;
    while (XEventsQueued(v->display, QueuedAlready) && (XPeekEvent(v->display, &next), next.type == MotionNotify))
      XNextEvent(v->display, e);
    movePointer(v, e->xmotion.x, e->xmotion.y);
    break;
  }
  case ButtonPress:
  case ButtonRelease: {
    movePointer(v, e->xbutton.x, e->xbutton.y);
    unsigned b = e->xbutton.button;
    bool down = e->type == ButtonPress;
    if (b >= 1 && b <= 3) hostButton((int)b, down);
    else if ((b == 4 || b == 5) && down) hostWheel(b == 4 ? 120 : -120);
    break;
  }
  case KeyPress: key(v, &e->xkey, true); break;
  case KeyRelease: key(v, &e->xkey, false); break;
  case FocusOut:
    for (int k = 0; k < 256; k++)
      if (v->keyDown[k]) v->keyDown[k] = false, hostKey(k, false, 1);
    break;
  case Expose: {
    int x = e->xexpose.x, y = e->xexpose.y;
    int w = std::min(e->xexpose.width, v->width - x), h = std::min(e->xexpose.height, v->height - y);
    if (w > 0 && h > 0) XPutImage(v->display, v->window, v->gc, v->image, x, y, x, y, w, h);
    break;
  }
  case MapNotify: v->mapped = true; break;
  case UnmapNotify: v->mapped = false; break;
  case ClientMessage:
    if ((Atom)e->xclient.data.l[0] == v->deleteWindow) v->closing = true;
    break;
  case DestroyNotify: v->closing = true; break;
  }
}

// Neither a failed request nor a lost connection may end the process.  The
// input-output handler returns, so that Xlib calls the exit handler
// instead of exiting; that one returns too, and Xlib then marks the
// display broken: every later call on it returns at once, so the viewer
// ends its loop and closes the display as usual.
int ignoreError(Display *, XErrorEvent *) { return 0; }
int ignoreConnectionError(Display *) { return 0; }
void connectionLost(Display *, void *data) {
  Viewer *v = (Viewer *)data;
  if (!v->closing) fprintf(stderr, "HOST_VIEWER: the connection to the X server was lost\n");
  v->closing = true;
}

bool open(Viewer *v) {
  v->display = XOpenDisplay(nullptr);
  if (!v->display) {
    fprintf(stderr, "HOST_VIEWER: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return false;
  }
  XSetIOErrorExitHandler(v->display, connectionLost, v);
  int screen = DefaultScreen(v->display);
  Visual *visual = DefaultVisual(v->display, screen);
  if (visual->c_class != TrueColor && visual->c_class != DirectColor) {
    fprintf(stderr, "HOST_VIEWER: the display has no true-colour visual\n");
    return false;
  }
  v->red = channelOf(visual->red_mask), v->green = channelOf(visual->green_mask), v->blue = channelOf(visual->blue_mask);
  v->window = XCreateSimpleWindow(v->display, RootWindow(v->display, screen), 0, 0, 1, 1, 0, 0, 0);
  XStoreName(v->display, v->window, "Tesquan");
  v->deleteWindow = XInternAtom(v->display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(v->display, v->window, &v->deleteWindow, 1);
  XSelectInput(v->display, v->window,
               ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                   FocusChangeMask | StructureNotifyMask);
  v->gc = DefaultGC(v->display, screen);
  v->pointer = {-1, -1};
  look(v);
  if (v->closing) return true;
  fixSize(v);
  XMapWindow(v->display, v->window);
  pthread_mutex_lock(&control.mutex);
  control.window = v->window;
  pthread_mutex_unlock(&control.mutex);
  return true;
}

void run(Viewer *v) {
  while (!v->closing) {
    while (!v->closing && XPending(v->display)) {
      XEvent e;
      XNextEvent(v->display, &e);
      handle(v, &e);
    }
    if (v->closing) break;
    pthread_mutex_lock(&control.mutex);
    long asked = control.requested, done = control.done;
    pthread_mutex_unlock(&control.mutex);
    look(v);
    if (v->resized) fixSize(v);
    push(v);
    if (asked != done && v->mapped) {
      XSync(v->display, False);
      pthread_mutex_lock(&control.mutex);
      control.done = asked;
      pthread_cond_broadcast(&control.changed);
      pthread_mutex_unlock(&control.mutex);
    }
    XFlush(v->display);
    if (XEventsQueued(v->display, QueuedAlready)) continue;
    pollfd ready[2] = {{ConnectionNumber(v->display), POLLIN, 0}, {control.wake[0], POLLIN, 0}};
    if (poll(ready, 2, passMilliseconds) > 0 && (ready[1].revents & POLLIN)) {
      char drain[64];
      while (read(control.wake[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

// A write to a server that has gone raises SIGPIPE in the writing thread:
// blocked here, the write fails and Xlib reports the lost connection.
void *viewerMain(void *) {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
  Viewer *v = new Viewer();
  if (open(v)) run(v);
  if (v->display) XCloseDisplay(v->display);
  if (v->image) XDestroyImage(v->image);
  free(v->raw);
  free(v->shown);
  pthread_mutex_lock(&control.mutex);
  control.running = false;
  control.window = 0;
  pthread_cond_broadcast(&control.changed);
  pthread_mutex_unlock(&control.mutex);
  delete v;
  return nullptr;
}

}  // namespace

bool hostViewerStart() {
  const char *display = getenv("DISPLAY");
  if (!display || !*display) {
    fprintf(stderr, "HOST_VIEWER: DISPLAY is not set\n");
    return false;
  }
  pthread_mutex_lock(&control.mutex);
  bool ok = !control.running;
  if (ok && control.wake[0] < 0) ok = pipe2(control.wake, O_NONBLOCK | O_CLOEXEC) == 0;
  pthread_t thread;
  if (ok) {
    XInitThreads();
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(ignoreConnectionError);
    ok = pthread_create(&thread, nullptr, viewerMain, nullptr) == 0;
  }
  if (ok) {
    pthread_detach(thread);
    control.running = true;
    control.done = control.requested;
  }
  pthread_mutex_unlock(&control.mutex);
  return ok;
}

bool hostViewerSync() {
  pthread_mutex_lock(&control.mutex);
  long asked = ++control.requested;
  if (control.running) {
    ssize_t n = write(control.wake[1], "", 1);  // a full pipe wakes the viewer as well
    (void)n;
  }
  while (control.running && control.done < asked) pthread_cond_wait(&control.changed, &control.mutex);
  bool ok = control.done >= asked;
  pthread_mutex_unlock(&control.mutex);
  return ok;
}

unsigned long hostViewerWindow() {
  pthread_mutex_lock(&control.mutex);
  unsigned long w = control.window;
  pthread_mutex_unlock(&control.mutex);
  return w;
}
