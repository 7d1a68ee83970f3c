/*
 * Registers a window class on the first call, trying again later if that fails, then creates a
 * popup filling the given rectangle and shows it without activating it.
 */
#include "hostPopup.h"

static LRESULT CALLBACK popupProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND openPopup(RECT f) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW c = {sizeof(WNDCLASSEXW), 0, popupProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"Popup", nullptr};
    registered = RegisterClassExW(&c) != 0;
  }
  HWND w = CreateWindowExW(0, u"Popup", u"", WS_POPUP, f.left, f.top, f.right - f.left, f.bottom - f.top, nullptr,
                           nullptr, nullptr, nullptr);
  ShowWindow(w, SW_SHOWNA);
  return w;
}
