// Platform start: the road from the process entry to the engine start.
#pragma once
#include <cstdint>
#include "hostTypes.h"

enum { StartPathLength = 260 };

extern HINSTANCE ntInstance;
extern HANDLE ntProcess;
extern uint8_t osMajorVersion, osMinorVersion;
extern int16_t osPlatformId;
extern WCHAR modulePath[StartPathLength];
extern WCHAR applicationName[StartPathLength];
// The embedded image resource (type 332, id 332), or null.
extern HRSRC imageResource;

struct EXCEPTION_POINTERS;
// The filter of platform start, for exceptions no guard takes on any
// thread: logs the exception record to the event log, appends a crash dump
// to "stack.txt" and lets the search for a handler go on, so the process
// ends by the default handling (at once when a dump is being written).
LONG ntExceptionFilter(EXCEPTION_POINTERS *pointers);

// The program entry: splits the command line (2 when it holds too many
// words), then runs ntStart.
int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
// The console entry: reports go to standard output.
int ntStartConsole(int argc, WCHAR **argv);
// Platform start; answers 3 when the window classes cannot be registered,
// otherwise never returns.
int ntStart(WCHAR **argv, int argc);
// Fills modulePath, applicationName and the process handle.
void ntSetApplicationName();
// Gathers the options, settles the image name and starts the engine.
[[noreturn]] void ntMain(WCHAR **argv, int argc);
// Changes to the image's folder when the program was started from the Desktop.
void ntEnterImageDirectory(const WCHAR *imagePath);
// The file-name stem of a path: after the last "\" or "/", before the last ".".
void ntFileNameStem(const WCHAR *path, WCHAR *stem, size_t size);
// Gathers the options of string resources 1, 2, 3 ... (each without its
// first character) and, without an image resource, of the command line.
void ntGatherOptions(WCHAR **argv, int argc);
