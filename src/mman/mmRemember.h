// The remembered tables (Rt: old and perm objects that may refer to new
// ones; OldRt: perm objects that may refer to old ones) and the store check.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"
#include "mmSpaces.h"

extern oop rtArray;
extern uint32_t rtStart, rtTop, rtWeakEnd, rtSoftLimit, rtEnd;
extern oop oldRt;                 // an object list, 0 when there is none
extern uint32_t oldRtScanCursor;

// Full store check of a reference v stored into o; fatal 1032 when a table cannot grow.
void storeCheckSlow(oop o, oop v, const char *file, int line);
// The common paths inline: nothing to do for a new o, an immediate v or a
// cleared word (0 is no reference).
inline void storeCheckAt(oop o, oop v, const char *file, int line) {
  if (isNewAddress(o) || (v & 1) || v == 0) return;
  storeCheckSlow(o, v, file, line);
}
#define storeCheck(o, v) storeCheckAt((o), (v), __FILE__, __LINE__)
// Stores v into slot i of o with the store check.
inline void storeSlotAt(oop o, uint32_t i, oop v, const char *file, int line) {
  slotsOf(headerOf(o))[i] = v;
  storeCheckAt(o, v, file, line);
}
#define storeSlot(o, i, v) storeSlotAt((o), (i), (v), __FILE__, __LINE__)
[[noreturn]] void storeCheckFailed(const char *file, int line);

int rememberInRT(oop o);
int rememberInOldRt(oop o);

// Sets rtArray (an Array in old or perm space) as the table's storage; entries
// are read up to the first zero word.
void rtInit(oop storage);
void rtSetSoftLimit();
void rtGrow();
void rtShrink();
void rtDropUnmarked();
void rtDropUnmarkedNonPerm();
void rtFollowForwarded();
void rtRebase(int reread);
void rtClearTail();
uint32_t rtIndexOf(oop o);
inline uint32_t rtCount() { return (rtTop - rtStart) / 4; }

int oldRtBuild();
void oldRtRegister();
void oldRtDropUnmarked();
void oldRtFollowForwarded(int moved);
void oldRtCompact();
void oldRtClear();
bool oldRtIncludes(oop o);
// Compaction support: thread perm headers through their old bodies, and
// afterwards drop entries that no longer refer to old space.
void oldRtThreadForCompaction();
void oldRtPrune();
int oldRtPruneTest(oop entry, int *stop);
// Start of incremental marking: resets the scan cursor and marks the list's segments.
void oldRtIncGCStart();
// The paced scan of the OldRt while marking, resuming at oldRtScanCursor;
// entries that no longer refer to old space are dropped.  Answers the
// entries processed (also added to *count).
uint32_t oldRtIncGCScan(int checkInterrupts, uint32_t objectBudget, int32_t byteBudget, int *done, int *stop,
                        uint32_t *count);
uint32_t oldRtIncGCScanObjects(uint32_t objectBudget, int *done, uint32_t *count);
// Image load.  The loader passes its relocation of stored addresses (null
// when nothing moved).  With relocatePerm set, perm objects that the tables
// list have their references relocated here (the perm table pass was
// skipped); the registry Array, rtArray and the list's segments are left to
// the loader.  swap reverses the bytes of each table word first.
struct ImageRelocation {
  uint32_t (*relocate)(uint32_t stored);  // a stored oop's loaded value
  void (*references)(oop object);        // relocates class word, body pointer and pointer slots
};
void oldRtLoad(int swap, int relocatePerm, const ImageRelocation *relocation);
void rtLoad(int swap, int relocatePerm, const ImageRelocation *relocation);
void rtPrintStatistics(FILE *stream);
void oldRtPrintStatistics(FILE *stream);
// Whether a perm object refers to old space (class, body or a slot).
bool permObjectRefersToOld(oop o);
