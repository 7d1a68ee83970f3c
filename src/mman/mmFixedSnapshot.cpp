// Fixed space in a snapshot: writing owned chunks and chained tables, and
// rebuilding the first segment's table at load with a running cursor.
#include "mmFixed.h"
#include <algorithm>
#include <vector>

// Gives a pointer as the 32-bit address used for chunk bodies and header words.
static uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

int fixedSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *dataBytes, uint64_t *tableBytes) {
  *dataBytes = *tableBytes = 0;
  // Adjacent owned chunks go out in one write: a run starts at an owned chunk and grows until a
  // free chunk or the end of the list. Free chunks add nothing to the data.
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) {
    ChunkDescriptor *c = s->table.first;
    while (c) {
      if (!c->owner) {
        c = c->next;
        continue;
      }
      uint32_t start = c->body, end = start;
      while (c && c->owner) {
        end = chunkEnd(c);
        c = c->next;
      }
      if (sink->write(sink->context, reinterpret_cast<const void *>((uintptr_t)start), end - start)) return -1;
      *dataBytes += end - start;
    }
  }
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) {
    ChunkDescriptor *m = s->table.last;
    // The marker is built in the live table, so the real descriptor is kept here and put back
    // before the write's result is looked at; a failed write still leaves the table usable.
    ChunkDescriptor saved = *m;
    m->owner = smallIntegerOop((int32_t)chunkTableDescriptors(&s->table) + 1);
    m->next = s->next ? s->next->table.tableLow : nullptr;
    // The last segment has no next one to measure to, so its marker keeps the size of its own free
    // chunk.
    if (s->next) m->size = (int32_t)((s->next->table.first->body - s->table.first->body) / 4);
    uint32_t bytes = (chunkTableDescriptors(&s->table)) * sizeof(ChunkDescriptor);
    int r = sink->write(sink->context, s->table.tableLow, bytes);
    *m = saved;
    if (r) return -1;
    *tableBytes += bytes;
  }
  return 0;
}

namespace {
struct StoredChunk {
  uint32_t body, owner, size;
};
}

// Everything is checked before the segment's table or any header is changed, so an answer of 0
// leaves both as they were.
int fixedSpaceLoadTables(const uint32_t *descriptors, uint32_t words, uint64_t dataBytes,
                         uint32_t (*relocOwner)(uint32_t)) {
  FixedSegment *seg = firstFixedSegment;
  if (!seg || words % ChunkDescriptorWords || dataBytes % 4) return 0;
  uint32_t n = words / ChunkDescriptorWords;
  const ChunkDescriptor *d = reinterpret_cast<const ChunkDescriptor *>(descriptors);
  // Owned chunks in writing order: segment blocks in chain order, each
  // block's chunks in address order.
  std::vector<StoredChunk> owned;
  uint32_t pos = 0;
  bool ended = false;
  // Each pass takes one segment's block, whose length comes from its marker. Blocks of 3 and 2
  // descriptors have markers holding 4 and 3, and pos goes 0, 3, 5.
  while (pos < n && !ended) {
    uint32_t m = pos;
    while (m < n && !isSmallInteger(d[m].owner)) m++;
    if (m == n) return 0;
    int32_t count = smallIntegerValue(d[m].owner) - 1;
    // The marker must lie inside the block it measures, and the block inside the input; the sum is
    // made in 64 bits so that a huge count cannot wrap.
    if (count < 1 || (uint64_t)pos + (uint32_t)count > n || m >= pos + (uint32_t)count) return 0;
    std::vector<StoredChunk> block;
    for (uint32_t i = pos; i < pos + (uint32_t)count; i++) {
      if (i == m || d[i].owner == 0) continue;
      // Sizes are signed, so this also refuses negative ones.
      if (!isPointerOop(d[i].owner) || d[i].size < 2) return 0;
      block.push_back({d[i].body, d[i].owner, (uint32_t)d[i].size});
    }
    // Table order need not be address order, but the data was written by address, and the cursor
    // below pairs the two by position.
    std::sort(block.begin(), block.end(), [](const StoredChunk &a, const StoredChunk &b) { return a.body < b.body; });
    owned.insert(owned.end(), block.begin(), block.end());
    ended = d[m].next == nullptr;
    pos += (uint32_t)count;
  }
  // Descriptors left over after the final marker, or a chain without one, make the input
  // malformed.
  if (!ended || pos != n) return 0;

  uint32_t base = addrOf(seg) + sizeof(FixedSegment);
  uint32_t end = addrOf(seg->table.tableTop) + sizeof(ChunkDescriptor);
  uint64_t used = 0;
  for (const StoredChunk &c : owned) used += c.size;
  if (4 * used != dataBytes) return 0;
  uint64_t tableBytes = (owned.size() + 1) * (uint64_t)sizeof(ChunkDescriptor);
  // Bodies grow up and descriptors grow down in the same area, with one descriptor extra for the
  // free chunk. An exact fit is accepted and leaves a free chunk of zero words.
  if (base + 4 * used + tableBytes > end) return 0;
  // A chunk's first word is its byte count, which must fit the chunk's stated size.
  for (uint64_t i = 0, at = base; i < owned.size(); at += 4ull * owned[i].size, i++) {
    uint32_t bytes = *reinterpret_cast<const uint32_t *>((uintptr_t)at);
    if (fixedChunkWords(bytes) > owned[i].size) return 0;
  }

  ChunkTable *t = &seg->table;
  ChunkDescriptor *top = reinterpret_cast<ChunkDescriptor *>((uintptr_t)(end - sizeof(ChunkDescriptor)));
  ChunkDescriptor *prev = nullptr;
  uint32_t at = base;
  // The extra last pass makes the free chunk. With base 0x1000 and sizes of 4 and 6 words, the
  // chunks land at 0x1000 and 0x1010, their dataPtrs are 0x1004 and 0x1014, and the free chunk
  // starts at 0x1028.
  for (size_t i = 0; i <= owned.size(); i++) {
    ChunkDescriptor *c = top - i;
    if (i < owned.size()) {
      uint32_t header = relocOwner(owned[i].owner);
      *c = {prev, nullptr, header, at, (int32_t)owned[i].size};
      headerOf(header)->dataPtr = at + 4;
      at += 4 * owned[i].size;
    } else {
      *c = {prev, nullptr, 0, at, (int32_t)((addrOf(c) - at) / 4)};
    }
    if (prev) prev->next = c;
    prev = c;
  }
  t->tableTop = top;
  t->tableLow = prev;
  t->first = top;
  t->last = t->firstFree = prev;
  t->freeWords = (uint32_t)prev->size;
  return 1;
}
