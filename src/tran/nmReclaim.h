// Code cache reclamation: the age rule, the passes that free the least
// recently used blocks over the hash tables, compaction of the survivors,
// and the hooks of the collectors and of become.
//
// No block is freed without its unlinks: the sites linked to it, the PICs
// leading to it and the lookup-cache entries holding it are unlinked,
// purged or emptied before anything can run through them again.  A block
// with a frame on the stack is never freed by a reclamation; compaction
// moves such frames with their code.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "nmCache.h"

// How often the cache was flushed for space (memory statistics).
extern uint64_t nmFlushCount;

// Where the round-robin of the freeing passes goes on: a bucket counter
// that only grows (each table masks it) and the table to look at next.
struct NMReclaimCursor {
  uint32_t bucket;
  uint32_t table;   // 5 (PICs), 4 (methods), then the block tables 3 to 0
};
extern NMReclaimCursor nmReclaimCursor;

// 1 when a block of the pending request size fits after a reclamation.
int nmMakeRoom();
// nmMakeRoom, twice when the first does not make room; counted.
int nmFlushForSpace();
// The same for a request of the whole zone: frees all the age rule allows; answers 0.
int nmFlushZone();
// Frees at least n bytes where the age rule allows, ages every block and compacts.
void nmReclaim(uint32_t n);

// After each scavenge: forwards the new-space references of the code and
// frees the code whose new objects died.
void nmAfterScavenge();
// After the incremental mark: condemns (age 0) the blocks whose method or
// selector is unmarked; answers whether any was.
bool nmSweepUnmarkedMethods();
// Condemns the blocks that refer to object (become); answers whether any was.
bool nmInvalidateReferencing(oop object);
// Frees the condemned blocks (age 0) and the PICs that lead to them, after
// unlinking the sites linked to them; any says that some were condemned.
void nmFlushNewRefs(bool any);
// Frees every PIC and unlinks every send site.
void nmFlushAll();
// Discards all translated code.  Frames should no longer run any: a
// block that a frame still runs is kept (and moved to the bottom).
void codeCacheEmpty();

// Frees the PICs whose first target (all: any target) is dead and unchains
// PICs already freed; with all, a doesNotUnderstand: nMethod that died is
// forgotten by the PICs that named it.
void picPurge(int all);

// The first code word of an nMethod, which compaction borrows: the start of
// the call of its frame form's abort stub.
uint32_t nmFirstCodeWord(const NMethodHeader *nMethod);
