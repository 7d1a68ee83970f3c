// Stack printers: one-line descriptions of words, the frames of the stack
// pages (brief, verbose, slot by slot), the pages and the zone, the chains
// of frames and contexts, and the listings of the active process or of
// every process.  They write to dbgOutput() (the dump file while a dump is
// written), change no object and check every pointer they follow: an
// inconsistency is printed and ends that part of the listing.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

// Describes any word on one line without a line end.
void dbgPrintOop(oop o);
void dbgDescribe(FILE *stream, oop o);
void dbgPrintSelector(FILE *stream, oop selector);
void dbgPrintClass(FILE *stream, oop klass);
// A name for the class of any word, in a static buffer for class names;
// the first character has its high bit set when the word is itself a class.
const char *dbgClassNameOf(oop o);

// Checks the printers share.  A page of the zone; a real frame (its words
// fp - 12 to fp + 4 lie in its page below the page base); the page base of
// a frame pointer's page; the frame's nMethod when it lies in the code
// cache's block area (else 0); the caller of a real frame (its page base
// for the bottom frame), or 0 when the saved fp does not lie above it in
// its page.
struct NMethodHeader;
bool dbgIsStackPage(uint32_t address);
bool dbgIsFramePointer(uint32_t fp);
bool dbgIsPageBase(uint32_t fp);
NMethodHeader *dbgFrameNMethod(uint32_t fp);
uint32_t dbgFrameCaller(uint32_t fp);

// Frames.  A frame pointer is a real frame or the page base (word 1023),
// which stands for the context the page's bottom frame returns to.
void dbgPrintFrameBrief(FILE *stream, uint32_t fp);
void dbgPrintFrameVerbose(FILE *stream, uint32_t fp);
// Slot by slot, labelled, from the pushed words down to sp.
void dbgPrintFrame(uint32_t fp, uint32_t sp);

// A page's header words; the free and allocated chains; the short form.
void dbgPrintStackPage(FILE *stream, uint32_t page);
void dbgPrintStackZone(FILE *stream);
void dbgPrintStackZoneShort(FILE *stream);

// Whether a context is married to a live frame, by the printers' own test.
bool dbgHybridIsValid(oop context);
// The chain from a frame or from a context: frames, the pages' bases and
// heap contexts, up to nil, a dead hybrid or the first repeated context.
void dbgPrintChainFromFrame(FILE *stream, uint32_t fp, int brief);
void dbgPrintChainFromContext(FILE *stream, oop context, int brief);
// The active process: the current stack, or the scheduler's active
// process and its suspended context when there is no current stack.
void dbgPrintActiveProcess(FILE *stream, int brief);
// Every instance of the Process class, found through a waiting process of
// the engine's semaphores or by its name.
void dbgPrintAllProcesses(FILE *stream, int brief);
