// Primitive 326: memory statistics.  Named slots carry fixed figures (the
// class decides how many it has room for); indexed slots describe each old
// segment and each fixed-space segment.
#include "mmStats.h"
#include "mmAllocate.h"
#include "mmChunk.h"
#include "mmFixed.h"
#include "mmGlobalGC.h"
#include "mmCompact.h"
#include "mmIncGC.h"
#include "mmBoot.h"
#include "mmEnumerate.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmObjectList.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "nmReclaim.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmStack.h"

// Gathers 69 figures into one array, then copies them and a row of figures per segment into a
// fresh instance of the receiver. A figure's slot number is its position in that array, so
// inserting or dropping one shifts those after it and breaks the tests for slot 23 and for 63
// named slots. Sizes held in words are multiplied by 4 to be reported in bytes. When an allocation
// fails, the primitive answers an error rather than a partly filled object.
enum : uint32_t {
  StatsMinNamed = 62,
  StatsFigures = 69,          // named slots 0..68 carry figures; later ones stay nil
  ChunkEntryBytes = 20,
};

static inline uint32_t *words(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// The lists are searched only when the tree yields nothing, so a chunk on a list is never compared
// with one in the tree. Answers 0 when both are empty.
uint32_t largestFreeChunk() {
  uint32_t best = 0;
  // A node's first word is its size in bytes and its fourth a link. Each step overwrites best, so
  // the answer is the largest only as long as that link leads to bigger chunks.
  for (uint32_t node = freeTree(); node; node = words(node)[3]) best = words(node)[0] >> 2;
  if (best) return best;
  // The index of a list is also the size of its chunks in words, so counting down meets the
  // largest first.
  for (uint32_t k = OldFreeListCount; k >= 1; k--)
    if (freeLists[k]) return k;
  return 0;
}

// tableHigh is the address of the last 12-byte header, so 12 more gives the end of the segment.
static uint64_t oldSegmentBytes(const OldSegment *s) { return (uint64_t)s->tableHigh + 12 - s->dataStart; }
// tableLow lies one header below the first: with tableLow 0x1000 and tableHigh 0x1024 the headers
// are at 0x100C, 0x1018 and 0x1024, and 36 / 12 gives 3.
static uint64_t oldSegmentEntries(const OldSegment *s) { return (s->tableHigh - s->tableLow) / 12; }
static uint64_t oldSegmentDataBytes(const OldSegment *s) { return s->dataTop - s->dataStart; }

// Measured from the first chunk's body through the descriptor at tableTop, so the descriptor table
// counts as part of the segment.
static uint64_t fixedSegmentBytes(const FixedSegment *s) {
  return (uint64_t)addrOf(s->table.tableTop) + ChunkEntryBytes - s->table.first->body;
}

static uint64_t largeSpaceBytes() { return (uint64_t)addrOf(largeSpace.tableTop) + ChunkEntryBytes - largeSpaceStart; }

// The figures of the named slots, in slot order.
static void namedFigures(uint64_t *v) {
  uint64_t oldBytes = 0, oldEntries = 0, oldData = 0, roomWords = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    oldBytes += oldSegmentBytes(s);
    oldEntries += oldSegmentEntries(s);
    oldData += oldSegmentDataBytes(s);
    if (oldSegmentRoom(s) > roomWords) roomWords = oldSegmentRoom(s);
  }
  uint64_t fixedBytes = 0, fixedUsed = 0, fixedEntries = 0;
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) {
    fixedBytes += fixedSegmentBytes(s);
    // Counts the bodies, a descriptor for each owned chunk and one more per segment: 100 words in
    // 3 chunks give 400 + 60 + 20 = 480 bytes.
    fixedUsed += 4ull * fixedSegmentOwnedWords(s) + ChunkEntryBytes * (uint64_t)fixedSegmentOwnedCount(s) + ChunkEntryBytes;
    fixedEntries += chunkTableDescriptors(&s->table);
  }
  // One contiguous piece is wanted, so the best chunk competes with the roomiest single segment,
  // not with the sum of all room.
  uint64_t largest = 4ull * largestFreeChunk();
  if (4 * roomWords > largest) largest = 4 * roomWords;
  // After perm space has been joined, its three figures read 0, just as when there is none.
  bool perm = permPresent && !permJoined;
  const IncGCStatistics &inc = incGCStats;
  uint64_t figures[StatsFigures] = {
    12, 4, 4,
    (rtEnd - rtStart) / 4, rtCount(),
    edenEnd - edenStart, edenAllocPtr - edenStart, edenSoftLimit - edenStart,
    pastSpace.end - pastSpace.start, pastSpace.top - pastSpace.start,
    scavengeTenureThreshold(),
    largeSpaceBytes(), 4ull * largeSpaceLiveWords() + ChunkEntryBytes * (uint64_t)largeSpaceLiveChunks() + ChunkEntryBytes,
    4ull * largeSoftLimit, largeSpaceLiveChunks(),
    ChunkEntryBytes,
    freeHeaderCount, freeChunkCount, 4ull * oldFreeWords,
    oldAllocStats.treeMisses, oldAllocStats.splits, oldAllocStats.exactHits, oldAllocStats.probes,
    0,   // the collector's state: a Character, set below
    inc.objectsMarked, inc.bytesMarked, inc.weakFound, inc.weakBytesFound,
    inc.unmarkHeadersVisited,
    inc.weakNilled, inc.weakBytesNilled,
    inc.objectsAllocatedSweeping, inc.bytesAllocatedSweeping,
    inc.sweepHeadersVisited, inc.objectsFreed, inc.bytesFreed,
    4ull * oldSpaceRoomWords(), 4ull * oldSpaceReserve, 4ull * oldSpaceFreeWords(), lowSpaceLimit,
    oldBytes, oldEntries, oldData, oldSegmentCount(),
    scavengeCount, incGCCycleCount, gcCount, compactionCount,
    4 * spaceSizes.stack, 4 * spaceSizes.codeCache,
    perm ? (uint64_t)permTableHigh + 12 - permDataStart : 0, perm ? (permTableHigh - permTableLow) / 12 : 0,
    perm ? permDataEnd - permDataStart : 0,
    oldRt ? objectListCapacity(oldRt) : 0, oldRt ? objectListCount(oldRt) : 0,
    ggcCount,
    fixedSegmentCount(), fixedBytes, fixedUsed, fixedEntries,
    ChunkEntryBytes,
    heapEnumerationRate,
    largest,
    pageStealCount, markStackOverflowCount, weakListOverflowCount,
    nmFlushCount,
    incGCAbortCount, incGCOverflowCount,
  };
  for (uint32_t i = 0; i < StatsFigures; i++) v[i] = figures[i];
}

