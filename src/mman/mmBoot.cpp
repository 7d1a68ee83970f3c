// The memory boot: space sizing, the layout of the boot block, reading the
// segments, and the order of the steps that follow.
#include "mmBoot.h"
#include "exError.h"
#include "exExit.h"
#include "glue.h"
#include "exImage.h"
#include "exOption.h"
#include "exStart.h"
#include "mmFixed.h"
#include "mmImage.h"
#include "mmLarge.h"
#include "mmLoad.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmScheduler.h"
#include "mmSpaces.h"
#include "ntalarm.h"
#include "ntmemory.h"
#include "vmStack.h"
#include <cstdlib>

SpaceSizes spaceSizes;
SpaceLayout spaceLayout;
// The return address recorded with the host-stack anchor.
static uint32_t bootAnchorReturn;

// The stack zone on its part of the block, in whole pages.
static int bootStackZone(uint32_t zone, uint32_t bytes) {
  return stackZoneInitialize(reinterpret_cast<void *>((uintptr_t)zone), bytes / PAGE_BYTES);
}
int (*bootStackZoneHook)(uint32_t zone, uint32_t bytes) = bootStackZone;
int (*bootTranslatorHook)(uint32_t codeCache, uint32_t bytes);
void (*bootInlineLevelHook)();

enum : uint32_t {
  DefaultEdenBytes = 307200,
  DefaultSurvivorBytes = 61440,
  DefaultLargeBytes = 204800,
  DefaultStackBytes = 40960,
  DefaultCodeCacheBytes = 655360,
  DefaultFixedBytes = 204800,
  BlockAlignment = 32768,
  BootReserveBytes = 102400,
  SpareWords = 3,          // one after each new-space area
  DescriptorWords = 9,     // perm's and the fixed segment's descriptors
  OldSegmentExtraWords = 11,
  FixedMinimumWords = 1024,
};

// The option's bytes when given, else the header factor (x10000) of the default.
static uint64_t sizeBytes(uint32_t option, uint32_t factor, uint32_t defaultBytes) {
  if (option) return option;
  return (uint64_t)((double)factor / 10000.0 * defaultBytes);
}

static uint64_t words(uint64_t bytes) { return (bytes + 3) / 4; }
static uint64_t atLeast(uint64_t a, uint64_t b) { return a > b ? a : b; }

void mmComputeSpaceSizes(SpaceSizes *s) {
  const ImageHeader &h = imageHeader;
  s->eden = atLeast(words(sizeBytes(edenSize, h.edenFactor, DefaultEdenBytes)), 5000);
  s->survivor = atLeast(atLeast(words(sizeBytes(survivorSize, h.survivorFactor, DefaultSurvivorBytes)), 1250),
                        words(h.newBytes));
  s->large = atLeast(words(sizeBytes(largeSpaceSize, h.largeFactor, DefaultLargeBytes)),
                     words((uint64_t)h.largeDataBytes + h.largeTableBytes) + 5000);
  s->stack = atLeast(words(sizeBytes(stackSpaceSize, h.stackFactor, DefaultStackBytes)), 3072);
  uint32_t codeOption = codeCacheSize ? codeCacheSize : nmethodZoneSize;
  uint64_t code = words(sizeBytes(codeOption, h.codeCacheFactor, DefaultCodeCacheBytes));
  s->codeCache = code < 25000 ? 25000 : code > 4194304 ? 4194304 : code;
  // The fixed area holds at least its one-descriptor table and a chunk.
  s->fixed = atLeast(atLeast(words(sizeBytes(fixedSpaceSize, h.fixedFactor, DefaultFixedBytes)),
                             words((uint64_t)h.fixedDataBytes + h.fixedTableBytes)),
                     FixedMinimumWords);
  uint64_t permBytes = (uint64_t)h.permDataBytes + h.permTableBytes;
  uint64_t rows = h.oldSegmentsLess1 ? ((uint64_t)h.oldSegmentsLess1 + 1) * 16 : 0;
  s->firstOld = words((uint64_t)h.oldDataBytes + h.oldTableBytes) + words(rows) + OldSegmentExtraWords;
  s->perm = permBytes ? words(permBytes) + 2 : 0;
  if (h.loadPolicy == LoadPolicyPromote && !permBytes) s->perm = s->firstOld;
  s->blockBytes = 4 * (s->stack + s->codeCache + 2 * s->survivor + s->fixed + s->large + s->eden + s->firstOld +
                       s->perm + SpareWords + 2 * DescriptorWords);
}

