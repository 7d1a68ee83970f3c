// Object lists: unbounded lists of oops in a ring of 1000-entry byte-object
// segments in old space.  A list is the oop of its current segment.
#pragma once
#include <cstdint>
#include "mmObject.h"

enum : uint32_t {
  ObjectListEntries = 1000,
  ObjectListSegmentBytes = 4012,   // count, next, previous, entries
};

inline uint32_t *objectListWords(oop segment) { return slotsOf(headerOf(segment)); }
inline uint32_t &objectListSegCount(oop segment) { return objectListWords(segment)[0]; }
inline oop &objectListNext(oop segment) { return objectListWords(segment)[1]; }
inline oop &objectListPrev(oop segment) { return objectListWords(segment)[2]; }
inline oop *objectListEntries(oop segment) { return objectListWords(segment) + 3; }

// keep-test: answers non-zero to keep the entry; may set *stop to end the scan.
typedef int (*ObjectListKeepTest)(oop entry, int *stop);
typedef void (*ObjectListRejectAction)(oop entry);
void emptyAction(oop entry);

oop newObjectList();
int growObjectList(oop *list);
inline int objectListAppend(oop *list, oop value) {
  uint32_t &count = objectListSegCount(*list);
  if (count < ObjectListEntries) {
    objectListEntries(*list)[count++] = value;
    return 1;
  }
  if (!growObjectList(list)) return 0;
  objectListEntries(*list)[0] = value;
  objectListSegCount(*list) = 1;
  return 1;
}
void objectListPopSegment(oop *list);
uint32_t objectListCount(oop list);
uint32_t objectListCapacity(oop list);
bool objectListContains(oop value, oop list);
bool objectListHasSegment(oop list, oop segment);
uint32_t objectListScan(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject, uint32_t start,
                        uint32_t maxObjects, int *done, int *stop, uint32_t *count);
uint32_t objectListScanBudgeted(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject, uint32_t start,
                                int checkInterrupts, uint32_t maxObjects, int32_t maxBytes, int *done, int *stop,
                                uint32_t *count);
void objectListFilter(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject);
void objectListFilterAndEmpty(oop *list, ObjectListKeepTest keep, ObjectListRejectAction reject);
void objectListReleaseEmpty(oop *list);
void freeObjectListBodies(oop *list);
void freeObjectListRing(oop list);
void markObjectListSegments(oop list);
void markObjectListSegmentsNotPerm(oop list);
struct ImageRelocation;
// Image load: swaps and relocates every segment's count, ring links and
// entries; a perm segment's class word and body pointer are relocated first
// when relocate is set.
void objectListLoad(int swap, int relocate, oop list, const ImageRelocation *relocation);
// Forwards the ring links and every entry after compaction.
void objectListFollowForwarded(oop *list);
