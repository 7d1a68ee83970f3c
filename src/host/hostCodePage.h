// Conversions between UTF-16 and the ANSI code page (ISO 8859-1 here, the
// answer of GetACP).  As the system's converters do, a conversion whose
// output does not fit writes nothing and answers 0 (ERROR_INSUFFICIENT_BUFFER);
// a size of 0 asks for the length needed.  Counts are characters on the
// wide side and bytes on the other; -1 as the input count means up to and
// including the terminator.
#pragma once
#include "hostTypes.h"
#include "hostString.h"

enum : UINT { CP_ACP = 0 };

// Characters outside the code page become the default character ('?', or
// the first byte of defaultChar); usedDefault, when given, tells whether one did.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR *input, int count, char *out, int size,
                        const char *defaultChar, BOOL *usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, const char *input, int count, WCHAR *out, int size);
