/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, putting U+FFFD in place of
 * malformed input rather than failing. The versions with a length carry zero characters through as
 * text. Those without one measure up to the first zero and forward, so they need a terminated,
 * non-null pointer.
 */
#include "hostString.h"
#include <cstring>

size_t wideLength(const WCHAR *text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

static void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

std::string wideToUtf8(const WCHAR *text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; i++) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half of a pair gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      // The extra step of i consumes the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string wideToUtf8(const WCHAR *text) { return wideToUtf8(text, wideLength(text)); }

// Sequence length of a lead byte and the range of its second byte; 0 for a
// byte that cannot start a sequence.
static int sequenceLength(unsigned char b, unsigned char *low, unsigned char *high) {
  *low = 0x80, *high = 0xBF;
  if (b < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms of
  // ASCII.
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) {
    // The narrowed second byte keeps out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (b == 0xE0) *low = 0xA0;
    if (b == 0xED) *high = 0x9F;
    return 3;
  }
  if (b < 0xF5) {
    if (b == 0xF0) *low = 0x90;
    if (b == 0xF4) *high = 0x8F;
    return 4;
  }
  return 0;
}

// A malformed sequence is replaced by one U+FFFD for its longest valid
// beginning (at least one byte).
std::u16string utf8ToWide(const char *text, size_t length) {
  std::u16string out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char low, high;
    int n = sequenceLength(s[i], &low, &high);
    if (n == 0) {
      out += u'\uFFFD';
      i++;
      continue;
    }
    char32_t c = n == 1 ? s[i] : s[i] & (0x7F >> n);
    int k = 1;
    for (; k < n && i + k < length; k++) {
      unsigned char b = s[i + k];
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
      c = (c << 6) | (b & 0x3F);
    }
    // k counts accepted bytes only, so the byte that ended a sequence early is looked at again as
    // a possible start: E2 82 41 gives one U+FFFD and then 'A'.
    i += k;
    if (k < n) {
      out += u'\uFFFD';
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += (char16_t)(0xD800 + (c >> 10));
      out += (char16_t)(0xDC00 + (c & 0x3FF));
    } else {
      out += (char16_t)c;
    }
  }
  return out;
}

std::u16string utf8ToWide(const char *text) { return utf8ToWide(text, strlen(text)); }
