// Cell heaps: zlib's working memory laid over a caller's block (the
// conflate heap), and the executable heap of machine-code thunks.
//
// A cell is a 16-bit header and its data, a multiple of 4 bytes, cells back
// to back.  In use the header is size / 2 - 2; free it has bit 0 set and is
// size / 2 - 1.  For items of 3 bytes or more a 16-bit 0 pads the data to 4
// bytes from the cell start.
#pragma once
#include <cstdint>
#include <zlib.h>
#include "mmObject.h"

// The first words of every cell heap.
struct CellHeap {
  uint32_t top;          // first byte not yet handed out
  uint32_t end;          // end of the block
  uint32_t searchStart;  // lowest cell that may be free
  uint32_t extraSize;    // bytes of the heap's own fields after these words
};

struct ConflateHeap {
  CellHeap cells;        // extraSize 56
  z_stream stream;       // zalloc conflateAlloc, zfree conflateFree, opaque the heap
};
static_assert(sizeof(z_stream) == 56, "zlib stream of a 32-bit process");
static_assert(sizeof(ConflateHeap) == 72, "cells begin at word 18");

struct ExecHeapChunk {
  CellHeap cells;        // extraSize 4
  ExecHeapChunk *next;   // chunks newest first
};

enum : uint32_t {
  CellMaximum = 0x20000,
  CellMinimum = 8,
  ConflateHeapMinimum = 32841,
  ExecHeapChunkMinimum = 0x20000,
};

// The heap over which the image is inflated: running out of it is fatal.
extern ConflateHeap *imageInflateHeap;

// The cell size of a request of items x size bytes; above CellMaximum when too large.
uint64_t cellSizeFor(uint32_t items, uint32_t size);
// The zalloc and zfree functions; conflateAlloc also serves the executable heap.
void *conflateAlloc(void *heap, unsigned items, unsigned size);
void conflateFree(void *heap, void *data);

// Builds a conflate heap in block; null when size is below 32841.
z_stream *oeConflateInitAlloc(void *block, uint32_t size);
// The same over the body of a fixed-space byte object; null for any other object.
z_stream *oeConflateInitHeapObj(oop object);

void *execHeapAlloc(uint32_t n);
// Frees a cell of the executable heap; an address in no chunk is ignored.
void execHeapFree(void *data);
// Makes a caller's block a chunk of the executable heap.
void execHeapAddChunk(void *block, uint32_t size);

// The C entry points offered to the image by name: zlib's functions, then
// the two conflate-heap constructors, in the order the link registry enters them.
struct NamedEntryPoint {
  const char *name;
  void *address;
};
extern const NamedEntryPoint zlibEntryPoints[];
extern const uint32_t zlibEntryPointCount;
