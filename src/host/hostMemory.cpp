/*
 * Serves page-level reserve, commit, protect and query calls with mmap, mprotect and the kernel's
 * list of mappings. A reservation is an inaccessible mapping plus a record with one protection
 * value per page. Committing opens pages with mprotect, and decommitting maps fresh inaccessible
 * pages over them. The records are guarded by reservationLock and have to change in step with the
 * kernel's mappings. Addresses outside them, such as the program image, are looked up in
 * /proc/self/maps.
 */
#include "hostMemory.h"
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include "hostError.h"

// The highest address a 32-bit process can map on a 64-bit kernel.
static const uintptr_t highestAddress = 0xFFFFDFFF;
// Reservations without an address are placed upward from here, as the
// platform places them bottom-up, so that the engine's layout repeats from
// run to run; the range below is left to the program and malloc.
static const uintptr_t bottomUpFloor = 0x10000000;

// base and size are whole pages, and pages has size / pageSize() entries, so address a belongs to
// entry (a - base) / pageSize(). allocationProtect stays as first requested when pages change
// later.
struct Reservation {
  uintptr_t base;
  size_t size;
  DWORD allocationProtect;
  std::vector<DWORD> pages;  // protection of each committed page, 0 when only reserved
};

static std::map<uintptr_t, Reservation> reservations;
static pthread_mutex_t reservationLock = PTHREAD_MUTEX_INITIALIZER;
// Commits that may still succeed: negative sets no limit, 0 makes them fail.
static int commitSuccessesLeft = -1;

struct ProtectionMapping {
  DWORD protect;
  int prot;
};

// Different requests share the same kernel bits, such as read-write and write-copy, so the records
// keep the request itself instead of deriving it back from the mapping.
static const ProtectionMapping protections[] = {
    {PAGE_NOACCESS, PROT_NONE},
    {PAGE_READONLY, PROT_READ},
    {PAGE_READWRITE, PROT_READ | PROT_WRITE},
    {PAGE_WRITECOPY, PROT_READ | PROT_WRITE},
    {PAGE_EXECUTE, PROT_EXEC},
    {PAGE_EXECUTE_READ, PROT_READ | PROT_EXEC},
    {PAGE_EXECUTE_READWRITE, PROT_READ | PROT_WRITE | PROT_EXEC},
    {PAGE_EXECUTE_WRITECOPY, PROT_READ | PROT_WRITE | PROT_EXEC},
};

// Needs an exact match: a protection combined with further flag bits is refused.
static bool protFromProtect(DWORD protect, int *prot) {
  for (const ProtectionMapping &m : protections)
    if (m.protect == protect) {
      *prot = m.prot;
      return true;
    }
  return false;
}

