// Memory regions over the virtual-memory calls.
#include "ntmemory.h"
#include "exError.h"
#include "hostMemory.h"
#include "hostSignal.h"
#include "hostSystem.h"
#include <cstring>

// Both stay 0 until ntMemPageSize first runs. Code that reads pageSize directly relies on an
// earlier call, which is why several functions begin with one.
static uint32_t pageSize, pageMask;
// The reserved region: committed in order from its cursor, never given back.
static uint32_t regionCursor, regionEnd;
// Requests that want placement get their own reservation.
static bool largeAlignment = true;

// The reserved region starts at or above this address, so that the boot
// block lies at a reproducible place with room above it.
static const uint64_t RegionFloor = 0x10000000;
static const uint32_t RegionUnit = 0x100000;
// Shrinking in reserveRegion gives up once the size is down to this or below.
static const uint32_t RegionMinimum = 8 * RegionUnit;
// Notes of this layer are silent: callers see the 0.
static const uint32_t MemoryNote = ErrorCarried | ErrorCauseLimit | ErrorSeverityNote;
static const uint32_t ProtectionNote = ErrorCarried | ErrorSeverityNote;

uint32_t ntMemPageSize() {
  if (!pageSize) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    pageSize = info.dwPageSize;
    // Subtracting from 0 leaves the bits above the page offset: 4096 gives 0xFFFFF000.
    pageMask = 0u - pageSize;
  }
  return pageSize;
}

uint32_t ntMemPageMask() {
  ntMemPageSize();
  return pageMask;
}

// Rounds up, so 5000 becomes 8192 with 4096-byte pages. The result is 64 bits wide, so a size near
// 4 GB passes that mark visibly instead of wrapping to a small one, and callers test for it.
static uint64_t roundToPage(uint64_t n) { return (n + ntMemPageSize() - 1) & ~(uint64_t)(pageSize - 1); }

// The low three bits of access pick the entry and higher bits are ignored. Adding 4 gives the
// executable form: 1 is read-only and 5 is execute-read.
uint32_t ntMemProtection(uint32_t access) {
  static const uint32_t protections[8] = {
    PAGE_NOACCESS, PAGE_READONLY, PAGE_WRITECOPY, PAGE_READWRITE,
    PAGE_EXECUTE, PAGE_EXECUTE_READ, PAGE_EXECUTE_WRITECOPY, PAGE_EXECUTE_READWRITE,
  };
  return protections[access & 7];
}

static void *addressOf(uint64_t a) { return reinterpret_cast<void *>((uintptr_t)a); }

// Releasing needs a size of 0 and the base address the reservation was made with, so an address
// inside the block won't do.
int ntMemRelease(uint32_t size, uint32_t address) {
  if (VirtualFree(addressOf(address), size, MEM_DECOMMIT) && VirtualFree(addressOf(address), 0, MEM_RELEASE)) return 1;
  reportError("couldn't VirtualFree memory.", MemoryNote, __FILE__, __LINE__);
  return 0;
}

// Takes the first free range of size bytes at or above start; the search
// steps from region to region and stops before the address wraps.
static uint32_t takeFreeRangeAbove(uint64_t start, uint32_t size, uint32_t type, uint32_t protect) {
  for (uint64_t a = roundToPage(start); a < ((uint64_t)1 << 32);) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(addressOf(a), &info, sizeof info) == 0) {
      reportError("couldn't VirtualQuery memory.", MemoryNote, __FILE__, __LINE__);
      return 0;
    }
    if (info.State == MEM_FREE && info.Type == MEM_PRIVATE && info.RegionSize >= size) {
      // A refusal here doesn't end the search; it goes on with the next region.
      void *p = VirtualAlloc(addressOf(a), size, type, protect);
      if (p) return (uint32_t)(uintptr_t)p;
    }
    // Moving by at least one page keeps the loop advancing.
    uint64_t step = info.RegionSize > pageSize ? info.RegionSize : pageSize;
    a = roundToPage(a + step);
  }
  return 0;
}

