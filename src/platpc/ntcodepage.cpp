// Stand-in for the C-interface layer's converters: the platform code page is
// ISO 8859-1, so each character is one byte.
#include "ntcodepage.h"
#include <cstring>

bool ucs2RawMode;

uint32_t ntUcs2ToAnsi(char *out, const WCHAR *input, uint32_t byteCount, uint32_t capacity) {
  if (ucs2RawMode) {
    uint32_t n = byteCount < capacity ? byteCount : capacity;
    memcpy(out, input, n);
    return n;
  }
  uint32_t n = byteCount / 2;
  if (n > capacity) n = capacity;
  for (uint32_t i = 0; i < n; i++) out[i] = input[i] < 256 ? (char)input[i] : '?';
  return n;
}

uint32_t ntUcs2ToAnsiLength(const WCHAR *input, uint32_t byteCount) { return ucs2RawMode ? byteCount : byteCount / 2; }

uint32_t ntAnsiToUcs2(WCHAR *out, const char *input, uint32_t count, uint32_t capacity) {
  if (ucs2RawMode) {
    uint32_t n = count < 2 * capacity ? count : 2 * capacity;
    memcpy(out, input, n);
    return n;
  }
  uint32_t n = count < capacity ? count : capacity;
  for (uint32_t i = 0; i < n; i++) out[i] = (uint8_t)input[i];
  return 2 * n;
}

uint32_t ntAnsiToUcs2Length(const char *input, uint32_t count) { return ucs2RawMode ? count : 2 * count; }
