// Debug printers: routines that describe objects and memory for a person at
// a debugger or reading a crash dump.  None changes memory (but the element
// write).  They write to dbgStream.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

// The crash-dump file while a dump is written; null: channel 0 of ntDebugStream.
extern FILE *dbgStream;
// The name slot of a class and the metaclass shape, found by initDebugPrinters; -1 before.
extern int32_t classNameX, metaclassSlots, thisClassX;

enum { DebugPrinterCount = 29 };
// Finds the slot indices the class-name printers need and answers the
// table of the debug routines, in their fixed order.
const void *const *initDebugPrinters();

uint32_t printHeader(oop o);
void printBody(oop o);
// One line describing o, ending in suffix; stream 0 is channel 0.
void printOop(oop o, const char *suffix, FILE *stream);
void checkOop(uint32_t address);
// Every object that is an instance of target ("*") or refers to it (" ").
void printInstancesAndReferences(oop target);
bool classIsNamed(const char *name, oop klass);
bool instanceOfNamedClass(const char *name, oop object);
bool looksLikeClass(uint32_t address);
void printWhereIn(oop value, oop object);
