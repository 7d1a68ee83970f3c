// The finalization queue: a weak object in registry slot 36 through which
// the engine reports deaths to the image.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Addresses into the queue's body; [read, write) are the pending entries.
struct FinalizationCursors {
  uint32_t first, read, write, end;
  uint32_t overflow;
};
extern FinalizationCursors finalizationCursors;

// At image load: creates the queue when slot 36 holds nil (fatal 1030 when
// it cannot) and sets the cursors.
void initFinalizationQueue();