// Lets the system choose an address from the top down, and only when that falls below minimum
// gives it back and searches upwards from minimum. The size is rounded to whole pages, and
// *outSize is written only on success.
uint32_t ntMemReserveAbove(uint32_t size, uint32_t minimum, uint32_t alignment, uint32_t access, uint32_t *outSize) {
  uint64_t rounded = roundToPage(size);
  if (rounded >= ((uint64_t)1 << 32)) return 0;
  uint32_t protect = ntMemProtection(access);
  uint32_t p = (uint32_t)(uintptr_t)VirtualAlloc(nullptr, (SIZE_T)rounded, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, protect);
  if (p && p < minimum) {
    ntMemRelease((uint32_t)rounded, p);
    p = takeFreeRangeAbove(minimum, (uint32_t)rounded, MEM_RESERVE | MEM_COMMIT, protect);
    if (!p) {
      reportError("couldn't VirtualAlloc memory.", MemoryNote, __FILE__, __LINE__);
      return 0;
    }
  }
  if (p && outSize) *outSize = (uint32_t)rounded;
  return p;
}

static bool reserveRegion(uint32_t firstRequest) {
  // The result is always larger than the request: 0x180000 gives 0x200000, and an exact 0x100000
  // also gives 0x200000.
  uint64_t size = ((uint64_t)firstRequest + RegionUnit) & ~(uint64_t)(RegionUnit - 1);
  if (size >= ((uint64_t)1 << 32)) size = (((uint64_t)1 << 32) - RegionUnit);
  for (;;) {
    // This only reserves addresses; ntMemAllocInRegion commits pages as they are handed out.
    uint32_t base = takeFreeRangeAbove(RegionFloor, (uint32_t)size, MEM_RESERVE, PAGE_NOACCESS);
    if (base) {
      regionCursor = base;
      regionEnd = base + (uint32_t)size;
      return true;
    }
    // Each refusal cuts the size by a quarter: 16 MB, 12 MB, 9 MB, then 6.75 MB ends the attempt.
    // The region can thus end up smaller than the first request, which the bounds test in
    // ntMemAllocInRegion then catches.
    size = (size * 3 / 4) & ~(uint64_t)(pageSize - 1);
    if (size <= RegionMinimum) return false;
  }
}

// The first call reserves the region. The cursor advances by whole pages and only after a
// successful commit, so each piece starts on a page of its own and can have its own protection.
uint32_t ntMemAllocInRegion(uint32_t size, uint32_t access) {
  ntMemPageSize();
  if (!regionEnd && !reserveRegion(size)) return 0;
  if ((uint64_t)regionCursor + size > regionEnd) return 0;
  void *p = VirtualAlloc(addressOf(regionCursor), size, MEM_COMMIT, ntMemProtection(access));
  if (!p) return 0;
  uint32_t address = regionCursor;
  regionCursor += (uint32_t)roundToPage(size);
  return address;
}

// Tries a reservation of its own when placement is wanted, and falls back to the shared region if
// that fails. The caller must keep the placedVirtually answer, because freeRegion needs it to tell
// the two apart.
uint32_t allocateAlignedRegion(uint32_t size, bool wantsPlacement, uint32_t minimum, uint32_t alignment,
                               uint32_t access, bool *placedVirtually, uint32_t *regionSize) {
  ntMemPageSize();
  if (placedVirtually) *placedVirtually = false;
  if (largeAlignment && wantsPlacement) {
    uint64_t floor = roundToPage(minimum);
    uint32_t p = floor < ((uint64_t)1 << 32)
                   ? ntMemReserveAbove(size, (uint32_t)floor, alignment > pageSize ? alignment : pageSize, access, regionSize)
                   : 0;
    if (p) {
      if (placedVirtually) *placedVirtually = true;
      return p;
    }
  }
  // Pieces of the region start on a page, so alignments up to 4 need no padding. Larger ones must
  // be powers of two for the mask to work: with alignment 0x10000, a piece at 0x10001000 is
  // answered as 0x10010000.
  uint32_t pad = alignment >= 5 ? alignment - 1 : 0;
  if (regionSize) *regionSize = 0;
  if ((uint64_t)size + pad >= ((uint64_t)1 << 32)) return 0;
  uint32_t p = ntMemAllocInRegion(size + pad, access);
  if (!p) return 0;
  if (regionSize) *regionSize = size;
  return (p + pad) & ~pad;
}

