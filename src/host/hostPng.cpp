// Pictures of the screen as seen (layered windows composed), as 8-bit RGB
// PNG files.
#include <png.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include "hostGdiState.h"

// Writes width x height pixels read through pixel(data, x, y).
bool writePngOf(const char *path, int width, int height, COLORREF (*pixel)(const void *data, int x, int y),
                const void *data) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row((size_t)width * 3);
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        COLORREF c = pixel(data, x, y);
        row[3 * x] = GetRValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetBValue(c);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0 && ok;
}

// Writes the area of the screen (clipped to it), with the current cursor at
// the pointer when asked; lock held.
struct PngArea {
  RECT area;
  bool cursor;
};
static bool writePng(const char *path, RECT area, bool cursor = false) {
  RECT screen = virtualScreen();
  if (!IntersectRect(&area, &area, &screen)) return false;
  PngArea what = {area, cursor};
  auto seen = [](const void *data, int x, int y) {
    const PngArea *a = (const PngArea *)data;
    COLORREF c = composedPixel(a->area.left + x, a->area.top + y);
    return a->cursor ? cursorOverPixel(a->area.left + x, a->area.top + y, c) : c;
  };
  return writePngOf(path, area.right - area.left, area.bottom - area.top, seen, &what);
}

bool hostScreenPng(const char *path) {
  hostWaitLock();
  windowsStart();
  bool ok = writePng(path, virtualScreen());
  hostWaitUnlock();
  return ok;
}

bool hostScreenPngWithCursor(const char *path) {
  hostWaitLock();
  windowsStart();
  bool ok = writePng(path, virtualScreen(), true);
  hostWaitUnlock();
  return ok;
}

bool hostWindowPng(HWND window, const char *path) {
  hostWaitLock();
  HostWin *w = windowOf(window);
  bool ok = w && writePng(path, w->frame);
  hostWaitUnlock();
  return ok;
}

// HOST_WINDOW_PNG_DIR/NNNN.png, numbered in the order written, of a window
// seen on the screen.
static void windowPicture(HostWin *w) {
  const char *folder = getenv("HOST_WINDOW_PNG_DIR");
  RECT seen, screen = virtualScreen();
  if (!folder || !*folder || !(w->style & WS_VISIBLE) || !IntersectRect(&seen, &w->frame, &screen)) return;
  char name[32];
  snprintf(name, sizeof name, "/%04d.png", ++hostWindows.pngCount);
  writePng((std::string(folder) + name).c_str(), w->frame);
}

void windowPngOnDestroy(HostWin *w) { windowPicture(w); }

// A thread that stopped holding the lock (a crash) must not keep the
// process from ending: after a second of trying the pictures are left out.
void hostWindowsAtExit() {
  bool locked = false;
  for (int i = 0; i < 1000 && !(locked = hostWaitTryLock()); i++) {
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (!locked) return;
  const char *screen = getenv("HOST_SCREEN_PNG");
  if (screen && *screen) windowsStart();  // the empty desktop, when no window call came
  if (hostWindows.started) {
    if (screen && *screen) writePng(screen, virtualScreen());
    for (HWND window : hostWindows.zorder) {
      HostWin *w = windowOf(window, false);
      if (w) windowPicture(w);
    }
  }
  hostWaitUnlock();
}
