// The command line split into the argument vector: at most 64 words,
// grouped by single or double quotes.
#pragma once
#include "hostString.h"

enum { MaxCommandWords = 64 };

// The words of the command line; word 0 is the program path.  Kept for the
// image, which reads them through the command-line primitive.
extern WCHAR *ntArgv[MaxCommandWords + 1];
extern int ntArgc;

// Splits a private copy of GetCommandLineW(); answers the count, or -1
// when the command line holds too many words.
int ntSplitCommandLine();
// Splits text in place (words end where their terminator is overwritten
// with 0) into ntArgv; answers the count or -1.
int ntSplitCommandText(WCHAR *text);
