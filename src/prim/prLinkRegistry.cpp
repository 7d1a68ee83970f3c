// The link registry and its lookup primitive.
#include "prLinkRegistry.h"
#include "exCellHeap.h"
#include "exError.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "ntime.h"
#include "exPrimUtil.h"
#include "exUserPrim.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cstdlib>
#include <cstring>

// Keeps name and address pairs in one growing array, filled during primitive registration and
// searched from the front by primitive 333. The array starts zeroed as static storage, so the
// first add takes the growth path and no separate setup is needed.
LinkRegistry linkRegistry;

static const uint32_t NameBufferSize = 1024;

void linkRegistryAdd(const char *name, void *address) {
  if (linkRegistry.count == linkRegistry.capacity) {
    // Capacity runs 0, 8, 16, 32: the ninth add moves eight entries into room for 16.
    uint32_t capacity = linkRegistry.capacity ? 2 * linkRegistry.capacity : 8;
    LinkRegistryEntry *grown = static_cast<LinkRegistryEntry *>(malloc((size_t)capacity * sizeof(LinkRegistryEntry)));
    if (!grown) reportError("Can't allocate enough memory", ErrorSeverityFatal | 4, __FILE__, __LINE__);
    // Skipped on the first growth, when entries is still null.
    if (linkRegistry.count) memcpy(grown, linkRegistry.entries, linkRegistry.count * sizeof(LinkRegistryEntry));
    free(linkRegistry.entries);
    linkRegistry.entries = grown;
    linkRegistry.capacity = capacity;
  }
  linkRegistry.entries[linkRegistry.count++] = {name, address};
}

void *linkRegistryLookup(const char *name) {
  for (uint32_t i = 0; i < linkRegistry.count; i++)
    if (strcmp(linkRegistry.entries[i].name, name) == 0) return linkRegistry.entries[i].address;
  return nullptr;
}

void registerZlibEntryPoints() {
  for (uint32_t i = 0; i < zlibEntryPointCount; i++) linkRegistryAdd(zlibEntryPoints[i].name, zlibEntryPoints[i].address);
}

// The argument names an entry point; the answer is its address as an unsigned Integer.
static uint32_t primLookupCName(oop receiver, oop name) {
  char buffer[NameBufferSize];
  if (!copyStringToCBuffer(name, buffer, NameBufferSize - 1)) return primFailCode(primitiveError(PrimErrBadArgument), 1);
  void *address = linkRegistryLookup(buffer);
  // A name registered with a null address fails just like an unknown one.
  if (!address) return primFailCode(primitiveError(PrimErrBadArgument), 1);
  oop answer = uint64ToInteger((uint32_t)(uintptr_t)address, 0);
  return answer ? answer : primFailCode(primitiveError(PrimErrNoMemory), 1);
}

void registerLinkRegistryPrimitives() {
  // Order matters: lookup stops at the first match, so a later entry under a zlib name would never
  // be found.
  registerZlibEntryPoints();
  ntImeInitialize();
  upLinkRegistryHook();
  tPrimDefine(333, (const void *)primLookupCName, 1);
}
