// Stand-ins for routines of the translator and the code cache that the
// snapshot calls (the frames' activeContext and resumeContext are in
// mmStandInsGc2.h).  Each keeps its final
// name and signature; its owner replaces it (see mmStandInsSnap.cpp).
#pragma once
#include <cstdint>
#include "mmObject.h"

// Translator: the bytecode pc of a native offset in a method's nMethod;
// 0 when it cannot be mapped.
int32_t tNativeToBytecodePC(oop method, int32_t offset);
// The entry offset at which a context cannot be resumed.
extern uint32_t cannotResumeEntry;
// Code-cache reclamation.
void nmFlushForSpace();
void nmFlushZone();
