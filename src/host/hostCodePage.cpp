#include "hostCodePage.h"
#include <iconv.h>
#include <cstring>
#include <string>
#include "hostError.h"
#include "hostLocale.h"

static UINT resolved(UINT codePage) { return codePage == CP_ACP ? GetACP() : codePage; }
static bool knownCodePage(UINT codePage) { return resolved(codePage) == CP_ISO_8859_1 || resolved(codePage) == 932; }

// Code page 932 through iconv: the whole input at once, so that a size of
// 0 can answer the length needed.  Answers -1 when iconv refuses.
static int convert932(const char *from, const char *to, const char *input, size_t bytes, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return -1;
  out->assign(bytes * 4 + 8, 0);
  char *in = (char *)input, *o = &(*out)[0];
  size_t inLeft = bytes, outLeft = out->size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == (size_t)-1) return -1;
  out->resize(out->size() - outLeft);
  return (int)out->size();
}

BOOL IsDBCSLeadByte(BYTE byte) { return GetACP() == 932 && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)); }

// Characters with no CP932 form become the default character one by one.
static int wideTo932(const WCHAR *input, int n, char *out, int size, const char *defaultChar, BOOL *usedDefault) {
  std::string all;
  for (int i = 0; i < n; i++) {
    std::string one;
    int units = (input[i] >= 0xD800 && input[i] < 0xDC00 && i + 1 < n) ? 2 : 1;
    if (convert932("UTF-16LE", "CP932", (const char *)&input[i], units * 2, &one) < 0) {
      one = defaultChar ? std::string(1, defaultChar[0]) : std::string("?");
      if (usedDefault) *usedDefault = TRUE;
    }
    all += one;
    i += units - 1;
  }
  if (size == 0) return (int)all.size();
  if ((int)all.size() > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, all.data(), all.size());
  return (int)all.size();
}

static int wideFrom932(const char *input, int n, WCHAR *out, int size) {
  std::string wide;
  if (convert932("CP932", "UTF-16LE", input, (size_t)n, &wide) < 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  int units = (int)wide.size() / 2;
  if (size == 0) return units;
  if (units > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, wide.data(), wide.size());
  return units;
}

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
  if (resolved(codePage) == 932) return wideTo932(input, n, out, size, defaultChar, usedDefault);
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
  if (resolved(codePage) == 932) return wideFrom932(input, n, out, size);
  if (size == 0) return n;
  if (n > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < n; i++) out[i] = (uint8_t)input[i];
  return n;
}
