// Stand-ins for routines of the run-time, the translator, the code cache
// and the primitive utilities that the snapshot calls.  Each keeps its final
// name and signature; its owner replaces it (see mmStandInsSnap.cpp).
#pragma once
#include <cstdint>
#include "hostString.h"
#include "mmObject.h"

struct RegisteredVariable;

// Resuming contexts: the context of the top frame (married first), and
// making a context the running activation again.
oop activeContext();
void resumeContext(oop context);
// Translator: the bytecode pc of a native offset in a method's nMethod;
// 0 when it cannot be mapped.
int32_t tNativeToBytecodePC(oop method, int32_t offset);
// The entry offset at which a context cannot be resumed.
extern uint32_t cannotResumeEntry;
// Code-cache reclamation.
void nmFlushForSpace();
void nmFlushZone();
// Primitive utilities: a string's characters as UTF-16, at most n and a
// terminator; null when the object is no string or too long.
WCHAR *copyWideStringToCBuffer(oop object, WCHAR *buffer, uint32_t n);
// Engine variables: the setter of text variables.
oop textSetter(oop value, RegisteredVariable *record);
