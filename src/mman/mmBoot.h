// The memory boot: sizes the spaces, lays them out in one block, reads the
// image into them and starts it.  The boot runs in phases that tests call
// one by one; the translator and the registrations are hooks that the
// execution layers fill.
#pragma once
#include <cstdint>

// Space sizes in words.
// Space sizes in words, in 64 bits: sizes from the header may not fit.
struct SpaceSizes {
  uint64_t eden, survivor, large, stack, codeCache, fixed;
  uint64_t perm;         // the perm area (0 without perm objects)
  uint64_t firstOld;     // the first old segment, descriptor included
  uint64_t blockBytes;   // the whole boot block
};

// Addresses of the spaces in the boot block, in increasing order.
struct SpaceLayout {
  uint32_t block, blockBytes;
  uint32_t codeCache;          // the compiled-code cache
  uint32_t stackZone;
  uint32_t survivorA, survivorAEnd;
  uint32_t survivorB, survivorBEnd;
  uint32_t eden, edenEnd;      // newSpaceLimit is edenEnd
  uint32_t permDescriptor;     // nine words for perm while joined to old space
  uint32_t perm, permEnd;
  uint32_t large, largeEnd;
  uint32_t fixedDescriptor;    // nine words, then the fixed area
  uint32_t fixed, fixedEnd;
  uint32_t old, oldEnd;        // the first old segment, its descriptor first
  uint32_t past, pastEnd;      // the survivor space holding the saved new objects
  uint32_t future, futureEnd;
  uint32_t stored, storedEnd;  // where the image's old segments were read (moved by promote)
};

extern SpaceSizes spaceSizes;
extern SpaceLayout spaceLayout;

// Hooks of the boot: the stack zone on its memory and the translator on the
// code cache, which the translator fills when it is linked in (tests may
// replace them); each answers 1 or 0.  The
// registrations that follow the load are the start-up's lists.
extern int (*bootStackZoneHook)(uint32_t zone, uint32_t bytes);
extern int (*bootTranslatorHook)(uint32_t codeCache, uint32_t bytes);
// Sets the translator's inline level once the registrations are done.
extern void (*bootInlineLevelHook)();

// The sizes from the options, the header factors and the minimums.
void mmComputeSpaceSizes(SpaceSizes *sizes);
// Addresses of every space in a block at base.
void mmLayoutSpaces(const SpaceSizes *sizes, uint32_t base, SpaceLayout *layout);
// Sizes, block, layout and every segment read; 1, or 0 after a report.
int mmInitSpaces();
// The steps between reading and running: the translator, the load
// (mmLoadImage), the memory manager's registrations, then the primitive
// modules and the extensions.
void mmBootAfterRead();
// The memory boot; never returns.
[[noreturn]] void mmBootMemory();

// Registers the memory manager's primitive sets, primitives 307 and 407
// and its engine variables.
void mmRegisterPrimitives();
// Whether perm space was loaded where it was stored (primitive 407).
extern bool permLoadedInPlace;
