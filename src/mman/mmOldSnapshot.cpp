// Old space's part of a snapshot.
#include "mmOldSnapshot.h"
#include "mmOld.h"

// Streams old space to a sink in separate passes over the segment list. The pieces go through
// writeCounted, which skips the sink for an empty piece and raises the count only after a
// successful write.
static int writeCounted(const SnapshotSink *sink, uint32_t from, uint32_t bytes, uint64_t *count) {
  if (bytes && sink->write(sink->context, reinterpret_cast<const void *>((uintptr_t)from), bytes)) return -1;
  *count += bytes;
  return 0;
}

int oldSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *bytes) {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (writeCounted(sink, s->dataStart, s->dataTop - s->dataStart, bytes)) return -1;
  if (oldSegmentCount() > 1)
    for (OldSegment *s = firstOldSegment; s; s = s->next) {
      // Table entries lie in (tableLow, tableHigh], so the lowest starts at tableLow + 12 and the
      // difference is their total size.
      uint32_t row[4] = {s->dataStart, s->dataTop - s->dataStart, s->tableLow + 12, s->tableHigh - s->tableLow};
      if (writeCounted(sink, (uint32_t)(uintptr_t)row, sizeof row, bytes)) return -1;
    }
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (writeCounted(sink, s->tableLow + 12, s->tableHigh - s->tableLow, bytes)) return -1;
  return 0;
}
