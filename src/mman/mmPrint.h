// Debug printers: routines that describe objects and memory for a person at
// a debugger or reading a crash dump.  None changes memory (but the element
// write).  They write to dbgStream.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"

// The crash-dump file while a dump is written; null: channel 0 of ntDebugStream.
extern FILE *dbgStream;
// The stream the printers write to: dbgStream, else channel 0 of ntDebugStream.
FILE *dbgOutput();
// A header the printers may read (see validHeader) whose whole body lies in
// a space where bodies of its kind lie; fillers are no objects.
bool probablyObj(oop o);
// Class recognition by the slots initDebugPrinters found: the checked name
// of a class, a metaclass (its thisClass slot names a class whose class it
// is), the class a metaclass describes, a class (its class's thisClass is it).
bool dbgClassName(oop klass, const char **name, int *length);
bool dbgIsMetaclass(oop o);
oop dbgThisClass(oop metaclass);
bool dbgIsClass(oop o);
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
