// Fonts and text: stand-ins that compile until the font files arrive.
#include "hostText.h"
#include "hostError.h"

static BOOL refuse() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

HFONT CreateFontIndirectW(const LOGFONTW *) { return refuse(), nullptr; }
BOOL GetTextMetricsW(HDC, TEXTMETRICW *) { return refuse(); }
int EnumFontFamiliesExW(HDC, LOGFONTW *, FONTENUMPROCW, LPARAM, DWORD) { return refuse(); }
BOOL GetTextExtentPoint32W(HDC, LPCWSTR, int, SIZE *) { return refuse(); }
BOOL GetTextExtentPoint32A(HDC, LPCSTR, int, SIZE *) { return refuse(); }
BOOL GetCharWidth32W(HDC, UINT, UINT, INT *) { return refuse(); }
BOOL TextOutW(HDC, int, int, LPCWSTR, int) { return refuse(); }
BOOL TextOutA(HDC, int, int, LPCSTR, int) { return refuse(); }
BOOL ExtTextOutW(HDC, int, int, UINT, const RECT *, LPCWSTR, UINT, const INT *) { return refuse(); }
LONG TabbedTextOutW(HDC, int, int, LPCWSTR, int, int, const INT *, int) { return refuse(); }
int GetTextFaceW(HDC, int, LPWSTR) { return refuse(); }

int DrawTextW(HDC, LPCWSTR, int, LPRECT rect, UINT format) {
  if (rect && (format & DT_CALCRECT)) {
    rect->right = rect->left;
    rect->bottom = rect->top;
  }
  return 0;
}
