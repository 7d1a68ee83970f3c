// Relocation at load: every stored address becomes the address its object
// or body has in the boot block.  Stored addresses are checked against the
// stored spaces; one that lies in none is a bad image.
#include "mmLoad.h"
#include "mmBoot.h"
#include "mmFixed.h"
#include "mmImage.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include <initializer_list>
#include <vector>

bool relocatePermByTables;
bool permLoadedInPlace = true;

namespace {

struct Range {
  uint32_t stored, bytes, loaded;
  bool holds(uint32_t a) const { return a >= stored && a - stored < bytes; }
  uint32_t map(uint32_t a) const { return loaded + (a - stored); }
};

// Each stored old segment: its data and its table, and where they landed.
struct StoredSegment {
  Range data, table;
};

std::vector<StoredSegment> segments;
Range past, permData, permTable, largeData, largeTable;
oop storedRtArray;      // the Rt's storage as stored: its slots are entries
oop loadedRtArray;
oop byteArrayClass;

uint32_t *wordsAt(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

uint32_t mapTable(const Range &r, uint32_t a) {
  if ((a - r.stored) % ObjectTableEntryBytes) badImageOop();
  return r.map(a);
}

// A stored body or free-chunk address of old or perm data.
uint32_t relocateData(uint32_t a) {
  for (const StoredSegment &s : segments)
    if (s.data.holds(a)) return s.data.map(a);
  if (permData.holds(a)) return permData.map(a);
  badImageOop();
}

uint32_t relocateDataOrZero(uint32_t a) { return a ? relocateData(a) : 0; }

// Body address of an old or perm header: large and fixed bodies are set by
// their chunk tables, an empty body is 0.
void relocateBody(ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  if (code == SizeLarge || code == SizeFixed) return;
  h->dataPtr = code == 0 ? 0 : relocateData(h->dataPtr);
}

void relocateSlots(ObjectHeader *h) {
  if (!hasPointers(h) || !h->dataPtr || sizeCode(h) > SizeExtended || oopOf(h) == loadedRtArray) return;
  oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) slots[i] = relocateStoredOop(slots[i]);
}

void relocateHeader(ObjectHeader *h) {
  h->klass = relocateStoredOop(h->klass);
  relocateBody(h);
  if (!loadedBodyFits(h)) badImageOop();
  relocateSlots(h);
}

// A stored segment row: data start, data bytes, table start, table bytes.
void collectSegments() {
  const ImageHeader &hd = imageHeader;
  segments.clear();
  uint32_t data = firstOldSegment->dataStart, table = firstOldSegment->tableLow + ObjectTableEntryBytes;
  if (!hd.oldSegmentsLess1) {
    segments.push_back({{hd.oldData, hd.oldDataBytes, data}, {hd.oldTable, hd.oldTableBytes, table}});
    return;
  }
  const uint32_t *row = wordsAt(data + hd.oldDataBytes);
  uint64_t dataTotal = 0, tableTotal = 0;
  for (uint32_t i = 0; i <= hd.oldSegmentsLess1; i++, row += 4) {
    if (row[1] % 4 || row[3] % ObjectTableEntryBytes) badImageOop();
    segments.push_back({{row[0], row[1], data + (uint32_t)dataTotal}, {row[2], row[3], table + (uint32_t)tableTotal}});
    dataTotal += row[1];
    tableTotal += row[3];
  }
  if (dataTotal != hd.oldDataBytes || tableTotal != hd.oldTableBytes) badImageOop();
}

bool nothingMoves() {
  if (segments.size() != 1) return false;
  const StoredSegment &s = segments[0];
  for (const Range *r : std::initializer_list<const Range *>{&past, &permData, &permTable, &largeData, &largeTable, &s.data, &s.table})
    if (r->stored != r->loaded) return false;
  return true;
}

// The stored registry's slot i, read before anything is relocated: the
// registry is a pointer object of at least the slots the engine reads.
oop storedRegistrySlot(uint32_t i) {
  if (!isPointerOop(imageHeader.registry)) badImageOop();
  ObjectHeader registry = *headerOf(relocateStoredOop(imageHeader.registry));
  if (!registry.klass || !hasPointers(&registry) || sizeCode(&registry) > SizeExtended) badImageOop();
  registry.dataPtr = relocateData(registry.dataPtr);
  if (!loadedBodyFits(&registry) || slotCount(&registry) < SysOopEngineSlots) badImageOop();
  return slotsOf(&registry)[i];
}

void relocateOldTable(bool moves, std::vector<ObjectHeader *> &emptied) {
  freeHeaderList = moves ? 0 : imageHeader.freeHeaderList;
  freeHeaderCount = moves ? 0 : imageHeader.freeHeaderCount;
  for (const StoredSegment &s : segments)
    for (uint32_t a = s.table.loaded; a < s.table.loaded + s.table.bytes; a += ObjectTableEntryBytes) {
      ObjectHeader *h = headerOf(a);
      if (h->klass == 0) {
        if (!moves) continue;
        if (h->flags & (FlagIsMarked | FlagInRt)) emptied.push_back(h);
        else pushFreeHeader(h);
        continue;
      }
      if (moves) relocateHeader(h);
    }
}

// The block of the saved heads: the tree's root and the 64 lists from word 5.
const uint32_t FreeListHeadsWords = 5 + OldFreeListCount + 1;

void restoreFreeLists(bool moves) {
  const ImageHeader &hd = imageHeader;
  if (!hd.freeListHeads) return;
  uint32_t chunk = relocateData(hd.freeListHeads);
  if (hd.format == ImageFormat && hd.minor <= 1) {
    // A chain of blocks: a link with bit 0 set ends a one-word block, else
    // the block's second word is its size.
    uint64_t limit = oldSpaceDataWords(), seen = 0;
    for (uint32_t c = chunk; c;) {
      if (!inLoadedOldData(c, 1)) badImageOop();
      uint32_t link = wordsAt(c)[0], next = link & ~1u;
      uint32_t words = (link & 1) ? 1 : inLoadedOldData(c, 2) ? wordsAt(c)[1] : 0;
      if (!words || !inLoadedOldData(c, words) || (seen += words) > limit) badImageOop();
      if (next) wordsAt(c)[0] = relocateData(next) | (link & 1);
      c = next ? relocateData(next) : 0;
    }
    freeChunkCount = oldFreeWords = 0;
    freeChainToFreeLists(chunk);
    return;
  }
  // The heads: the tree's root and the 64 lists, 65 words from byte 20.
  if (!inLoadedOldData(chunk, FreeListHeadsWords)) badImageOop();
  checkStoredFreeLists(wordsAt(chunk) + 5, relocateData);
  restoreFreeListHeads(chunk, moves ? relocateData : nullptr);
}

// The large table as stored, read to the top of the area: links, owners
// and bodies relocated, every owner pointed at its chunk.
void loadLargeTable() {
  const SpaceLayout &l = spaceLayout;
  const ImageHeader &hd = imageHeader;
  uint32_t softLimit = 5000;
  uint32_t areaWords = (l.largeEnd - l.large) / 4;
  if (hd.largeSoftFactor) {
    double rest = (1.0 - hd.largeSoftFactor / 10000.0) * areaWords;
    softLimit = rest > 0 ? (uint32_t)rest : 0;
  }
  if (!hd.largeTableBytes) {
    largeSpaceInit(l.large, l.largeEnd, softLimit);
    return;
  }
  uint32_t n = hd.largeTableBytes / ChunkDescriptorBytes;
  ChunkDescriptor *table = reinterpret_cast<ChunkDescriptor *>((uintptr_t)largeTable.loaded);
  ChunkDescriptor *first = nullptr, *last = nullptr;
  auto link = [](ChunkDescriptor *d) {
    uint32_t a = (uint32_t)(uintptr_t)d;
    if (!a) return d;
    if (!largeTable.holds(a) || (a - largeTable.stored) % ChunkDescriptorBytes) badImageOop();
    return reinterpret_cast<ChunkDescriptor *>((uintptr_t)largeTable.map(a));
  };
  for (uint32_t i = 0; i < n; i++) {
    ChunkDescriptor *d = table + i;
    d->prev = link(d->prev);
    d->next = link(d->next);
    if (d->body < largeData.stored || d->body - largeData.stored > largeData.bytes) badImageOop();
    d->body = largeData.map(d->body);
    if (d->owner) {
      d->owner = relocateStoredOop(d->owner);
      if (!isPointerOop(d->owner) || !headerOf(d->owner)->klass) badImageOop();
      headerOf(d->owner)->dataPtr = d->body + 4;
    }
    if (!d->prev) first = d;
    if (!d->next) last = d;
  }
  if (!first || !last || last->owner) badImageOop();
  // The chunks must tile the area up to the table; the last one takes the rest.
  uint32_t at = l.large, count = 0;
  for (ChunkDescriptor *d = first; d; d = d->next) {
    if (d->body != at || ++count > n || (d != last && d->size <= 0)) badImageOop();
    at = chunkEnd(d);
  }
  if (count != n || last->body > largeTable.loaded) badImageOop();
  last->size = (int32_t)((largeTable.loaded - last->body) / 4);
  largeSpace.tableTop = table + n - 1;
  largeSpace.tableLow = table;
  largeSpace.first = first;
  largeSpace.last = last;
  largeSpaceStart = l.large;
  largeSoftLimit = softLimit;
  pendingRequest = 0;
  chunkRecomputeFirstFree(&largeSpace);
  chunkRecountFree(&largeSpace);
}

uint32_t fixedOwner(uint32_t stored) {
  uint32_t h = relocateStoredOop(stored);
  if (!isPointerOop(h) || !headerOf(h)->klass) badImageOop();
  return h;
}

void loadFixedTables() {
  const ImageHeader &hd = imageHeader;
  if (!hd.fixedTableBytes) return;
  const uint32_t *stored = wordsAt(spaceLayout.fixedEnd - hd.fixedTableBytes);
  if (!fixedSpaceLoadTables(stored, hd.fixedTableBytes / 4, hd.fixedDataBytes, fixedOwner)) badImageOop();
}

// The saved new objects: class words, bodies and pointer slots.
void relocatePastSpace() {
  uint32_t end = pastSpace.top;
  for (uint32_t a = pastSpace.start; a < end;) {
    ObjectHeader *h = headerOf(a);
    if (a + 12 > end) badImageOop();
    if (h->klass == 0) {
      a += 12 + 4 * h->flags;
      continue;
    }
    h->klass = relocateStoredOop(h->klass);
    uint32_t code = sizeCode(h);
    if (code != SizeLarge && code != SizeFixed && h->dataPtr) {
      if (!past.holds(h->dataPtr)) badImageOop();
      h->dataPtr = past.map(h->dataPtr);
    }
    if (!loadedBodyFits(h)) badImageOop();
    relocateSlots(h);
    uint32_t next = newSpaceNextObject(a);
    if (next <= a || next > end) badImageOop();
    a = next;
  }
}

void relocatePermFreeChain(bool moved) {
  uint32_t head = imageHeader.permFreeChain;
  permFreeChain = moved ? relocateDataOrZero(head) : head;
  if (!moved) return;
  for (uint32_t c = permFreeChain, n = 0; c; n++) {
    if ((c & 3) || n > permData.bytes / 4) badImageOop();
    uint32_t link = wordsAt(c)[0], next = link & ~1u;
    if (next) wordsAt(c)[0] = relocateData(next) | (link & 1);
    c = next ? relocateData(next) : 0;
  }
}

void relocatePermTable() {
  for (uint32_t a = permTable.loaded; a < permTable.loaded + permTable.bytes; a += ObjectTableEntryBytes) {
    ObjectHeader *h = headerOf(a);
    if (h->klass) relocateHeader(h);
  }
}

}  // namespace