// A piece of the shared region is not given back, yet the answer is still 1.
int freeRegion(uint32_t address, uint32_t size, bool placedVirtually) {
  if (placedVirtually) return ntMemRelease(size, address);
  return 1;
}

// Both arguments are replaced by the actual address and the rounded size, but only on success. An
// address of 0 leaves the choice to the system.
int ntMemCommit(uint32_t *address, uint32_t *size) {
  uint64_t rounded = roundToPage(*size);
  if (rounded >= ((uint64_t)1 << 32)) return 0;
  void *p = VirtualAlloc(addressOf(*address), (SIZE_T)rounded, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) return 0;
  *address = (uint32_t)(uintptr_t)p;
  *size = (uint32_t)rounded;
  return 1;
}

// Answers 0 for a protection without an entry here, which includes those that are already
// executable.
static uint32_t withExecute(uint32_t protect) {
  switch (protect) {
  case PAGE_READONLY: return PAGE_EXECUTE_READ;
  case PAGE_WRITECOPY: return PAGE_EXECUTE_WRITECOPY;
  case PAGE_NOACCESS: return PAGE_EXECUTE;
  default: return 0;
  }
}

// VirtualProtect reveals the old protection only by changing it, so the range is first opened
// fully and then narrowed. Pages that were read-write keep the full access; others get the
// executable form of what they had, or their old protection back, with a note, when there is none.
void ntMemMakeExecutable(uint32_t address, uint32_t size) {
  DWORD previous, ignored;
  if (!VirtualProtect(addressOf(address), size, PAGE_EXECUTE_READWRITE, &previous)) {
    reportError("couldn't add execute permission.", ProtectionNote, __FILE__, __LINE__);
    return;
  }
  if (previous == PAGE_READWRITE) return;
  uint32_t target = withExecute(previous);
  if (!target) {
    reportError("unexpected page permissions. couldn't add execute permission", ProtectionNote, __FILE__, __LINE__);
    target = previous;
  }
  if (!VirtualProtect(addressOf(address), size, target, &ignored))
    reportError("couldn't add execute permission.", ProtectionNote, __FILE__, __LINE__);
}

#ifdef TQ_SANITIZED
// The bytes lie at any address a program names, past the ends of the
// objects the sanitizer knows of: the guard, not the sanitizer, answers
// for them.
__attribute__((no_sanitize("address"))) static void copyBytes(void *destination, const void *source, size_t n) {
  // Volatile access keeps the loop from being turned into a memcpy call, which the sanitizer would
  // check after all.
  volatile uint8_t *to = static_cast<uint8_t *>(destination);
  const volatile uint8_t *from = static_cast<const uint8_t *>(source);
  for (size_t i = 0; i < n; i++) to[i] = from[i];
}
#else
static void copyBytes(void *destination, const void *source, size_t n) { memcpy(destination, source, n); }
#endif

// The guard accepts every exception raised while the bytes are copied.
static int32_t copyUnderGuard(void *destination, const void *source, int32_t n) {
  volatile int32_t count = n;
  HostGuard guard;
  hostGuardPush(&guard, nullptr, nullptr);
  if (sigsetjmp(guard.jump, 1) == 0) {
    if (count > 0) copyBytes(destination, source, (size_t)count);
    hostGuardPop(&guard);
    return count;
  }
  return -1;
}

int32_t ntMemCopyGuarded(void *destination, const void *source, uint32_t ignored, int32_t count) {
  return copyUnderGuard(destination, source, count);
}

int32_t ntMemCopyGuardedOut(void *destination, const void *source, uint32_t ignored, int32_t count) {
  return copyUnderGuard(destination, source, count);
}

int ntAnswerTrue() { return 1; }
