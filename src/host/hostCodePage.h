// Conversions between UTF-16 and the ANSI code page (GetACP: the number in
// HOST_ANSI_CODEPAGE, default 28591 ISO 8859-1; 932, the double-byte
// Japanese code page, converts through iconv).  As the system's converters do, a conversion whose
// output does not fit writes nothing and answers 0 (ERROR_INSUFFICIENT_BUFFER);
// a size of 0 asks for the length needed.  Counts are characters on the
// wide side and bytes on the other; -1 as the input count means up to and
// including the terminator.
#pragma once
#include "hostTypes.h"
#include "hostString.h"

enum : UINT { CP_ACP = 0 };

// TRUE when the byte starts a two-byte character of the ANSI code page.
BOOL IsDBCSLeadByte(BYTE byte);

// Characters outside the code page become the default character ('?', or
// the first byte of defaultChar); usedDefault, when given, tells whether one did.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR *input, int count, char *out, int size,
                        const char *defaultChar, BOOL *usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char *input, int count, WCHAR *out, int size);
