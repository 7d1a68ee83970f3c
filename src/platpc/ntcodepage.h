// Conversions between UTF-16 and the platform's 8-bit code page.  The code
// page here is ISO 8859-1: byte i is code point i.  In raw mode bytes are
// copied unchanged.
#pragma once
#include <cstdint>
#include "hostString.h"

extern bool ucs2RawMode;

// UTF-16 input of byteCount bytes into at most capacity bytes; answers the
// bytes written (0 when the output does not fit).  A character outside the
// code page becomes '?'.
uint32_t ntUcs2ToAnsi(char *out, const WCHAR *input, uint32_t byteCount, uint32_t capacity);
uint32_t ntUcs2ToAnsiLength(const WCHAR *input, uint32_t byteCount);
// 8-bit input of count bytes into at most capacity characters; answers the
// bytes written (0 when the output does not fit).
uint32_t ntAnsiToUcs2(WCHAR *out, const char *input, uint32_t count, uint32_t capacity);
uint32_t ntAnsiToUcs2Length(const char *input, uint32_t count);
