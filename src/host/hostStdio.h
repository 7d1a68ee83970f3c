// The C runtime's wide file calls over the C streams: file names are
// UTF-16, and a stream read with fgetws gives each byte converted through
// the ANSI code page (hostCodePage.h), in every mode: a CR before a line
// feed is kept.
#pragma once
#include <cstdio>
#include "hostTypes.h"

// Modes as fopen's; null (errno and the last error set) when the file
// cannot be opened.
FILE *_wfopen(const WCHAR *path, const WCHAR *mode);
// Reads characters up to and including a line feed, at most count - 1,
// and a terminator; null at the end of the file before any character.  A
// two-byte character of the code page is one character.
WCHAR *fgetws(WCHAR *buffer, int count, FILE *stream);
