// Writing the whole object memory to a new image file while the image runs
// (primitive 405), and the herald text of the image header (303, 304).
#pragma once
#include <cstdint>
#include "hostTypes.h"
#include "mmObject.h"

// Writes the header and every space for a snapshot of the given kind (the
// next start's load policy); adds the bytes written to *bytes.  Answers 0,
// or the first write error.
uint32_t mmWriteImage(HANDLE stream, uint8_t kind, uint64_t *bytes);
// Maps the native pc of every heap context to its bytecode pc; 1, or 0
// when one cannot be mapped.
int mmSnapshotMapContextPCs();
// Around a flush of every frame: polling off and the running context saved
// in the active process; then the saved context (where the collector put it)
// running again, polling on.
void mmSuspendActivation();
void mmRestoreActivation();
// The engine variable heraldString and primitives 303, 304 and 405.
void mmSnapshotRegisterPrimitives();
// The translator's mapping of a native offset to a bytecode pc.
extern int32_t (*snapshotNativeToBytecodePC)(oop method, int32_t offset);
