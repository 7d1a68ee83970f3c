// Cursors: their planes, the standard shapes, the current cursor and the
// pointer's position.
#include <algorithm>
#include <cstdlib>
#include "hostDesktop.h"
#include "hostError.h"
#include "hostWait.h"
#include "hostWindowState.h"

struct HostCursorRecord {
  int width, height;
  POINT hot;
  std::vector<BYTE> andPlane, xorPlane;
  bool shared;
};
static std::vector<HostCursorRecord *> &cursors = *new std::vector<HostCursorRecord *>(1);  // never destroyed
static HCURSOR currentCursor;

static int rowBytes(int width) { return (width + 15) / 16 * 2; }

static HostCursorRecord *cursorOf(HCURSOR cursor) {
  return handleRecord(cursors, cursor, kindCursor, ERROR_INVALID_CURSOR_HANDLE);
}

// Lock held.
static HCURSOR enter(HostCursorRecord *r) {
  HCURSOR cursor = (HCURSOR)(uintptr_t)handleValue(kindCursor, (uint32_t)cursors.size());
  cursors.push_back(r);
  return cursor;
}

HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void *andPlane, const void *xorPlane) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !andPlane || !xorPlane || hotX < 0 || hotY < 0 ||
      hotX >= width || hotY >= height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t size = (size_t)rowBytes(width) * height;
  const BYTE *a = static_cast<const BYTE *>(andPlane), *x = static_cast<const BYTE *>(xorPlane);
  HostCursorRecord *r =
      new HostCursorRecord{width, height, {hotX, hotY}, std::vector<BYTE>(a, a + size), std::vector<BYTE>(x, x + size), false};
  hostWaitLock();
  HCURSOR cursor = enter(r);
  hostWaitUnlock();
  return cursor;
}

// The standard shapes: black strokes on a 32 x 32 transparent field.
struct Stroke {
  int x0, y0, x1, y1;
};
struct StandardShape {
  WORD id;
  POINT hot;
  Stroke strokes[6];
  int count;
};
static const StandardShape standardShapes[] = {
    {IDC_ARROW, {0, 0}, {{0, 0, 0, 20}, {0, 0, 14, 14}, {0, 20, 5, 15}, {5, 15, 14, 14}}, 4},
    {IDC_IBEAM, {15, 15}, {{15, 4, 15, 27}, {12, 4, 18, 4}, {12, 27, 18, 27}}, 3},
    {IDC_WAIT, {15, 15}, {{8, 4, 23, 4}, {8, 27, 23, 27}, {8, 4, 23, 27}, {23, 4, 8, 27}}, 4},
    {IDC_CROSS, {15, 15}, {{15, 4, 15, 27}, {4, 15, 27, 15}}, 2},
    {IDC_UPARROW, {15, 2}, {{15, 2, 15, 27}, {15, 2, 10, 7}, {15, 2, 20, 7}}, 3},
    {IDC_SIZENWSE, {15, 15}, {{4, 4, 27, 27}, {4, 4, 10, 4}, {4, 4, 4, 10}, {27, 27, 21, 27}, {27, 27, 27, 21}}, 5},
    {IDC_SIZENESW, {15, 15}, {{27, 4, 4, 27}, {27, 4, 21, 4}, {27, 4, 27, 10}, {4, 27, 10, 27}, {4, 27, 4, 21}}, 5},
    {IDC_SIZEWE, {15, 15}, {{4, 15, 27, 15}, {4, 15, 9, 10}, {4, 15, 9, 20}, {27, 15, 22, 10}, {27, 15, 22, 20}}, 5},
    {IDC_SIZENS, {15, 15}, {{15, 4, 15, 27}, {15, 4, 10, 9}, {15, 4, 20, 9}, {15, 27, 10, 22}, {15, 27, 20, 22}}, 5},
    {IDC_SIZEALL, {15, 15}, {{15, 4, 15, 27}, {4, 15, 27, 15}, {15, 4, 12, 7}, {15, 4, 18, 7}}, 4},
    {IDC_NO, {15, 15}, {{6, 6, 25, 25}, {6, 6, 25, 6}, {25, 6, 25, 25}, {25, 25, 6, 25}, {6, 25, 6, 6}}, 5},
    {IDC_HAND, {5, 0}, {{5, 0, 5, 20}, {5, 20, 15, 28}, {15, 28, 22, 20}, {22, 20, 22, 10}, {9, 10, 22, 10}}, 5},
    {IDC_APPSTARTING, {0, 0}, {{0, 0, 0, 20}, {0, 0, 14, 14}, {0, 20, 14, 14}, {18, 20, 28, 20}, {18, 30, 28, 30}}, 5},
    {IDC_HELP, {0, 0}, {{0, 0, 0, 20}, {0, 0, 14, 14}, {0, 20, 14, 14}, {20, 4, 26, 4}, {26, 4, 26, 12}, {23, 12, 23, 18}}, 6},
};

