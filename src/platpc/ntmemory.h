// Memory regions: the boot block, old- and fixed-space segments, executable
// memory, guarded copies of C memory and the page size.
#pragma once
#include <cstdint>

// Access flags of a request.
enum : uint32_t { MemAccessRead = 1, MemAccessWrite = 2, MemAccessExecute = 4 };

// A region of size bytes aligned to alignment.  With wantsPlacement it is
// placed at or above minimum with its own reservation (*placedVirtually set);
// otherwise it is committed from the one reserved region.  0 on failure.
uint32_t allocateAlignedRegion(uint32_t size, bool wantsPlacement, uint32_t minimum, uint32_t alignment,
                               uint32_t access, bool *placedVirtually, uint32_t *regionSize);
// Answers 1, or 0 when the release failed.  A region of the reserved region
// stays committed: that region only grows.
int freeRegion(uint32_t address, uint32_t size, bool placedVirtually);
// A committed block at or above minimum (size rounded up to pages in *outSize), or 0.
uint32_t ntMemReserveAbove(uint32_t size, uint32_t minimum, uint32_t alignment, uint32_t access, uint32_t *outSize);
// size bytes committed from the reserved region, or 0.
uint32_t ntMemAllocInRegion(uint32_t size, uint32_t access);
// Decommits size bytes and releases the reservation at address; 1, or 0.
int ntMemRelease(uint32_t size, uint32_t address);
// A fresh read/write block of *size rounded up to pages, at *address when
// that is not 0; answers 1, or 0 on failure.
int ntMemCommit(uint32_t *address, uint32_t *size);
// Adds execute permission to a range.
void ntMemMakeExecutable(uint32_t address, uint32_t size);
// Copies count bytes from or into C memory that may be invalid: answers
// count, or -1 when the copy faulted (the destination may be partly written).
int32_t ntMemCopyGuarded(void *destination, const void *source, uint32_t ignored, int32_t count);
int32_t ntMemCopyGuardedOut(void *destination, const void *source, uint32_t ignored, int32_t count);
uint32_t ntMemPageSize();
// The negated page size.
uint32_t ntMemPageMask();
// The page protection of access flags.
uint32_t ntMemProtection(uint32_t access);
// Whether code patched while it may run must be serialised before it runs
// again (it must on this processor).
int ntAnswerTrue();
