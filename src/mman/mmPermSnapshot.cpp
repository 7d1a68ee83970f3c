// Perm space in a snapshot: the data area, then the table from its lowest entry.
#include "mmPerm.h"
#include "mmOldSnapshot.h"

int permSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *bytes) {
  if (permDataEnd > permDataStart) {
    uint32_t n = (permDataEnd - permDataStart) & ~3u;
    if (sink->write(sink->context, reinterpret_cast<const void *>((uintptr_t)permDataStart), n)) return -1;
    *bytes += n;
  }
  uint32_t table = permTableHigh + 12 - (permTableLow + 12);
  if (table) {
    if (sink->write(sink->context, reinterpret_cast<const void *>((uintptr_t)(permTableLow + 12)), table)) return -1;
    *bytes += table;
  }
  return 0;
}
