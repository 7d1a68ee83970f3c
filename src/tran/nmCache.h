// The code cache (nMethod zone): one fixed area holding every nMethod, PIC,
// shared stub, the lookup cache and the translator's permanent tables.
//
// Layout, from the bottom: serialising stub (EB 00 C3), lookup cache, the
// block area [bottom, free), the gap, the new-reference list [list, top)
// growing down, and the permanent area [top, zone end) carved downwards.
#pragma once
#include <cstdint>
#include <cstdio>
#include "glueOffsets.h"

// First five words of every block.
struct NMethodHeader {
  uint32_t link;       // next block of the same hash chain, 0 at the end
  uint32_t usedSize;   // block size in bytes, multiple of 4, >= 20; 0 = hole
  uint32_t flags;      // NMethodFlags
  uint32_t vmethod;    // the translated method or block; a hole's size
  uint32_t selector;   // selector translated for, 0 for none; a PIC's selector
};
static_assert(sizeof(NMethodHeader) == NM_CODE, "nMethod header");
static_assert(__builtin_offsetof(NMethodHeader, usedSize) == NM_USEDSIZE, "nMethod header");
static_assert(__builtin_offsetof(NMethodHeader, flags) == NM_FLAGS, "nMethod header");
static_assert(__builtin_offsetof(NMethodHeader, vmethod) == NM_VMETHOD, "nMethod header");
static_assert(__builtin_offsetof(NMethodHeader, selector) == NM_SELECTOR, "nMethod header");

enum NMethodFlags : uint32_t {
  NMFlagUnlinked = 1u << 1,
  NMFlagHasNewRef = 1u << 2,
  NMFlagPic = 1u << 3,
  NMFlagIsHandle = 1u << 4,
  NMFlagIsUnwind = 1u << 5,
  NMFlagHasPrim = 1u << 6,
  NMFlagBlock = 1u << 7,
  NMArgsShift = 8, NMArgsMask = 3u << 8,
  NMTempsShift = 10, NMTempsMask = 3u << 10,
  NMFrameShift = 12, NMFrameMask = 15u << 12,
  NMFrameExtended = 15,          // frame field value: exact counts in the block's last 3 bytes
  NMAgeShift = 16, NMAgeMask = 7u << 16,
  NMAgeLookedUp = 1u << 18,
};

// Header flags for the given counts (clamped, extended when needed); the
// caller writes the three end bytes itself when nmNeedsExtended() says so.
uint32_t nmCountFlags(uint32_t nArgs, uint32_t nTemps, uint32_t frameSize);
inline bool nmNeedsExtended(uint32_t nArgs, uint32_t nTemps, uint32_t frameSize) {
  return nArgs > 3 || nTemps > 3 || frameSize >= 15;
}
// Writes the extended counts into the last three bytes of the block.
void nmSetExtendedCounts(NMethodHeader *block, uint32_t nArgs, uint32_t nTemps, uint32_t frameSize);
uint32_t nmExtNumArgs(const NMethodHeader *block);
uint32_t nmExtNumTemps(const NMethodHeader *block);
uint32_t nmExtFrameSize(const NMethodHeader *block);

// Zone state; written only by the allocator and by reclamation.
struct NMethodZone {
  uint32_t bottom;      // first block
  uint32_t free;        // end of the last block
  uint32_t list;        // lowest word of the new-reference list
  uint32_t top;         // start of the permanent area
  uint32_t holes;       // bytes held by holes
  uint32_t lowestHole;  // where first fit starts; == free when no hole to look at
  uint32_t zoneSize;    // zone end - bottom
  uint32_t request;     // last size asked for, unrounded
  uint32_t lowBound;    // [lowBound, highBound): where nMethods may be
  uint32_t highBound;
  uint32_t zoneLimit;   // start-up top - 1: [bottom, zoneLimit) is the whole zone
  uint32_t end;         // base + size
  int compacting;       // set while reclamation rewrites headers
};
extern NMethodZone nmZone;
extern uint32_t nmZoneBottom;
extern uint32_t nmLookupCache;          // 2048 entries of 8 bytes
const uint32_t NMLookupCacheBytes = 16384;
const uint32_t NMListGap = 24;          // bytes always kept between free and list

// Called after every patch of code that may be running.
extern void (*codePatchHook)();

// Lays out the zone; answers 1, or 0 after an internal error report.
int nmZoneInit(uint32_t base, uint32_t size);
void nmZoneBounds(uint32_t *bottom, uint32_t *top);
// Resets the block area and the list to the empty zone; the permanent area stays.
void nmZoneEmpty();

NMethodHeader *nmAlloc(uint32_t n);
void nmFree(NMethodHeader *block);
void nmShrink(NMethodHeader *block, uint32_t n);
uint8_t *nmAllocPermanent(uint32_t n);
uint8_t *nmScratchSpace(uint32_t n);

int nmListAdd(NMethodHeader *nMethod);
// Keeps fn(entry) for every entry where it answers non-zero, in order, packed at the top.
void nmListFilter(uint32_t (*fn)(uint32_t entry));

int nmIsNMethod(uint32_t address);
// The block whose extent holds address, or 0; *listPosition (when given)
// gets the list word where the search stopped.
NMethodHeader *nmFindContaining(uint32_t address, uint32_t *listPosition);

// A hole's size (the vmethod word) or a used block's size.
inline uint32_t nmBlockSize(const NMethodHeader *b) { return b->usedSize ? b->usedSize : b->vmethod; }

void nmPrint(const NMethodHeader *block, FILE *stream);
void nmZonePrint(FILE *stream);
