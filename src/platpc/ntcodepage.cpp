// Stand-in for the C-interface layer's converters: the platform code page is
// ISO 8859-1, so each character is one byte.  As the system converters do,
// a conversion that does not fit its output writes nothing and answers 0.
#include "ntcodepage.h"
#include <cstring>

bool ucs2RawMode;

uint32_t ntUcs2ToAnsi(char *out, const WCHAR *input, uint32_t byteCount, uint32_t capacity) {
  if (ucs2RawMode) {
    if (byteCount > capacity) return 0;
    memcpy(out, input, byteCount);
    return byteCount;
  }
  uint32_t n = byteCount / 2;
  if (n > capacity) return 0;
  for (uint32_t i = 0; i < n; i++) out[i] = input[i] < 256 ? (char)input[i] : '?';
  return n;
}

uint32_t ntUcs2ToAnsiLength(const WCHAR *input, uint32_t byteCount) { return ucs2RawMode ? byteCount : byteCount / 2; }

uint32_t ntAnsiToUcs2(WCHAR *out, const char *input, uint32_t count, uint32_t capacity) {
  if (ucs2RawMode) {
    if (count > 2ull * capacity) return 0;
    memcpy(out, input, count);
    return count;
  }
  if (count > capacity) return 0;
  for (uint32_t i = 0; i < count; i++) out[i] = (uint8_t)input[i];
  return 2 * count;
}

uint32_t ntAnsiToUcs2Length(const char *input, uint32_t count) { return ucs2RawMode ? count : 2 * count; }