// The way back for mappings without a record. The write-copy forms cannot be recognised here and
// read as read-write.
static DWORD protectFromPermissions(const char *perms) {
  bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

static size_t pageSize() {
  static size_t size = (size_t)sysconf(_SC_PAGESIZE);
  return size;
}

static uintptr_t pageDown(uintptr_t a) { return a & ~(uintptr_t)(pageSize() - 1); }
// Works in 64 bits because rounding up near the top of a 32-bit address space would wrap to 0:
// with 4096-byte pages, 0xFFFFF001 becomes 0x100000000. Both roundings rely on the page size being
// a power of two.
static uint64_t pageUp(uint64_t a) { return (a + pageSize() - 1) & ~(uint64_t)(pageSize() - 1); }

// The reservation holding the range, or null.  Called with the lock held.
static Reservation *reservationHolding(uintptr_t start, uint64_t end) {
  // upper_bound finds the first base above start, so the entry before it is the one candidate.
  // With bases 0x10000 and 0x30000, start 0x20000 is tested against the first. A range that runs
  // past the end of its reservation is refused.
  auto it = reservations.upper_bound(start);
  if (it == reservations.begin()) return nullptr;
  --it;
  Reservation &r = it->second;
  if (start >= r.base && end <= (uint64_t)r.base + r.size) return &r;
  return nullptr;
}

// One line of /proc/self/maps.
struct SystemMapping {
  uintptr_t start, end;
  char perms[5];
  bool fileBacked;
};

// Reads the list anew on each call, in the kernel's ascending address order, which lowestGap
// relies on. The result is empty when the list cannot be opened.
static std::vector<SystemMapping> systemMappings() {
  std::vector<SystemMapping> out;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long long start, end, offset, inode;
    char perms[8], device[16];
    // The widths leave room for the terminators in perms and device. A line without the six fields
    // is skipped, and the path after them is not read.
    if (sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu", &start, &end, perms, &offset, device, &inode) != 6) continue;
    SystemMapping m;
    m.start = (uintptr_t)start;
    m.end = (uintptr_t)end;
    for (int i = 0; i < 4; i++) m.perms[i] = perms[i];
    m.perms[4] = 0;
    // Anonymous mappings show inode 0.
    m.fileBacked = inode != 0;
    out.push_back(m);
  }
  return out;
}

void hostMemoryFailCommits(int successes) { __atomic_store_n(&commitSuccessesLeft, successes, __ATOMIC_SEQ_CST); }

// Uses up one allowed success. The exchange retries with the fresh value when another thread was
// faster, so a limit of 2 lets two commits through even when several threads commit at once.
static bool commitAllowed() {
  int left = __atomic_load_n(&commitSuccessesLeft, __ATOMIC_SEQ_CST);
  while (left > 0 && !__atomic_compare_exchange_n(&commitSuccessesLeft, &left, left - 1, false, __ATOMIC_SEQ_CST,
                                                  __ATOMIC_SEQ_CST)) {
  }
  return left != 0;
}

// Commits pages [start, end) of a reservation.  Called with the lock held.
static bool commitPages(Reservation &r, uintptr_t start, uintptr_t end, DWORD protect, int prot) {
  if (!commitAllowed()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (mprotect((void *)start, end - start, prot) != 0) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : hostErrorFromErrno(errno));
    return false;
  }
  // Recorded after mprotect has succeeded, so a refused commit leaves the records as they were.
  // Pages already committed keep their contents and take the new protection.
  for (uintptr_t a = start; a < end; a += pageSize()) r.pages[(a - r.base) / pageSize()] = protect;
  return true;
}

// The lowest free range of size at or above bottomUpFloor, or 0.
static uintptr_t lowestGap(uint64_t size) {
  uint64_t cursor = bottomUpFloor;
  for (const SystemMapping &m : systemMappings()) {
    // A mapping that overlaps the wanted range pushes the cursor to its end. For size 0x2000 with
    // mappings 0x10000000-0x10002000 and 0x10003000-0x10004000, the hole of 0x1000 is too small
    // and the answer is 0x10004000.
    if (m.end <= cursor) continue;
    if (m.start >= cursor + size) break;
    cursor = m.end;
  }
  return cursor + size <= (uint64_t)highestAddress + 1 ? (uintptr_t)cursor : 0;
}

