/*
 * Keeps a table of host handles, each under a small id and a type, so that the rest of the program
 * can name a handle by id and all can be released at exit. The table is a byte array object held
 * in a system slot, made on first use and doubled when full; an entry whose handle is 0 is free.
 * Registration takes the first free entry and an id from a counter that skips ids in use. Lookups
 * scan the table and match the type as well. The initialisation must run first, since it resets
 * the state and installs the exit step.
 */
#include "nthandle.h"
#include <cstring>
#include "exExit.h"
#include "hostLibrary.h"
#include "mmAllocate.h"
#include "mmSysOop.h"

// -1 means that no table exists yet; table() then answers 0 and lookups find nothing.
int32_t handleRegistryIndex = -1;
// Ids above handleLastId and below handleNextUsedId are known to be free, so they can be given out
// without a scan.
uint32_t handleLastId;
uint32_t handleNextUsedId = HandleIdLimit;

static void releaseLibrary(uint32_t handle) { FreeLibrary(reinterpret_cast<HMODULE>((uintptr_t)handle)); }

struct ReleaserEntry {
  uint32_t type;
  HandleReleaser release;
};
// The types of the windows layer get their entries when it starts.
static ReleaserEntry releasers[] = {
    {HandleTypeBitmap, nullptr},       {HandleTypeCursor, nullptr}, {HandleTypeIcon, nullptr},
    {HandleTypePalette, nullptr},      {HandleTypeLibrary, releaseLibrary}, {HandleTypeFont, nullptr},
    {HandleTypeBrushHolder, nullptr},  {HandleTypeWindow, nullptr}, {HandleTypeDeviceContext, nullptr},
    {HandleTypeGlobalMemory, nullptr},
};

static ReleaserEntry *releaserOf(uint32_t type) {
  for (ReleaserEntry &r : releasers)
    if (r.type == type) return &r;
  return nullptr;
}

// A type without an entry in releasers is ignored.
void ntHandleSetReleaser(uint32_t type, HandleReleaser releaser) {
  if (ReleaserEntry *r = releaserOf(type)) r->release = releaser;
}

static oop table() { return handleRegistryIndex < 0 ? 0 : sysOops[handleRegistryIndex]; }
static uint32_t capacity(oop t) { return byteSize(headerOf(t)) / sizeof(HandleRegistryEntry); }
static HandleRegistryEntry *entries(oop t) { return reinterpret_cast<HandleRegistryEntry *>(bytesOf(headerOf(t))); }

static oop newTable(uint32_t count) {
  oop t = allocateObject(sysOops[SysOopByteArrayClass], 0, count * sizeof(HandleRegistryEntry), AllocBytes, 0);
  // Zeroing marks each entry as free.
  if (t) memset(bytesOf(headerOf(t)), 0, count * sizeof(HandleRegistryEntry));
  return t;
}

static void exitStep(bool) { ntHandleReleaseAll(); }

// The table is made by the first registration: an image that registers
// no handle carries no table (nor its registry slot) into its snapshots.
static bool makeTable() {
  oop t = newTable(HandleRegistryInitialEntries);
  int32_t index = t ? sysOopAllocateIndex() : -1;
  if (index <= 0) return false;
  sysOopAtPut(t, (uint32_t)index);
  // Set last, so that table() answers 0 until the slot holds the table.
  handleRegistryIndex = index;
  return true;
}

void ntHandleRegistryInitialize() {
  handleRegistryIndex = -1;
  handleLastId = 0;
  handleNextUsedId = HandleIdLimit;
  exitStepInstall(ExitStepHandles, exitStep);
}

// The table must exist. With ids 1, 2 and 5 in use and the last id 2, a known next used id of 5
// lets 3 and 4 go out without a scan; 5 then forces one, is found used, and 6 follows.
uint32_t ntHandleNextId() {
  oop t = table();
  for (;;) {
    // At the limit the count starts again at 1. The zero in handleNextUsedId makes the next
    // comparison fail, which forces a scan before a low id is reused.
    if (handleLastId == HandleIdLimit) handleLastId = handleNextUsedId = 0;
    handleLastId++;
    if (handleLastId < handleNextUsedId) return handleLastId;
    bool used = false;
    handleNextUsedId = HandleIdLimit;
    HandleRegistryEntry *e = entries(t);
    for (uint32_t i = 0, n = capacity(t); i < n; i++) {
      if (!e[i].handle) continue;
      if (e[i].id == handleLastId) used = true;
      else if (e[i].id > handleLastId && e[i].id < handleNextUsedId) handleNextUsedId = e[i].id;
    }
    if (!used) return handleLastId;
  }
}

uint32_t ntHandleRegister(uint32_t handle, uint32_t type) {
  if (!table() && !makeTable()) return 0;
  oop t = table();
  uint32_t n = capacity(t);
  for (uint32_t i = 0; i < n; i++)
    if (!entries(t)[i].handle) {
      uint32_t id = ntHandleNextId();
      entries(t)[i] = {handle, type, id};
      return id;
    }
  oop grown = newTable(2 * n);
  // On failure the old table is still in place and complete.
  if (!grown) return 0;
  // Read again after the allocation, so that the copy is made from the table as it stands now.
  t = table();
  uint32_t id = ntHandleNextId();
  memcpy(entries(grown), entries(t), n * sizeof(HandleRegistryEntry));
  // The first entry of the new half: when 8 entries are full, the table grows to 16 and this one
  // goes to index 8.
  entries(grown)[n] = {handle, type, id};
  sysOopAtPut(grown, (uint32_t)handleRegistryIndex);
  return id;
}

uint32_t ntHandleAt(uint32_t id, uint32_t type) {
  oop t = table();
  if (!t) return 0;
  HandleRegistryEntry *e = entries(t);
  for (uint32_t i = 0, n = capacity(t); i < n; i++)
    if (e[i].handle && e[i].id == id && e[i].type == type) return e[i].handle;
  return 0;
}

static HandleRegistryEntry *entryOf(uint32_t handle, uint32_t type) {
  oop t = table();
  // A handle of 0 is refused because it marks free entries.
  if (!t || !handle) return nullptr;
  HandleRegistryEntry *e = entries(t);
  for (uint32_t i = 0, n = capacity(t); i < n; i++)
    if (e[i].handle == handle && e[i].type == type) return &e[i];
  return nullptr;
}

uint32_t ntHandleId(uint32_t handle, uint32_t type) {
  HandleRegistryEntry *e = entryOf(handle, type);
  return e ? e->id : 0;
}

void ntHandleUnregister(uint32_t handle, uint32_t type) {
  // Frees the entry for reuse but does not release the host's resource. An unknown handle is
  // ignored.
  if (HandleRegistryEntry *e = entryOf(handle, type)) *e = {0, 0, 0};
}

HandleReleaser ntWindowResourceReleaser;

int ntHandleReleaseAll() {
  oop t = table();
  if (!t) return 0;
  uint32_t n = capacity(t);
  // Windows get their own pass, before any releaser of the second pass runs.
  if (ntWindowResourceReleaser)
    for (uint32_t i = 0; i < n; i++)
      if (entries(t)[i].handle && entries(t)[i].type == HandleTypeWindow) ntWindowResourceReleaser(entries(t)[i].handle);
  for (uint32_t i = 0; i < n; i++) {
    // Copied out before the call, so the type and handle stay the same even if the releaser
    // changes the entry. Entries are not cleared here.
    HandleRegistryEntry e = entries(t)[i];
    ReleaserEntry *r = e.handle ? releaserOf(e.type) : nullptr;
    if (r && r->release) r->release(e.handle);
  }
  return 1;
}
