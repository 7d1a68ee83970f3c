// Memory regions: placement above a minimum, the reserved region and its
// alignment, executable memory, guarded copies.
#include <gtest/gtest.h>
#include <cstring>
#include <sys/mman.h>
#include "hostMemory.h"
#include "ntmemory.h"
#include "tqchild.h"

// The state, protection and allocation base of the pages at address. The structure starts zeroed,
// so a query that fails reads as State 0, which matches none of the states the tests expect.
static MEMORY_BASIC_INFORMATION query(uint32_t address) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void *>((uintptr_t)address), &info, sizeof info);
  return info;
}

TEST(Memory, ProtectionOfAccessFlags) {
  // Indexed by the access bits: 1 reads, 2 writes, 4 executes. Write without read gives the
  // copy-on-write protections, so 2 answers 0x08 and 6 answers 0x80, while 3 and 7 answer plain
  // read-write, 0x04 and 0x40.
  const uint32_t expected[8] = {0x01, 0x02, 0x08, 0x04, 0x10, 0x20, 0x80, 0x40};
  for (uint32_t access = 0; access < 8; access++) EXPECT_EQ(expected[access], ntMemProtection(access)) << access;
}

TEST(Memory, PageSize) {
  EXPECT_EQ(4096u, ntMemPageSize());
  EXPECT_EQ(0xFFFFF000u, ntMemPageMask());
}

TEST(Memory, PlacedAtOrAboveAMinimum) {
  struct Case {
    uint32_t size, minimum;
  } cases[] = {{0x10000, 0x40000000}, {12345, 0x50000001}, {0x100000, 0x20000000}, {4096, 0x10000}};
  // The size comes back rounded up to whole pages: 12345 becomes 16384. The minimum 0x50000001 is
  // one past a page boundary, so the lowest address that passes is 0x50001000.
  for (Case &c : cases) {
    bool placed = false;
    uint32_t size = 0;
    uint32_t p = allocateAlignedRegion(c.size, true, c.minimum, 4096, MemAccessRead | MemAccessWrite, &placed, &size);
    ASSERT_NE(0u, p) << std::hex << c.minimum;
    EXPECT_TRUE(placed);
    EXPECT_GE(p, c.minimum);
    EXPECT_EQ(0u, p & 4095);
    EXPECT_EQ((c.size + 4095) & ~4095u, size);
    memset(reinterpret_cast<void *>((uintptr_t)p), 0x5A, c.size);
    EXPECT_EQ((DWORD)MEM_COMMIT, query(p).State);
    // The placed flag and the rounded size go back as received; a placed region is really
    // released, hence MEM_FREE below.
    EXPECT_EQ(1, freeRegion(p, size, placed));
    EXPECT_EQ((DWORD)MEM_FREE, query(p).State);
  }
}

// The top-down block lies below this minimum, so the search upward finds the place.
TEST(Memory, SearchUpwardFromTheMinimum) {
  // A probe: with minimum 0 it shows where a block lands by default, and is released at once.
  uint32_t top = ntMemReserveAbove(4096, 0, 4096, MemAccessRead | MemAccessWrite, nullptr);
  ASSERT_NE(0u, top);
  ntMemRelease(4096, top);
  uint32_t minimum = top + 0x100000 + 1;
  uint32_t size = 0;
  uint32_t p = ntMemReserveAbove(8192, minimum, 4096, MemAccessRead | MemAccessWrite, &size);
  // Zero is accepted here, as there may be no room above the minimum.
  if (p) {
    EXPECT_GE(p, (minimum + 4095) & ~4095u);
    EXPECT_EQ(8192u, size);
    ntMemRelease(size, p);
  }
  // Two pages from 0xFFFFF000 would end past the 32-bit address space.
  EXPECT_EQ(0u, ntMemReserveAbove(8192, 0xFFFFF000, 4096, MemAccessRead, nullptr));
}

