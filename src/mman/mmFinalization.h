// The finalization queue: a weak object in registry slot 36 through which
// the engine reports deaths to the image.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Addresses into the queue's body; [read, write) are the pending entries.
struct FinalizationCursors {
  uint32_t first, read, write, end;
  uint32_t overflow;    // objects that found no room since the last drain
};
extern FinalizationCursors finalizationCursors;
// Registry slot of the Semaphore the image waits on; -1 until primitive 300.
extern int32_t finalizationSemaphoreIndex;

// At image load: creates the queue when slot 36 holds nil (fatal 1030 when
// it cannot) and sets the cursors.
void initFinalizationQueue();
// After the queue moved or grew: the cursors keep their offsets from first;
// with the flag the queue's class word first follows compaction forwarding.
void resetFinalizationCursors(int followForwarding);
inline uint32_t finalizationPending() { return (finalizationCursors.write - finalizationCursors.read) / 4; }

// A weak object that lost a referent.
void enqueueForFinalization(oop o);
// Room for n entries after write; 1 when they fit, else overflow := the shortfall and 0.
int reserveFinalizationSlots(uint32_t n);
// Stores o (room reserved) and makes it a strong object.
void enqueueUnweakened(oop o);
void compactFinalizationQueue();
void growFinalizationQueue(uint32_t n);
void signalFinalizationIfPending();
// After a global collection: compacts and cuts a mostly free tail.
void shrinkFinalizationQueue();

// Primitives 300, 301 and 465-469.
void registerFinalizationPrimitives();