void mmLayoutSpaces(const SpaceSizes *s, uint32_t base, SpaceLayout *l) {
  uint32_t a = base;
  auto take = [&a](uint64_t w) {
    uint32_t start = a;
    a += (uint32_t)(4 * w);
    return start;
  };
  l->block = base;
  l->blockBytes = (uint32_t)s->blockBytes;
  l->codeCache = take(s->codeCache);
  l->stackZone = take(s->stack);
  l->survivorA = take(s->survivor);
  l->survivorAEnd = take(1);
  l->survivorB = take(s->survivor);
  l->survivorBEnd = take(1);
  l->eden = take(s->eden);
  l->edenEnd = take(1);
  l->permDescriptor = take(DescriptorWords);
  l->perm = take(s->perm);
  l->permEnd = a;
  l->large = take(s->large);
  l->largeEnd = a;
  l->fixedDescriptor = take(DescriptorWords);
  l->fixed = take(s->fixed);
  l->fixedEnd = a;
  l->old = take(s->firstOld);
  l->oldEnd = a;
  bool pastIsA = imageHeader.survivorLow == imageHeader.pastStart;
  l->past = pastIsA ? l->survivorA : l->survivorB;
  l->pastEnd = pastIsA ? l->survivorAEnd : l->survivorBEnd;
  l->future = pastIsA ? l->survivorB : l->survivorA;
  l->futureEnd = pastIsA ? l->survivorBEnd : l->survivorAEnd;
  // Promote reads the old segments into the perm area, whose descriptor
  // words then serve the segment.
  bool promote = imageHeader.loadPolicy == LoadPolicyPromote && !imageHeader.permDataBytes && !imageHeader.permTableBytes;
  l->stored = promote ? l->permDescriptor : l->old;
  l->storedEnd = promote ? l->permDescriptor + (uint32_t)(4 * s->firstOld) : l->oldEnd;
}

// One segment of the body; a segment of 0 bytes is not read.
static bool readSegment(uint32_t to, uint32_t bytes) {
  if (!bytes) return true;
  return readImageBytes(reinterpret_cast<void *>((uintptr_t)to), bytes) == bytes;
}

static void readFailed(const char *message) { reportError(message, ErrorSeverityError | 1, nullptr, 0); }

// Perm data at the bottom of its area, its table right after it.
static bool readPerm(uint32_t at) {
  const ImageHeader &h = imageHeader;
  if (h.permDataBytes % 4 || h.permTableBytes % ObjectTableEntryBytes) return false;
  return readSegment(at, h.permDataBytes) && readSegment(at + h.permDataBytes, h.permTableBytes);
}

static bool readCaches() {
  const SpaceLayout &l = spaceLayout;
  const ImageHeader &h = imageHeader;
  if (h.newBytes % 4 || h.largeDataBytes % 4 || h.largeTableBytes % ChunkDescriptorBytes || h.fixedDataBytes % 4 ||
      h.fixedTableBytes % ChunkDescriptorBytes)
    return false;
  // Large and fixed tables are read to the tops of their areas, where the
  // load rebuilds them.
  return readSegment(l.past, h.newBytes) && readSegment(l.large, h.largeDataBytes) &&
         readSegment(l.largeEnd - h.largeTableBytes, h.largeTableBytes) &&
         readSegment(l.fixed, h.fixedDataBytes) && readSegment(l.fixedEnd - h.fixedTableBytes, h.fixedTableBytes);
}

// Old data from the segment's bottom, the segment rows in the room above
// it, the tables below the table high 20 bytes under the segment's end.
static bool readOld(uint32_t region, uint32_t end) {
  const ImageHeader &h = imageHeader;
  if (h.oldDataBytes % 4 || h.oldTableBytes % ObjectTableEntryBytes) return false;
  uint32_t data = region + 4 * DescriptorWords;
  uint32_t rows = h.oldSegmentsLess1 ? (h.oldSegmentsLess1 + 1) * 16 : 0;
  return readSegment(data, h.oldDataBytes) && readSegment(data + h.oldDataBytes, rows) &&
         readSegment(end - 8 - h.oldTableBytes, h.oldTableBytes) && endImageInflate();
}