// The region is reserved once per process: each case runs in a fresh child.
TEST(Memory, ReservedRegionAndAlignment) {
  struct Case {
    uint32_t size, alignment;
    // The next whole megabyte strictly above size plus alignment padding: 5000 + 15 gives 1 MB,
    // but exactly 1 MB without padding gives 2 MB.
    uint32_t region;   // expected reservation size
  } cases[] = {
    {100 << 20, 32768, 101 << 20},
    {1 << 20, 4, 2 << 20},
    {5000, 16, 1 << 20},
    {0x123456, 0x10000, 0x200000},
  };
  for (Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      // Both outputs start with values the call must change, so an output left unwritten ends in
      // exit 1. Each check has its own exit code, which names the failed step.
      uint32_t size = 1;
      bool placed = true;
      uint32_t p = allocateAlignedRegion(c.size, false, 0, c.alignment, MemAccessRead | MemAccessWrite, &placed, &size);
      if (!p || placed || size != c.size) _exit(1);
      if (p & (c.alignment - 1)) _exit(2);
      if (p < 0x10000000) _exit(3);
      // Alignments below 5 add no padding; 16 adds 15 bytes, the most the block can be shifted
      // from the region's start.
      uint32_t pad = c.alignment >= 5 ? c.alignment - 1 : 0;
      MEMORY_BASIC_INFORMATION block = query(p);
      uint32_t base = (uint32_t)(uintptr_t)block.AllocationBase;
      if (p - base > pad) _exit(4);
      // Committed: the block and its padding from the region's start; the rest reserved.
      uint32_t committed = (c.size + pad + 4095) & ~4095u;
      MEMORY_BASIC_INFORMATION rest = query(base + committed);
      if (rest.State != MEM_RESERVE || committed + rest.RegionSize != c.region) _exit(5);
      memset(reinterpret_cast<void *>((uintptr_t)p), 1, c.size);
      // The next block starts on the first page after the committed ones: for 5000 bytes aligned
      // to 16, at base + 8192.
      uint32_t q = allocateAlignedRegion(4096, false, 0, 4, MemAccessRead, nullptr, nullptr);
      if (q != base + committed) _exit(6);
      // Part of the region is taken, so a request for its full size cannot fit and answers 0.
      if (allocateAlignedRegion(c.region, false, 0, 4, MemAccessRead, nullptr, nullptr) != 0) _exit(7);
      // Freeing a block that was not placed answers 1 but leaves its pages committed.
      if (freeRegion(p, c.size, false) != 1 || query(p).State != MEM_COMMIT) _exit(8);
    });
    EXPECT_EQ(0, r.status) << c.size;
  }
}

TEST(Memory, FailedCommitAnswersZero) {
  TqChildResult r = tqRunChild([] {
    // Run in a child because the setting would make later commits in this process fail too; -1
    // below lifts it.
    hostMemoryFailCommits(0);
    if (allocateAlignedRegion(4096, false, 0, 4, MemAccessRead, nullptr, nullptr) != 0) _exit(1);
    uint32_t address = 0, size = 100;
    if (ntMemCommit(&address, &size) != 0) _exit(2);
    hostMemoryFailCommits(-1);
    // The failure leaves nothing broken: the same call now succeeds and rounds 100 bytes up to one
    // page.
    if (ntMemCommit(&address, &size) != 1 || size != 4096 || !address) _exit(3);
  });
  EXPECT_EQ(0, r.status);
}

TEST(Memory, ExecutableMemoryRunsCode) {
  static const unsigned char answer42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  struct Case {
    uint32_t protect, expected;
  } cases[] = {
    {PAGE_READWRITE, PAGE_EXECUTE_READWRITE},
    {PAGE_READONLY, PAGE_EXECUTE_READ},
    {PAGE_NOACCESS, PAGE_EXECUTE},
  };
  for (Case &c : cases) {
    uint32_t address = 0, size = 4096;
    ASSERT_EQ(1, ntMemCommit(&address, &size));
    // The bytes go in while the page is still writable; two of the protections set next refuse
    // writes.
    memcpy(reinterpret_cast<void *>((uintptr_t)address), answer42, sizeof answer42);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void *>((uintptr_t)address), size, c.protect, &old));
    // Execute is added to the access the page already has, so a read-only page does not become
    // writable.
    ntMemMakeExecutable(address, size);
    EXPECT_EQ(c.expected, query(address).Protect) << c.protect;
    if (c.expected != PAGE_EXECUTE) {
      EXPECT_EQ(42, reinterpret_cast<int (*)()>((uintptr_t)address)());
    }
    ntMemRelease(size, address);
  }
}

TEST(Memory, GuardedCopies) {
  uint8_t *pages = static_cast<uint8_t *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, (void *)pages);
  memset(pages, 7, 4096);
  // The second page faults on any access, which puts a hard edge right behind 4096 readable bytes.
  ASSERT_EQ(0, mprotect(pages + 4096, 4096, PROT_NONE));
  uint8_t buffer[64];
  memset(buffer, 0, sizeof buffer);
  // These 64 bytes end exactly at the edge, so the full count is answered.
  EXPECT_EQ(64, ntMemCopyGuarded(buffer, pages + 4096 - 64, 0, 64));
  EXPECT_EQ(7, buffer[63]);
  EXPECT_EQ(-1, ntMemCopyGuarded(buffer, pages + 4096, 0, 16));          // from a PROT_NONE page
  // Only 8 of the 32 bytes are readable; the answer is still -1, not a partial count.
  EXPECT_EQ(-1, ntMemCopyGuarded(buffer, pages + 4096 - 8, 0, 32));      // runs into it
  EXPECT_EQ(-1, ntMemCopyGuardedOut(pages + 4096, buffer, 0, 4));        // into it
  EXPECT_EQ(-1, ntMemCopyGuarded(buffer, reinterpret_cast<void *>(16), 0, 4));
  // A length of zero answers 0 even though the source page is unreadable.
  EXPECT_EQ(0, ntMemCopyGuarded(buffer, pages + 4096, 0, 0));
  EXPECT_EQ(8, ntMemCopyGuardedOut(pages, buffer, 0, 8));
  munmap(pages, 8192);
}
