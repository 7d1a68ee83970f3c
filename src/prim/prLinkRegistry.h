// The link registry: C entry points of the engine by name, so that the
// image can get one's address (primitive 333) and call it as a C function.
#pragma once
#include <cstdint>

struct LinkRegistryEntry {
  const char *name;   // not copied: lives as long as the process
  void *address;
};

// Entries in their order of registration; names need not be unique.
struct LinkRegistry {
  LinkRegistryEntry *entries;
  uint32_t count;
  uint32_t capacity;
};
extern LinkRegistry linkRegistry;

// Appends an entry, growing the array to 8 entries, then by doubling; a
// failed growth is fatal.
void linkRegistryAdd(const char *name, void *address);
// The address of the first entry of exactly this name, or null.
void *linkRegistryLookup(const char *name);

// zlib's functions and the two conflate-heap constructors, under their names.
void registerZlibEntryPoints();
// Fills the registry (zlib, input method, the user hook) and enters primitive 333.
void registerLinkRegistryPrimitives();
