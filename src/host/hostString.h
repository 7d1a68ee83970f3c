// Wide text of the platform interface: UTF-16 in char16_t.  File names cross
// to the operating system as UTF-8.
#pragma once
#include <cstddef>
#include <string>

typedef char16_t WCHAR;

// Length of a zero-terminated wide text.
size_t wideLength(const WCHAR *text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string wideToUtf8(const WCHAR *text, size_t length);
std::string wideToUtf8(const WCHAR *text);
// UTF-8 to UTF-16; each malformed piece becomes one U+FFFD, as Unicode
// recommends (its longest valid beginning, else one byte).
std::u16string utf8ToWide(const char *text, size_t length);
std::u16string utf8ToWide(const char *text);