// Stores a figure: a SmallInteger, else a LargePositiveInteger; false when
// that cannot be made.
static bool storeFigure(oop answer, uint32_t i, uint64_t value) {
  oop v = value <= (uint64_t)SmallIntegerMax ? smallIntegerOop((int32_t)value)
                                             : uint64ToInteger((uint32_t)value, (uint32_t)(value >> 32));
  if (!v) return false;
  storeSlot(answer, i, v);
  return true;
}

static uint32_t fail(int error) { return primFailCode(primitiveError(error), 1); }

static uint32_t primMemoryStatistics(oop receiver, oop reset) {
  if (classKind(receiver) == 0) return fail(PrimErrBadReceiver);
  uint32_t format = classFormatOf(receiver);
  uint32_t named = formatNamedSlots(format);
  // The answer needs pointer slots, both named and indexed, because a figure may be a
  // LargePositiveInteger object.
  if (!formatIsIndexable(format) || !formatHasPointers(format) || named < StatsMinNamed) return fail(PrimErrBadReceiver);
  if (reset != trueObject() && reset != falseObject()) return fail(PrimErrBadArgument);
  // Taken before the answer is allocated, so the named figures do not include the answer itself.
  uint64_t figures[StatsFigures];
  namedFigures(figures);
  bool withLargest = named >= 63;
  uint32_t fixedSlots = withLargest ? 4 : 3;
  // A class with fewer than 63 named slots gets no largest-free figure, in the named slots or in
  // the fixed-space rows. Two old segments and one fixed segment need 6 + 3 = 9 indexed slots, or
  // 10 with it.
  uint64_t indexed = 3ull * oldSegmentCount() + (uint64_t)fixedSlots * fixedSegmentCount();
  oop answer = instantiateClassSize(receiver, (int32_t)indexed);
  if (!answer) return fail(PrimErrNoMemory);
  uint32_t i = 0;
  for (; i < named && i < StatsFigures; i++) {
    if (i == 23) storeSlot(answer, i, characterOop(incGCState));
    else if (!storeFigure(answer, i, figures[i])) return fail(PrimErrNoMemory);
  }
  // Indexed slots follow the last named one, even where the figures ran out earlier: with 75 named
  // slots the loop stops at 69 and the rows start at 75.
  i = named;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    uint64_t row[3] = {oldSegmentBytes(s), oldSegmentEntries(s), oldSegmentDataBytes(s)};
    for (uint64_t v : row)
      if (!storeFigure(answer, i++, v)) return fail(PrimErrNoMemory);
  }
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) {
    uint64_t row[4] = {fixedSegmentBytes(s), chunkTableDescriptors(&s->table), 4ull * fixedSegmentOwnedWords(s),
                       4ull * fixedSegmentLargestFree(s)};
    for (uint32_t k = 0; k < fixedSlots; k++)
      if (!storeFigure(answer, i++, row[k])) return fail(PrimErrNoMemory);
  }
  if (reset == trueObject()) {
    // Only these four counters are cleared, after their old values were stored; a failure above
    // leaves them running.
    oldAllocStats.treeMisses = oldAllocStats.splits = oldAllocStats.exactHits = oldAllocStats.probes = 0;
  }
  return answer;
}

void registerMemoryStatisticsPrimitives() { tPrimDefine(326, (const void *)primMemoryStatistics, 1); }