// The spaces' globals before anything is read: new space, perm bounds,
// the fixed segment and the first old segment.
static void setUpSpaces() {
  const SpaceLayout &l = spaceLayout;
  const ImageHeader &h = imageHeader;
  uint32_t edenWords = (l.edenEnd - l.eden) / 4;
  double rest = (1.0 - h.edenReserveFactor / 10000.0) * edenWords;
  uint32_t reserve = !h.edenReserveFactor ? 1024 : rest > 0 ? (uint32_t)rest : 0;
  newSpaceInit(l.eden, l.edenEnd, reserve, {l.past, l.past + h.newBytes, l.pastEnd}, {l.future, l.future, l.futureEnd});
  bool promote = l.stored != l.old;
  if (h.permDataBytes || h.permTableBytes) {
    permDataStart = l.perm;
    permDataEnd = l.perm + h.permDataBytes;
    permTableLow = permDataEnd - ObjectTableEntryBytes;
    permTableHigh = permDataEnd + h.permTableBytes - ObjectTableEntryBytes;
    permSpaceEnd = permTableHigh + ObjectTableEntryBytes;
    permPresent = 1;
  } else {
    permSpaceEmptyAt(l.perm);
    permSpaceEnd = l.perm;
    permPresent = 0;
  }
  permFreeChain = 0;
  fixedSpaceInit(reinterpret_cast<FixedSegment *>((uintptr_t)l.fixedDescriptor), l.fixedEnd);
  uint32_t reserveWords = (l.survivorA - l.stackZone) / 4 + (l.pastEnd - l.past) / 4 + edenWords;
  initFirstOldSegment(l.stored, h.oldDataBytes / 4, h.oldTableBytes / ObjectTableEntryBytes,
                      (l.storedEnd - l.stored) / 4, 0, 0, 0, h.freeBlocks, h.freeWords, reserveWords);
  if (promote) {
    // The block's own old area follows as an empty segment.
    OldSegment *rest = reinterpret_cast<OldSegment *>((uintptr_t)l.old);
    oldSegmentInit(rest, (l.oldEnd - l.old) / 4, 0);
    firstOldSegment->next = rest;
    rest->prev = firstOldSegment;
    lastOldSegment = rest;
  }
}

int mmInitSpaces() {
  mmComputeSpaceSizes(&spaceSizes);
  if (spaceSizes.blockBytes > 0xFFFFFFFFull - BlockAlignment) return 0;
  bool placed;
  uint32_t regionSize;
  uint32_t block = allocateAlignedRegion((uint32_t)spaceSizes.blockBytes, false, 0, BlockAlignment,
                                         MemAccessRead | MemAccessWrite, &placed, &regionSize);
  if (!block) return 0;
  mmLayoutSpaces(&spaceSizes, block, &spaceLayout);
  const SpaceLayout &l = spaceLayout;
  ntProfileSetRange(l.codeCache, l.stackZone - l.codeCache);
  if (l.perm < l.block || l.perm > l.old) {
    reportError("Order of memory space is invalid", ErrorSeverityError | 4, nullptr, 0);
    return 0;
  }
  bool promote = l.stored != l.old;
  if (!readPerm(promote ? l.old + 4 * DescriptorWords : l.perm)) {
    readFailed("Can't initialize PermSpace");
    return 0;
  }
  if (bootStackZoneHook && !bootStackZoneHook(l.stackZone, l.survivorA - l.stackZone)) {
    reportError("Can't allocate stack zone", 4, nullptr, 0);
    reportError("Can't initialize VM caches", 4, nullptr, 0);
    return 0;
  }
  setUpSpaces();
  if (!readCaches()) {
    readFailed(nullptr);
    reportError("Can't initialize VM caches", 4, nullptr, 0);
    return 0;
  }
  if (!readOld(l.stored, l.storedEnd)) {
    readFailed("Can't initialize OldSpace");
    return 0;
  }
  return 1;
}

// The code cache made executable and the translator started on it.
static void startTranslator() {
  const SpaceLayout &l = spaceLayout;
  ntMemMakeExecutable(l.codeCache, l.stackZone - l.codeCache);
  if (bootTranslatorHook && !bootTranslatorHook(l.codeCache, l.stackZone - l.codeCache))
    reportError("Can't initialize N-method zone", ErrorSeverityFatal | 4, __FILE__, __LINE__);
}

static void loadAndRegister() {
  mmLoadImage();
  mmRegisterPrimitives();
  initializePrimitiveModules();
  initializeExtensions();
}

void mmBootAfterRead() {
  startTranslator();
  loadAndRegister();
}

void mmBootMemory() {
  void *reserve = malloc(BootReserveBytes);
  if (!reserve) reportError("Insufficient memory.", ErrorSeverityFatal | 4, __FILE__, __LINE__);
  if (!mmInitSpaces()) reportError(nullptr, ErrorSeverityFatal | ErrorSeverityError | 4, nullptr, 0);
  startTranslator();
  free(reserve);
  loadAndRegister();
  if (bootInlineLevelHook) bootInlineLevelHook();
  // The glue's call-outs run on the host stack from here; a call-in that
  // unwinds to this point comes back with a non-zero answer.
  if (!glueSetCStackAnchor(&bootAnchorReturn)) activateFirstProcess();
  vmExit((int)lastErrorCode);
}
