// Writing the spaces into a snapshot: where the bytes go, and old space's
// part of the image.
#pragma once
#include <cstdint>

// A writer's destination: write answers 0, or -1 on a short write.
struct SnapshotSink {
  void *context;
  int (*write)(void *context, const void *data, uint32_t bytes);
};

// Every segment's data in list order; with more than one segment, a row of
// four words per segment (data start, data bytes, lowest table entry, table
// bytes); then every segment's table entries from the lowest up.  Adds the
// bytes written to *bytes; 0, or -1 on a short write.
int oldSpaceWriteSnapshot(const SnapshotSink *sink, uint64_t *bytes);
