/*
 * Checks the host's Windows-style virtual memory calls: where reservations land, how pages pass
 * between free, reserved and committed, and what a protection change answers. VirtualAlloc,
 * VirtualFree and VirtualProtect change a range, and VirtualQuery then shows the result. The tests
 * share one address space, so expected addresses are searched for at run time with firstFreeAbove,
 * and ReleaseOnExit gives ranges back for the tests that follow. Offsets are counted in pages of
 * the size the system reports.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include "hostError.h"
#include "hostMemory.h"

static const SIZE_T page = (SIZE_T)sysconf(_SC_PAGESIZE);

// Releases the range even when a failed ASSERT leaves the test early. The base must be the start
// of a reservation, or null for nothing to do; a test that releases by hand sets it to null to
// prevent a second release.
struct ReleaseOnExit {
  void *base;
  ~ReleaseOnExit() {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }
};

// The first free range of at least size at or above minimum, found by
// walking VirtualQuery upward as the engine's placement does.
static uintptr_t firstFreeAbove(uintptr_t minimum, SIZE_T size) {
  uintptr_t a = minimum;
  MEMORY_BASIC_INFORMATION m;
  while (VirtualQuery((LPCVOID)a, &m, sizeof m) == sizeof m) {
    // The region size counts from the queried page upward, so a start in the middle of a free
    // range is credited only with the part above it.
    if (m.State == MEM_FREE && m.Type == MEM_PRIVATE && m.RegionSize >= size) return a;
    // At least one page, so that a region reported as empty cannot stall the walk.
    uintptr_t step = m.RegionSize > page ? m.RegionSize : page;
    // A step past the top of the address space wraps to a low address and would restart the search
    // for ever; 0 means that nothing was found.
    if ((uintptr_t)m.BaseAddress + step < a) return 0;
    a = (uintptr_t)m.BaseAddress + step;
  }
  return 0;
}

TEST(HostMemory, PlacementAtOrAboveMinimum) {
  static const uintptr_t minimums[] = {0x10000000, 0x20000000, 0x40001000};
  for (uintptr_t minimum : minimums) {
    uintptr_t a = firstFreeAbove(minimum, 16 * page);
    ASSERT_NE(a, 0u) << std::hex << minimum;
    EXPECT_GE(a, minimum);
    void *p = VirtualAlloc((LPVOID)a, 16 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ReleaseOnExit release{p};
    ASSERT_EQ((uintptr_t)p, a);
    // The same range again is taken: the second reservation fails.
    EXPECT_EQ(VirtualAlloc((LPVOID)a, page, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    // The upward search now steps over it.
    EXPECT_GE(firstFreeAbove(a, 16 * page), a + 16 * page);
  }
}

TEST(HostMemory, ReservationsWithoutAddressGoBottomUpFrom0x10000000) {
  // Must be searched for before the allocation, which takes this very range.
  uintptr_t expected = firstFreeAbove(0x10000000, 8 * page);
  void *low = VirtualAlloc(nullptr, 8 * page, MEM_RESERVE, PAGE_NOACCESS);
  ReleaseOnExit releaseLow{low};
  EXPECT_EQ((uintptr_t)low, expected);
  // The next one lies above it; top-down lies above both.
  void *next = VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ReleaseOnExit releaseNext{next};
  EXPECT_GT((uintptr_t)next, (uintptr_t)low);
  void *top = VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_TOP_DOWN, PAGE_NOACCESS);
  ReleaseOnExit releaseTop{top};
  EXPECT_GT((uintptr_t)top, (uintptr_t)next);
}

TEST(HostMemory, QueryStatesOfAReservation) {
  char *base = (char *)VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_NOACCESS);
  ReleaseOnExit release{base};
  ASSERT_NE(base, nullptr);
  // Commits the middle two of four pages, so the reservation splits into reserved, committed and
  // reserved runs.
  ASSERT_EQ(VirtualAlloc(base + page, 2 * page, MEM_COMMIT, PAGE_READWRITE), base + page);
  struct Expect {
    SIZE_T offset;
    DWORD state, protect;
    SIZE_T region;
  };
  // Offsets and regions are in pages. A region runs from the queried page to the end of its run,
  // so page 1 reports 2 pages and page 2 reports 1.
  static const Expect expected[] = {
      {0, MEM_RESERVE, 0, 1},
      {1, MEM_COMMIT, PAGE_READWRITE, 2},
      {2, MEM_COMMIT, PAGE_READWRITE, 1},
      {3, MEM_RESERVE, 0, 1},
  };
  for (const Expect &e : expected) {
    MEMORY_BASIC_INFORMATION m;
    // The 5 extra bytes show that an address inside a page is rounded down to the page's start.
    ASSERT_EQ(VirtualQuery(base + e.offset * page + 5, &m, sizeof m), sizeof m);
    EXPECT_EQ(m.BaseAddress, base + e.offset * page) << e.offset;
    EXPECT_EQ(m.AllocationBase, base) << e.offset;
    // Stays as given at the reservation, even for the pages committed later as PAGE_READWRITE.
    EXPECT_EQ(m.AllocationProtect, PAGE_NOACCESS) << e.offset;
    EXPECT_EQ(m.State, e.state) << e.offset;
    EXPECT_EQ(m.Protect, e.protect) << e.offset;
    EXPECT_EQ(m.RegionSize, e.region * page) << e.offset;
    EXPECT_EQ(m.Type, MEM_PRIVATE) << e.offset;
  }
  // Decommitted pages lose their contents.
  base[page] = 7;
  ASSERT_TRUE(VirtualFree(base + page, page, MEM_DECOMMIT));
  ASSERT_NE(VirtualAlloc(base + page, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(base[page], 0);
  // Release wants size 0 and the base; afterwards the range is free.
  EXPECT_FALSE(VirtualFree(base, page, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(VirtualFree(base + page, 0, MEM_RELEASE));
  ASSERT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  // The range is already released, so the destructor has to leave it alone.
  release.base = nullptr;
  MEMORY_BASIC_INFORMATION m;
  ASSERT_EQ(VirtualQuery(base, &m, sizeof m), sizeof m);
  EXPECT_EQ(m.State, MEM_FREE);
  EXPECT_EQ(m.Type, MEM_PRIVATE);
  EXPECT_GE(m.RegionSize, 4 * page);
}

TEST(HostMemory, QueryOfTheProgramsOwnMemory) {
  static const int imageData = 5;
  MEMORY_BASIC_INFORMATION m;
  // A static object lies in the program's image, which no VirtualAlloc made, and is still
  // reported.
  ASSERT_EQ(VirtualQuery(&imageData, &m, sizeof m), sizeof m);
  EXPECT_EQ(m.State, MEM_COMMIT);
  EXPECT_EQ(m.Type, MEM_IMAGE);
  // Both calls answer 0 bytes: this one for an address in the last page of the 32-bit range, the
  // next for a buffer one byte too short.
  EXPECT_EQ(VirtualQuery((LPCVOID)0xFFFFF000, &m, sizeof m), 0u);
  EXPECT_EQ(VirtualQuery(&imageData, &m, sizeof m - 1), 0u);
}

TEST(HostMemory, ProtectAnswersThePreviousProtection) {
  char *p = (char *)VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ReleaseOnExit release{p};
  ASSERT_NE(p, nullptr);
  static const DWORD sequence[] = {PAGE_READONLY, PAGE_EXECUTE_READ, PAGE_NOACCESS, PAGE_EXECUTE_READWRITE,
                                   PAGE_WRITECOPY, PAGE_EXECUTE,     PAGE_EXECUTE_WRITECOPY, PAGE_READWRITE};
  // Each change must answer the value set by the step before. Linux page permissions have no
  // separate form for values such as PAGE_WRITECOPY, so an answer worked out from them alone could
  // not match the whole sequence.
  DWORD expected = PAGE_READWRITE;
  for (DWORD next : sequence) {
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(p, page, next, &old)) << next;
    EXPECT_EQ(old, expected) << next;
    MEMORY_BASIC_INFORMATION m;
    VirtualQuery(p, &m, sizeof m);
    EXPECT_EQ(m.Protect, next);
    expected = next;
  }
  // The second page kept its own protection.
  MEMORY_BASIC_INFORMATION m;
  VirtualQuery(p + page, &m, sizeof m);
  EXPECT_EQ(m.Protect, PAGE_READWRITE);
  DWORD old;
  // The value 0x3 joins PAGE_NOACCESS and PAGE_READONLY, and such a mixture is refused.
  EXPECT_FALSE(VirtualProtect(p, page, 0x3, &old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One decommitted page is enough to make a change over both pages fail.
  ASSERT_TRUE(VirtualFree(p + page, page, MEM_DECOMMIT));
  EXPECT_FALSE(VirtualProtect(p, 2 * page, PAGE_READONLY, &old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(HostMemory, ExecutableMemoryRuns) {
  // mov eax, 42; ret  (as --32 and objdump -d give b8 2a 00 00 00 c3)
  static const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  // With a null address, MEM_COMMIT alone reserves the range as well.
  void *p = VirtualAlloc(nullptr, page, MEM_COMMIT, PAGE_READWRITE);
  ReleaseOnExit release{p};
  ASSERT_NE(p, nullptr);
  memcpy(p, code, sizeof code);
  DWORD old;
  // The code has to be copied before this call, because the page is not writable afterwards. Only
  // 6 bytes are named, but protection applies to whole pages.
  ASSERT_TRUE(VirtualProtect(p, sizeof code, PAGE_EXECUTE_READ, &old));
  EXPECT_EQ(old, PAGE_READWRITE);
  // An int result is returned in eax, where the code puts 42.
  EXPECT_EQ(((int (*)())p)(), 42);
}

TEST(HostMemory, ProtectOfMemoryTheHostDidNotReserve) {
  static char buffer[3 * 4096 * 4] __attribute__((aligned(4096 * 4)));
  // Rounds up to the next page start; the outer remainder turns a full page into 0 when the buffer
  // is already aligned. The buffer's 49152 bytes leave room for a whole page, so protecting it
  // touches no other data.
  char *p = buffer + ((page - ((uintptr_t)buffer % page)) % page);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(p, page, PAGE_READONLY, &old));
  EXPECT_EQ(old, PAGE_READWRITE);
  ASSERT_TRUE(VirtualProtect(p, page, PAGE_READWRITE, &old));
  EXPECT_EQ(old, PAGE_READONLY);
  // This write would fault if the page had stayed read-only.
  p[0] = 1;
}

TEST(HostMemory, InjectedCommitFailure) {
  char *base = (char *)VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_NOACCESS);
  ReleaseOnExit release{base};
  ASSERT_NE(base, nullptr);
  // Lets one more commit succeed and makes the ones after it fail.
  hostMemoryFailCommits(1);
  EXPECT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(base + page, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Reserve and commit together: nothing stays reserved.
  EXPECT_EQ(VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
  // Reserving alone still works.
  void *reserved = VirtualAlloc(nullptr, page, MEM_RESERVE, PAGE_NOACCESS);
  EXPECT_NE(reserved, nullptr);
  VirtualFree(reserved, 0, MEM_RELEASE);
  // Turns the failures off again; the setting outlives the calls above and would otherwise reach
  // later tests.
  hostMemoryFailCommits(-1);
  EXPECT_NE(VirtualAlloc(base + page, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  MEMORY_BASIC_INFORMATION m;
  // Page 2 was never asked for, so neither the failed nor the successful commits may have changed
  // it.
  VirtualQuery(base + 2 * page, &m, sizeof m);
  EXPECT_EQ(m.State, MEM_RESERVE);
}

TEST(HostMemory, BadRequests) {
  struct Case {
    SIZE_T size;
    DWORD type, protect;
  };
  // Each row has one fault: no size, a type that neither reserves nor commits, a mixed protection,
  // and an extra type bit.
  static const Case cases[] = {
      {0, MEM_COMMIT, PAGE_READWRITE},
      {4096, MEM_DECOMMIT, PAGE_READWRITE},
      {4096, MEM_COMMIT, 0x3},
      {4096, MEM_COMMIT | 0x80, PAGE_READWRITE},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(VirtualAlloc(nullptr, c.size, c.type, c.protect), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Committing outside any reservation of the host.
  static char outside[4096];
  EXPECT_EQ(VirtualAlloc(outside, 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}
