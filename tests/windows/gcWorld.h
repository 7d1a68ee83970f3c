// Graphics contexts over pixmaps for the drawing tests: bitmaps filled
// with a colour, graphics-context objects, and pixel counts.
#pragma once
#include <utility>
#include <vector>
#include <cstring>
#include "ntcanvas.h"
#include "ntgc.h"
#include "windowWorld.h"
#include "hostGdi.h"
#include "hostRasterTest.h"

struct GcWorld : WindowWorld {
  // The cached contexts are released first, so counts start from none of
  // them and no bitmap is still selected when it is deleted.
  GcWorld() {
    releaseCaches();
    gcClass = heap.makeClass(heap.objectClass, FormatPointers | 16);
  }
  ~GcWorld() {
    releaseCaches();
    for (HBITMAP b : bitmaps) DeleteObject(b);
  }
  // A pixmap (or a one-bit mask) object of a new bitmap, filled with colour.
  static void releaseCaches() {
    ntGcReleaseWindowDC();
    ntGcReleaseMemoryDC();
  }
  oop pixmap(int w, int h, int depth, COLORREF fill, HBITMAP *out = nullptr) {
    HBITMAP b = CreateBitmap(w, h, 1, depth, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT r = {0, 0, w, h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
    bitmaps.push_back(b);
    if (out) *out = b;
    return drawable((uint32_t)(uintptr_t)b, depth == 1 ? DrawableMask : DrawablePixmap, w, h);
  }
  oop drawable(uint32_t handle, uint32_t kind, int w, int h) {
    oop bytes = heap.newBytes(heap.byteArrayClass, 20);
    uint32_t words[5] = {0, handle, 0, 0, kind};
    memcpy(bytesOf(headerOf(bytes)), words, 20);
    oop object = heap.newObject(windowClass, 3);
    slotsOf(headerOf(object))[0] = bytes;
    slotsOf(headerOf(object))[1] = smallIntegerOop(w);
    slotsOf(headerOf(object))[2] = smallIntegerOop(h);
    return object;
  }
  oop gc(oop target, int32_t paint, int32_t lineWord = 1) {
    oop g = heap.newObject(gcClass, 16);
    oop *s = slotsOf(headerOf(g));
    for (int i = 0; i < 16; i++) s[i] = heap.nil;
    s[0] = target;
    s[5] = smallIntegerOop(lineWord);
    s[9] = smallIntegerOop(paint);
    for (int i = 10; i < 14; i++) s[i] = smallIntegerOop(0);
    s[14] = s[15] = smallIntegerOop(1);
    return g;
  }
  void set(oop g, int slot, oop value) { slotsOf(headerOf(g))[slot] = value; }
  oop points(std::initializer_list<std::pair<int, int>> ps) {
    oop array = heap.newObject(heap.arrayClass, (uint32_t)ps.size());
    int i = 0;
    for (auto &p : ps) slotsOf(headerOf(array))[i++] = point(p.first, p.second);
    return array;
  }
  PrimOutcome draw(uint32_t number, oop g, std::initializer_list<oop> args) {
    return callPrimitiveNumber(number, g, args);
  }
  int counts() {
    return hostGdiCount(hostBrushes) * 1000000 + hostGdiCount(hostPens) * 10000 + hostGdiCount(hostBitmaps) * 100 +
           hostGdiCount(hostContexts);
  }
  oop gcClass;
  std::vector<HBITMAP> bitmaps;
};

inline const COLORREF Red = 0x0000FF, White = 0xFFFFFF;

// Sets one pixel of a bitmap.
inline void setBitmapPixel(HBITMAP b, int x, int y, COLORREF colour) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  SetPixel(dc, x, y, colour);
  SelectObject(dc, old);
  DeleteDC(dc);
}

// Whether any pixel of the rectangle differs from colour.
inline int changedIn(HBITMAP b, int left, int top, int right, int bottom, COLORREF colour) {
  int n = 0;
  for (int y = top; y < bottom; y++)
    for (int x = left; x < right; x++) n += hostBitmapPixel(b, x, y) != colour;
  return n;
}
