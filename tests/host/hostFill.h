// Fills part of a window's client area with a solid colour, through its
// context, as the window tests draw.
#pragma once
#include "hostGdi.h"

inline void fill(HWND w, RECT r, COLORREF colour) {
  HDC dc = GetDC(w);
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(w, dc);
}
