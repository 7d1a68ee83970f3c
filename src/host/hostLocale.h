// The user locale, from the environment (LC_ALL, then LC_MESSAGES, then
// LANG, in the form language_COUNTRY[.codeset]); without one it is en_US.
// The ANSI code page is ISO 8859-1, whose bytes are the first 256 code
// points, or 932 when HOST_ANSI_CODEPAGE says so.
#pragma once
#include "hostTypes.h"

typedef DWORD LCID;
typedef DWORD LCTYPE;

enum : LCID { LOCALE_USER_DEFAULT = 0x400 };
enum : LCTYPE { LOCALE_SISO639LANGNAME = 0x59, LOCALE_SISO3166CTRYNAME = 0x5A };
enum : UINT { CP_ISO_8859_1 = 28591 };

// Copies the value and a terminator; answers the characters written with
// the terminator, or the size needed when size is 0; 0 on failure
// (ERROR_INVALID_FLAGS for another type, ERROR_INSUFFICIENT_BUFFER).
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size);
UINT GetACP();
