// Regions for old and fixed segments: the platform's aligned-region
// allocator and its release, as the segment code calls them.
#pragma once
#include <cstdint>

enum : uint32_t { RegionRead = 1, RegionWrite = 2, RegionExecute = 4 };

// A region of at least size bytes; with wantsPlacement it lies at or above
// minimum.  *outVirtual tells whether it was placed with its own reservation,
// *outSize its actual size (either may be null).  0 on failure.
uint32_t allocateAlignedRegion(uint32_t size, int wantsPlacement, uint32_t minimum, uint32_t alignment,
                               uint32_t access, int *outVirtual, uint32_t *outSize);
// 1, or 0 when the release failed.
int freeRegion(uint32_t address, uint32_t size, int placedVirtually);

// Tests: the next n requests are refused.
extern uint32_t regionRefuseNext;
