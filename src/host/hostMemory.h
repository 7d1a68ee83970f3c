// Virtual memory over mmap/mprotect/munmap.  The host keeps a table of the
// reservations it made, so that a range can be reserved, committed page by
// page, decommitted and queried as the Windows calls do.
#pragma once
#include "hostTypes.h"

enum : DWORD {
  MEM_COMMIT = 0x1000,
  MEM_RESERVE = 0x2000,
  MEM_DECOMMIT = 0x4000,
  MEM_RELEASE = 0x8000,
  MEM_FREE = 0x10000,
  MEM_PRIVATE = 0x20000,
  MEM_MAPPED = 0x40000,
  MEM_TOP_DOWN = 0x100000,
  MEM_IMAGE = 0x1000000,
};

enum : DWORD {
  PAGE_NOACCESS = 0x01,
  PAGE_READONLY = 0x02,
  PAGE_READWRITE = 0x04,
  PAGE_WRITECOPY = 0x08,
  PAGE_EXECUTE = 0x10,
  PAGE_EXECUTE_READ = 0x20,
  PAGE_EXECUTE_READWRITE = 0x40,
  PAGE_EXECUTE_WRITECOPY = 0x80,
};

struct MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;      // the page holding the queried address
  LPVOID AllocationBase;   // start of the reservation (0 when free)
  DWORD AllocationProtect; // protection given at reservation
  SIZE_T RegionSize;       // bytes from BaseAddress with the same state
  DWORD State;             // MEM_FREE, MEM_RESERVE or MEM_COMMIT
  DWORD Protect;           // protection of committed pages, else 0
  DWORD Type;              // MEM_PRIVATE (free ranges too), MEM_IMAGE or MEM_MAPPED
};
typedef MEMORY_BASIC_INFORMATION *PMEMORY_BASIC_INFORMATION;

// Without an address the reservation takes the lowest free range at or above
// 0x10000000 (with MEM_TOP_DOWN, the system's choice near the top); a given
// address is taken only when the range is free (reserve) or inside one of
// the host's reservations (commit).
// Answers the page-rounded start, or null with the last error set.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_DECOMMIT of a range (its contents are discarded), or MEM_RELEASE of a
// whole reservation (size 0, address its base).
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
// Changes the protection of committed pages; *oldProtect receives the
// previous protection of the first page.  Ranges the host did not reserve
// (static data, malloc memory) are changed too, their previous protection
// read from the system.
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, DWORD *oldProtect);
// Describes the region holding address; answers the bytes written (0 above
// the highest application address).
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);

// Commit failure for tests: after `successes` more commits succeed, every
// commit fails with ERROR_NOT_ENOUGH_MEMORY; -1 turns the failure off.
void hostMemoryFailCommits(int successes);

// Global memory blocks: a handle names a block of the process heap;
// GlobalLock answers its address (counting locks of a movable block),
// GlobalUnlock answers whether locks remain.  A fixed block's handle is its
// address.  Stale handles are refused with ERROR_INVALID_HANDLE.
enum : UINT { GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040, GHND = 0x0042, GPTR = 0x0040 };
HGLOBAL GlobalAlloc(UINT flags, SIZE_T size);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
