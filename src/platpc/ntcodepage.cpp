// Code-page conversions over the host's converters, all or nothing: a
// conversion that does not fit writes nothing and answers 0.  In raw mode
// bytes are copied unchanged.
#include "ntcodepage.h"
#include <cstring>
#include "hostCodePage.h"

// Shared by the four conversions below, so setting it changes their results and their length
// answers together.
bool ucs2RawMode;

uint32_t ntUcs2ToAnsi(char *out, const WCHAR *input, uint32_t byteCount, uint32_t capacity) {
  if (ucs2RawMode) {
    if (byteCount > capacity) return 0;
    memcpy(out, input, byteCount);
    return byteCount;
  }
  // Half the byte count is the number of UTF-16 units, so an odd last byte is dropped. The test
  // keeps an input of no units from the converter, which treats a length of 0 as an error.
  if (byteCount / 2 == 0) return 0;
  int n = WideCharToMultiByte(CP_ACP, 0, input, (int)(byteCount / 2), out, (int)capacity, nullptr, nullptr);
  return n > 0 ? (uint32_t)n : 0;
}

uint32_t ntUcs2ToAnsiLength(const WCHAR *input, uint32_t byteCount) {
  if (ucs2RawMode) return byteCount;
  if (byteCount / 2 == 0) return 0;
  int n = WideCharToMultiByte(CP_ACP, 0, input, (int)(byteCount / 2), nullptr, 0, nullptr, nullptr);
  return n > 0 ? (uint32_t)n : 0;
}

uint32_t ntAnsiToUcs2(WCHAR *out, const char *input, uint32_t count, uint32_t capacity) {
  if (ucs2RawMode) {
    // The capacity counts two-byte characters here, unlike in ntUcs2ToAnsi; 2ull widens the
    // product, so a capacity of 0x80000000 does not wrap to 0.
    if (count > 2ull * capacity) return 0;
    memcpy(out, input, count);
    return count;
  }
  if (count == 0) return 0;
  int n = MultiByteToWideChar(CP_ACP, 0, input, (int)count, out, (int)capacity);
  // The converter counts characters and the caller gets bytes: 3 characters answer 6.
  return n > 0 ? 2 * (uint32_t)n : 0;
}

uint32_t ntAnsiToUcs2Length(const char *input, uint32_t count) {
  if (ucs2RawMode) return count;
  if (count == 0) return 0;
  int n = MultiByteToWideChar(CP_ACP, 0, input, (int)count, nullptr, 0);
  return n > 0 ? 2 * (uint32_t)n : 0;
}
