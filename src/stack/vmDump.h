// Crash dumps appended to "stack.txt": the herald, a headline, the
// processes with their frames, and the memory manager's statistics.  One
// dump is written at a time; a fault inside a dump ends it with a line that
// says so.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

// Makes the dump stream for "stack.txt" in the current folder and installs
// the dump step of the engine exit (option -xq).  Called at platform start,
// after which a dump allocates nothing.
void dbgDumpInitialize();
// Whether a dump is being written, by any thread.
bool dbgDumping();

// A dump whose headline is a String object (0 for none) or a text.  brief
// prints one line per frame; allProcesses lists every process, else the
// active one.  On a thread other than the engine thread these take the
// form of dbgDumpOnOtherThread.
void dbgDumpToStackFile(int brief, int allProcesses, oop headline);
void dbgDumpToStackFileMsg(int brief, int allProcesses, const char *text);
// A dump made on a thread other than the engine thread: the herald, the
// headline and a line naming the thread, and the memory statistics; the
// engine thread's frames are not walked while it runs.
void dbgDumpOnOtherThread(const char *text);
// The dump of an unhandled exception, made by the faulting thread.
void dbgDumpUnhandledException(uint32_t code, uint32_t address);

// The dump file's stream: made for the current folder (again once the
// start-up has settled the folder); opens "stack.txt" for appending (null when it
// cannot be opened) and closes it again.
void dbgDumpFileMake();
FILE *dbgDumpFileOpen();
void dbgDumpFileClose();