static void plotBlack(HostCursorRecord *r, int x, int y) {
  r->andPlane[(size_t)y * rowBytes(r->width) + x / 8] &= (BYTE) ~(0x80 >> (x % 8));
}

static HostCursorRecord *standardCursor(const StandardShape &s) {
  size_t size = (size_t)rowBytes(32) * 32;
  HostCursorRecord *r = new HostCursorRecord{32, 32, s.hot, std::vector<BYTE>(size, 0xFF), std::vector<BYTE>(size, 0), true};
  for (int i = 0; i < s.count; i++) {
    const Stroke &k = s.strokes[i];
    int steps = std::max(std::abs(k.x1 - k.x0), std::abs(k.y1 - k.y0));
    for (int t = 0; t <= steps; t++) {
      int x = steps ? k.x0 + ((k.x1 - k.x0) * t * 2 + steps) / (2 * steps) : k.x0;
      int y = steps ? k.y0 + ((k.y1 - k.y0) * t * 2 + steps) / (2 * steps) : k.y0;
      plotBlack(r, x, y);
    }
  }
  return r;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  static HCURSOR made[sizeof standardShapes / sizeof standardShapes[0]];
  if (!instance && IS_INTRESOURCE(name))
    for (size_t i = 0; i < sizeof standardShapes / sizeof standardShapes[0]; i++)
      if (standardShapes[i].id == (WORD)(uintptr_t)name) {
        hostWaitLock();
        if (!made[i]) made[i] = enter(standardCursor(standardShapes[i]));
        HCURSOR cursor = made[i];
        hostWaitUnlock();
        return cursor;
      }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

BOOL DestroyCursor(HCURSOR cursor) {
  hostWaitLock();
  HostCursorRecord *r = cursorOf(cursor);
  bool destroyed = r && !r->shared;
  if (destroyed) {
    cursors[handleSerial((uint32_t)(uintptr_t)cursor)] = nullptr;
    if (currentCursor == cursor) currentCursor = nullptr;
    delete r;
  }
  hostWaitUnlock();
  return destroyed;
}

HCURSOR SetCursor(HCURSOR cursor) {
  hostWaitLock();
  HCURSOR old = currentCursor;
  currentCursor = cursor;
  hostWaitUnlock();
  return old;
}

HCURSOR GetCursor() {
  hostWaitLock();
  HCURSOR cursor = currentCursor;
  hostWaitUnlock();
  return cursor;
}

BOOL GetCursorPos(POINT *point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  scriptPointerStep();
  hostWaitLock();
  windowsStart();
  *point = hostWindows.pointer;
  hostWaitUnlock();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  hostPointerMove(x, y);
  return TRUE;
}

COLORREF cursorOverPixel(int x, int y, COLORREF under) {
  uint32_t serial = handleSerial((uint32_t)(uintptr_t)currentCursor);
  HostCursorRecord *r = handleKind((uint32_t)(uintptr_t)currentCursor) == kindCursor && serial < cursors.size()
                            ? cursors[serial]
                            : nullptr;
  int cx = x - hostWindows.pointer.x + (r ? r->hot.x : 0), cy = y - hostWindows.pointer.y + (r ? r->hot.y : 0);
  if (!r || cx < 0 || cy < 0 || cx >= r->width || cy >= r->height) return under;
  size_t at = (size_t)cy * rowBytes(r->width) + cx / 8;
  int bit = 0x80 >> (cx % 8);
  bool keep = r->andPlane[at] & bit, flip = r->xorPlane[at] & bit;
  return keep ? (flip ? ~under & 0xFFFFFF : under) : (flip ? 0xFFFFFF : 0);
}

bool hostCursorPlanes(HCURSOR cursor, int *width, int *height, POINT *hot, std::vector<BYTE> *andPlane,
                      std::vector<BYTE> *xorPlane) {
  hostWaitLock();
  HostCursorRecord *r = cursorOf(cursor);
  if (r) {
    *width = r->width;
    *height = r->height;
    *hot = r->hot;
    *andPlane = r->andPlane;
    *xorPlane = r->xorPlane;
  }
  hostWaitUnlock();
  return r != nullptr;
}
