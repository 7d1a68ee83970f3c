// The console of a Linux process is the terminal or whatever its standard
// streams are connected to: allocating one succeeds and changes nothing, and
// reopening a stream on "CON" keeps the stream where it is (no file named
// CON is ever made).
#pragma once
#include <cstdio>
#include "hostTypes.h"

enum : DWORD {
  STD_INPUT_HANDLE = (DWORD)-10,
  STD_OUTPUT_HANDLE = (DWORD)-11,
  STD_ERROR_HANDLE = (DWORD)-12,
};

struct COORD {
  SHORT X;
  SHORT Y;
};

BOOL AllocConsole();
BOOL FreeConsole();
// A handle on descriptor 0, 1 or 2; null when that descriptor is closed.
HANDLE GetStdHandle(DWORD which);
// Recorded only: a terminal's size and colours are the user's.
BOOL SetConsoleScreenBufferSize(HANDLE console, COORD size);
BOOL SetConsoleTextAttribute(HANDLE console, WORD attributes);
// "CON" (any case) flushes the stream and answers it unchanged; other names
// reopen the stream on that file (UTF-8 name).
FILE *_wfreopen(LPCWSTR path, LPCWSTR mode, FILE *stream);
