// Text drawing.  Stand-in until fonts exist: nothing has an extent.
#include "hostText.h"

int DrawTextW(HDC, LPCWSTR, int, LPRECT rect, UINT format) {
  if (rect && (format & DT_CALCRECT)) {
    rect->right = rect->left;
    rect->bottom = rect->top;
  }
  return 0;
}
