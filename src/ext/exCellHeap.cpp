// Cell heaps and the zlib entry points.
#include "exCellHeap.h"
#include "exError.h"
#include "ntmemory.h"

// Hands out and takes back cells of memory blocks, both as zlib's allocator and for machine-code
// thunks. conflateAlloc first extends a heap at its top and searches for free cells only when the
// end is reached; freeCell just marks a cell and leaves joining neighbours to that search. The
// thunk heap is a linked list of such blocks and gains a chunk when none has room. The table at
// the end pairs C function names with their addresses.
ConflateHeap *imageInflateHeap;

static ExecHeapChunk *execHeapChunks;
static uint32_t execHeapChunkSize;

static uint16_t *headerAt(uint32_t cell) { return reinterpret_cast<uint16_t *>((uintptr_t)cell); }
static bool isFree(uint16_t header) { return header & 1; }
// Both forms give back the full cell size: a 16-byte cell has header 6 in use (2 * 6 + 4) and 7
// when free (2 * 7 + 2). Cell sizes must stay multiples of 4, which keeps bit 0 of an in-use
// header clear.
static uint32_t sizeOf(uint16_t header) { return isFree(header) ? 2u * header + 2 : 2u * header + 4; }

uint64_t cellSizeFor(uint32_t items, uint32_t size) {
  uint64_t pad = size >= 3 ? 2 : 0;
  // The 5 is the 2-byte header plus 3 for rounding up: one item of 10 bytes gives 2 + 10 + 5 = 17,
  // cut to 16. The 64-bit product makes a huge request exceed CellMaximum instead of wrapping to a
  // small size.
  uint64_t c = (pad + (uint64_t)items * size + 5) & ~(uint64_t)3;
  // A 4-byte cell would have header 0, which the free routine takes for the pad.
  return c < (uint64_t)CellMinimum ? (uint64_t)CellMinimum : c;
}

static void *useCell(CellHeap *heap, uint32_t cell, uint32_t c, uint32_t size) {
  *headerAt(cell) = (uint16_t)(c / 2 - 2);
  if (size < 3) return headerAt(cell) + 1;
  // freeCell reads the 16 bits before the data; this 0 sends it one step further back to the
  // header, which is never 0 itself.
  headerAt(cell)[1] = 0;
  return headerAt(cell) + 2;
}

void *conflateAlloc(void *opaque, unsigned items, unsigned size) {
  CellHeap *heap = static_cast<CellHeap *>(opaque);
  uint64_t wanted = cellSizeFor(items, size);
  if (wanted > CellMaximum) return nullptr;
  uint32_t c = (uint32_t)wanted;
  // The last 4 bytes of the block are never handed out.
  if ((uint64_t)heap->top + c + 4 <= heap->end) {
    uint32_t cell = heap->top;
    heap->top += c;
    return useCell(heap, cell, c, size);
  }
  uint32_t cell = heap->searchStart;
  while (cell < heap->top) {
    uint16_t header = *headerAt(cell);
    uint32_t s = sizeOf(header);
    if (!isFree(header)) {
      cell += s;
      continue;
    }
    if (s == c) {
      heap->searchStart = cell;
      return useCell(heap, cell, c, size);
    }
    // The remainder is then at least 8, the smallest cell: 24 bytes cut for 16 leave a free cell
    // of 8 with header 3. A cell only 4 bytes too large is not split, but joined with a free
    // neighbour and tried again.
    if (s > c + 4) {
      uint32_t rest = cell + c;
      *headerAt(rest) = (uint16_t)((s - c) / 2 - 1);
      heap->searchStart = rest;
      return useCell(heap, cell, c, size);
    }
    uint32_t next = cell + s;
    if (next >= heap->top) break;
    uint16_t nextHeader = *headerAt(next);
    // Merging stops at the largest cell a 16-bit header can describe.
    if (isFree(nextHeader) && s + sizeOf(nextHeader) <= CellMaximum) {
      *headerAt(cell) = (uint16_t)((s + sizeOf(nextHeader)) / 2 - 1);
      continue;
    }
    cell = next;
  }
  if (imageInflateHeap && heap == &imageInflateHeap->cells)
    reportError("Ran out of space while inflating image!", ErrorSeverityFatal | ErrorCausePlatform | ErrorContactLine,
                __FILE__, __LINE__);
  return nullptr;
}

static void freeCell(CellHeap *heap, void *data) {
  uint16_t *before = static_cast<uint16_t *>(data) - 1;
  uint32_t cell = (uint32_t)(uintptr_t)(*before == 0 ? before - 1 : before);
  uint16_t *header = headerAt(cell);
  if (cell + sizeOf(*header) == heap->top) heap->top = cell;
  else *header |= 1;
  // Keeps searchStart on a cell boundary no higher than top, even when top has just been lowered.
  if (cell < heap->searchStart) heap->searchStart = cell;
}