uint32_t relocateStoredOop(uint32_t a) {
  if (a == 0 || (a & 1)) return a;
  if (a & 2) badImageOop();
  if (past.holds(a)) return past.map(a);
  for (const StoredSegment &s : segments)
    if (s.table.holds(a)) return mapTable(s.table, a);
  if (permTable.holds(a)) return mapTable(permTable, a);
  badImageOop();
}

void relocateObjectReferences(oop header) { relocateHeader(headerOf(header)); }

void relocateClassAndBody(oop header) {
  ObjectHeader *h = headerOf(header);
  h->klass = relocateStoredOop(h->klass);
  relocateBody(h);
}

void relocateImage() {
  const SpaceLayout &l = spaceLayout;
  const ImageHeader &hd = imageHeader;
  if (hd.knownSlots < SysOopEngineSlots) badImageOop();
  setLoadBodyAreas();
  collectSegments();
  past = {hd.pastStart, hd.newBytes, l.past};
  permData = {hd.permData, hd.permDataBytes, permDataStart};
  permTable = {hd.permTable, hd.permTableBytes, permTableLow + ObjectTableEntryBytes};
  largeData = {hd.largeData, hd.largeDataBytes, l.large};
  largeTable = {hd.largeTable, hd.largeTableBytes, l.largeEnd - hd.largeTableBytes};
  bool moves = !nothingMoves();
  bool permMoved = (hd.permDataBytes || hd.permTableBytes) &&
                   (permData.stored != permData.loaded || permTable.stored != permTable.loaded);
  storedRtArray = storedRegistrySlot(SysOopRtArray);
  loadedRtArray = relocateStoredOop(storedRtArray);
  byteArrayClass = relocateStoredOop(storedRegistrySlot(SysOopByteArrayClass));
  // Perm objects that refer out of perm space are listed in the remembered
  // tables; without a stored OldRt the whole perm table is relocated.
  relocatePermByTables = moves && !permMoved && hd.permTableBytes &&
                         storedRegistrySlot(SysOopOldRt) != storedRegistrySlot(SysOopNil);

  std::vector<ObjectHeader *> emptied;
  relocateOldTable(moves, emptied);
  restoreFreeLists(moves);
  sysOopRegistry = relocateStoredOop(hd.registry);
  loadLargeTable();
  loadFixedTables();
  if (moves) relocatePastSpace();
  relocatePermFreeChain(permMoved);
  if (moves && (permMoved || !relocatePermByTables)) relocatePermTable();
  else if (relocatePermByTables && isPermAddress(sysOopRegistry)) relocateObjectReferences(sysOopRegistry);
  permLoadedInPlace = !permMoved;
  // Freed headers still listed somewhere become empty ByteArrays.
  for (ObjectHeader *h : emptied) {
    h->klass = byteArrayClass;
    h->flags &= ~FlagSizeMask;
    h->dataPtr = 0;
    storeCheck(oopOf(h), byteArrayClass);
  }
  checkLoadedBodies(loadedRtArray);
}
