// Old-space compaction.  Bodies are threaded before they move: a header's
// body pointer is swapped with its body's first word, so the data walk
// finds each body's header and updates it as the body lands.
#pragma once
#include <cstdint>

extern uint64_t compactionCount;

// The full compactor, run right after a global mark: frees unmarked old
// objects, packs the object tables (moving headers, leaving forwarding
// marks), slides bodies down and empties later segments into earlier ones.
// includePerm: perm space is joined to old space.
void compactOldSpace(int includePerm);
// The light compactor: slides bodies within each segment; no header moves.
void compactOldSpaceOnly();

// Steps of the light compactor.
void tagFreeChunks(int includePerm);
void threadOTEsThroughBodies();
void globalCompact();