void conflateFree(void *opaque, void *data) { freeCell(static_cast<CellHeap *>(opaque), data); }

static void layOutHeap(CellHeap *heap, uint32_t size, uint32_t extraSize) {
  uint32_t base = (uint32_t)(uintptr_t)heap;
  heap->top = base + sizeof(CellHeap) + extraSize;
  heap->end = base + size;
  heap->searchStart = heap->top;
  heap->extraSize = extraSize;
}

z_stream *oeConflateInitAlloc(void *block, uint32_t size) {
  if (size < ConflateHeapMinimum) return nullptr;
  ConflateHeap *heap = static_cast<ConflateHeap *>(block);
  layOutHeap(&heap->cells, size, sizeof(z_stream));
  heap->stream = z_stream();
  heap->stream.zalloc = conflateAlloc;
  heap->stream.zfree = conflateFree;
  // conflateAlloc casts opaque to CellHeap, so cells must remain the first member. The stream lies
  // inside the block, which must therefore outlive it.
  heap->stream.opaque = heap;
  return &heap->stream;
}

void execHeapAddChunk(void *block, uint32_t size) {
  ExecHeapChunk *chunk = static_cast<ExecHeapChunk *>(block);
  layOutHeap(&chunk->cells, size, sizeof(ExecHeapChunk *));
  chunk->next = execHeapChunks;
  execHeapChunks = chunk;
  ntMemMakeExecutable((uint32_t)(uintptr_t)block, size);
}

void *execHeapAlloc(uint32_t n) {
  for (ExecHeapChunk *chunk = execHeapChunks; chunk; chunk = chunk->next)
    if (void *p = conflateAlloc(chunk, 1, n)) return p;
  if (!execHeapChunkSize) {
    uint32_t page = ntMemPageSize();
    execHeapChunkSize = page > ExecHeapChunkMinimum ? page : ExecHeapChunkMinimum;
  } else if (n >= 131037) {
    return nullptr;
  }
  uint32_t address = 0, size = execHeapChunkSize;
  if (!ntMemCommit(&address, &size)) return nullptr;
  execHeapAddChunk(reinterpret_cast<void *>((uintptr_t)address), size);
  // The new chunk is now the head of the list, so the request goes to it.
  return conflateAlloc(execHeapChunks, 1, n);
}

void execHeapFree(void *data) {
  uint32_t a = (uint32_t)(uintptr_t)data;
  for (ExecHeapChunk *chunk = execHeapChunks; chunk; chunk = chunk->next)
    if ((uint32_t)(uintptr_t)chunk <= a && a < chunk->cells.end) {
      freeCell(&chunk->cells, data);
      return;
    }
}

#define ENTRY(f) {#f, reinterpret_cast<void *>(f)}
// Names such as deflateInit_ keep their underscore because zlib.h offers the plain forms as
// macros, which have no address.
const NamedEntryPoint zlibEntryPoints[] = {
  ENTRY(adler32), ENTRY(crc32), ENTRY(get_crc_table), ENTRY(compress), ENTRY(compress2),
  ENTRY(deflate), ENTRY(deflateCopy), ENTRY(deflateEnd), ENTRY(deflateInit_), ENTRY(deflateInit2_),
  ENTRY(deflateParams), ENTRY(deflateReset), ENTRY(deflateSetDictionary), ENTRY(inflate), ENTRY(inflateEnd),
  ENTRY(inflateInit_), ENTRY(inflateInit2_), ENTRY(inflateReset), ENTRY(inflateSetDictionary), ENTRY(inflateSync),
  ENTRY(inflateSyncPoint), ENTRY(gzopen), ENTRY(gzdopen), ENTRY(gzsetparams), ENTRY(gzread),
  ENTRY(gzwrite), ENTRY(gzprintf), ENTRY(gzputs), ENTRY(gzgets), ENTRY(gzputc),
  ENTRY(gzgetc), ENTRY(gzflush), ENTRY(gzseek), ENTRY(gztell), ENTRY(gzrewind),
  ENTRY(gzeof), ENTRY(gzclose), ENTRY(gzerror), ENTRY(uncompress), ENTRY(zError),
  ENTRY(zlibVersion),
  ENTRY(oeConflateInitHeapObj), ENTRY(oeConflateInitAlloc),
};
#undef ENTRY
const uint32_t zlibEntryPointCount = sizeof zlibEntryPoints / sizeof *zlibEntryPoints;