// Places a reservation at the lowest free range above the floor; another
// thread may take the range first, so the search is repeated a few times.
static void *mapBottomUp(uint64_t size) {
  for (int attempt = 0; attempt < 8; attempt++) {
    uintptr_t a = lowestGap(size);
    if (!a) break;
    void *p = mmap((void *)a, (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (p == (void *)a) return p;
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
    // elsewhere; such a mapping is given back before the next try.
    if (p != MAP_FAILED) munmap(p, (size_t)size);
  }
  return MAP_FAILED;
}

static LPVOID reserve(uintptr_t address, uint64_t size, DWORD protect, bool topDown) {
  // Tested in 64 bits before the casts to size_t, which could cut off a large size. The caller
  // holds the lock and has rounded the size to whole pages.
  if (size == 0 || size > highestAddress) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void *p;
  if (address)
    p = mmap((void *)address, (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
             -1, 0);
  else if (topDown)
    p = mmap(nullptr, (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  else
    p = mapBottomUp(size);
  if (p == MAP_FAILED) {
    SetLastError(address ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (address && (uintptr_t)p != address) {
    munmap(p, (size_t)size);
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  Reservation r;
  r.base = (uintptr_t)p;
  r.size = (size_t)size;
  r.allocationProtect = protect;
  // Value 0 in each entry: nothing is committed yet.
  r.pages.assign(r.size / pageSize(), 0);
  reservations[r.base] = r;
  return p;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int prot;
  DWORD known = MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN;
  if (size == 0 || !protFromProtect(protect, &prot) || (allocationType & ~known) ||
      !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uintptr_t start = pageDown((uintptr_t)address);
  // Widens the request to the pages it touches: with 4096-byte pages, address 0x20000FFF and size
  // 2 cover 0x20000000 to 0x20002000.
  uint64_t end = pageUp((uint64_t)(uintptr_t)address + size);
  pthread_mutex_lock(&reservationLock);
  LPVOID result = nullptr;
  // A commit without an address makes its own reservation. With an address, a plain commit must
  // lie within one existing reservation.
  if ((allocationType & MEM_RESERVE) || !address) {
    result = reserve(start, end - start, protect, (allocationType & MEM_TOP_DOWN) != 0);
    if (result && (allocationType & MEM_COMMIT)) {
      Reservation &r = reservations[(uintptr_t)result];
      if (!commitPages(r, r.base, r.base + r.size, protect, prot)) {
        // The commit's error is saved and set again last, so undoing the reservation cannot hide
        // it.
        DWORD error = GetLastError();
        munmap(result, r.size);
        reservations.erase((uintptr_t)result);
        SetLastError(error);
        result = nullptr;
      }
    }
  } else {
    Reservation *r = reservationHolding(start, end);
    if (!r) SetLastError(ERROR_INVALID_ADDRESS);
    else if (commitPages(*r, start, (uintptr_t)end, protect, prot)) result = (LPVOID)start;
  }
  pthread_mutex_unlock(&reservationLock);
  return result;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  uintptr_t start = pageDown((uintptr_t)address);
  pthread_mutex_lock(&reservationLock);
  BOOL ok = FALSE;
  if (freeType == MEM_RELEASE) {
    // Looked up unrounded and by base, so an address inside a reservation does not release it. The
    // size must be 0, because a release covers the whole reservation.
    auto it = reservations.find((uintptr_t)address);
    if (size != 0) SetLastError(ERROR_INVALID_PARAMETER);
    else if (it == reservations.end()) SetLastError(ERROR_INVALID_ADDRESS);
    else {
      munmap(address, it->second.size);
      reservations.erase(it);
      ok = TRUE;
    }
  } else if (freeType == MEM_DECOMMIT) {
    uint64_t end = pageUp((uint64_t)(uintptr_t)address + size);
    // Size 0 means the whole reservation, and is accepted when the address lies on its first page;
    // one byte is enough to find the record.
    Reservation *r = size == 0 ? reservationHolding(start, start + 1) : reservationHolding(start, end);
    if (r && size == 0) {
      if (start == r->base) end = r->base + r->size;
      else r = nullptr;
    }
    if (!r) SetLastError(ERROR_INVALID_ADDRESS);
    else {
      // A fresh mapping drops the contents and the commit charge.
      mmap((void *)start, (size_t)(end - start), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1,
           0);
      // The range stays reserved: MAP_FIXED replaced the pages in place, and 0 marks them as
      // uncommitted, so they can be committed again and then start as zeros.
      for (uintptr_t a = start; a < end; a += pageSize()) r->pages[(a - r->base) / pageSize()] = 0;
      ok = TRUE;
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  pthread_mutex_unlock(&reservationLock);
  return ok;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, DWORD *oldProtect) {
  int prot;
  if (!oldProtect || size == 0 || !protFromProtect(newProtect, &prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uintptr_t start = pageDown((uintptr_t)address);
  uint64_t end = pageUp((uint64_t)(uintptr_t)address + size);
  pthread_mutex_lock(&reservationLock);
  BOOL ok = FALSE;
  Reservation *r = reservationHolding(start, end);
  if (r) {
    bool committed = true;
    // Checked before mprotect, so one uncommitted page makes the call fail with nothing changed.
    for (uintptr_t a = start; a < end; a += pageSize())
      if (r->pages[(a - r->base) / pageSize()] == 0) committed = false;
    if (!committed) SetLastError(ERROR_INVALID_ADDRESS);
    else if (mprotect((void *)start, (size_t)(end - start), prot) != 0) hostSetErrorFromErrno(errno);
    else {
      *oldProtect = r->pages[(start - r->base) / pageSize()];
      // The old protection reported is that of the first page, read before this loop overwrites
      // it.
      for (uintptr_t a = start; a < end; a += pageSize()) r->pages[(a - r->base) / pageSize()] = newProtect;
      ok = TRUE;
    }
  } else {
    // Outside the reservations the kernel's list gives the old protection. 0 means that no mapping
    // holds the first page, since even PAGE_NOACCESS is not 0.
    DWORD previous = 0;
    for (const SystemMapping &m : systemMappings())
      if (start >= m.start && start < m.end) previous = protectFromPermissions(m.perms);
    if (previous == 0) SetLastError(ERROR_INVALID_ADDRESS);
    else if (mprotect((void *)start, (size_t)(end - start), prot) != 0)
      SetLastError(errno == ENOMEM ? ERROR_INVALID_ADDRESS : hostErrorFromErrno(errno));
    else {
      *oldProtect = previous;
      ok = TRUE;
    }
  }
  pthread_mutex_unlock(&reservationLock);
  return ok;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  uintptr_t page = pageDown((uintptr_t)address);
  if ((uintptr_t)address > highestAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  MEMORY_BASIC_INFORMATION m = {};
  m.BaseAddress = (LPVOID)page;
  pthread_mutex_lock(&reservationLock);
  Reservation *r = reservationHolding(page, page + 1);
  if (r) {
    // Extends the region over following pages with the same value. For pages read-write,
    // read-write, reserved, a query on the first answers two pages and on the second one page, as
    // counting starts at the queried page.
    size_t index = (page - r->base) / pageSize(), last = index;
    DWORD protect = r->pages[index];
    while (last < r->pages.size() && r->pages[last] == protect) last++;
    m.AllocationBase = (LPVOID)r->base;
    m.AllocationProtect = r->allocationProtect;
    m.RegionSize = (last - index) * pageSize();
    m.State = protect ? MEM_COMMIT : MEM_RESERVE;
    m.Protect = protect;
    m.Type = MEM_PRIVATE;
  }
  pthread_mutex_unlock(&reservationLock);
  if (!r) {
    // Starts one past the highest address and drops to the nearest mapping above the page, so a
    // free region ends where the next mapping begins.
    uint64_t freeEnd = (uint64_t)highestAddress + 1;
    bool mapped = false;
    for (const SystemMapping &s : systemMappings()) {
      if (page >= s.start && page < s.end) {
        mapped = true;
        m.AllocationBase = (LPVOID)s.start;
        m.AllocationProtect = protectFromPermissions(s.perms);
        // Counted from the queried page to the end of the kernel's mapping, while AllocationBase
        // is that mapping's start.
        m.RegionSize = s.end - page;
        m.State = MEM_COMMIT;
        m.Protect = m.AllocationProtect;
        m.Type = s.fileBacked ? MEM_IMAGE : MEM_PRIVATE;
        break;
      }
      if (s.start > page && s.start < freeEnd) freeEnd = s.start;
    }
    if (!mapped) {
      // Free ranges answer the private type, as the engine's upward search expects.
      m.RegionSize = (SIZE_T)(freeEnd - page);
      m.State = MEM_FREE;
      m.Protect = PAGE_NOACCESS;
      m.Type = MEM_PRIVATE;
    }
  }
  *info = m;
  return sizeof m;
}
