// The engine's output channels: message boxes or console text for reports,
// the console itself, and the streams of the debug printers.
#pragma once
#include <cstdio>

// Set by the console entry: reports go to standard output, not message boxes.
extern bool consoleMode;
// The console has been opened (or need not be, in console mode).
extern bool consoleOpen;

// kind 0: the primary channel (message box, or standard output in console
// mode); kind 1: the secondary channel (standard output in a windowed
// program, nothing in console mode).  newline adds " \n" to printed text.
void ntShowMessage(int kind, int newline, const char *text);
// Opens the console once.
void ntOpenConsole();
// 0 standard error, 1 standard output, 2 and more the debug log
// "debuglog.txt" (opened for appending on first use; null when it cannot be).
FILE *ntDebugStream(int channel);
// Flushes and closes the debug log.
void ntCloseDebugLog();
