#include "hostCodePage.h"
#include <cstring>
#include "hostError.h"
#include "hostLocale.h"

static bool knownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_ISO_8859_1; }

static int inputLength(const WCHAR *input, int count) { return count < 0 ? (int)wideLength(input) + 1 : count; }

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR *input, int count, char *out, int size,
                        const char *defaultChar, BOOL *usedDefault) {
  (void)flags;
  if (!knownCodePage(codePage) || !input || size < 0 || (size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = inputLength(input, count);
  if (usedDefault) *usedDefault = FALSE;
  if (size == 0) return n;
  if (n > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  char replacement = defaultChar ? defaultChar[0] : '?';
  for (int i = 0; i < n; i++) {
    bool mapped = input[i] < 256;
    if (!mapped && usedDefault) *usedDefault = TRUE;
    out[i] = mapped ? (char)input[i] : replacement;
  }
  return n;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char *input, int count, WCHAR *out, int size) {
  (void)flags;
  if (!knownCodePage(codePage) || !input || size < 0 || (size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = count < 0 ? (int)strlen(input) + 1 : count;
  if (size == 0) return n;
  if (n > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < n; i++) out[i] = (uint8_t)input[i];
  return n;
}
