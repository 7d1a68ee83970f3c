// Perm-space allocation and freeing.
#include "mmPerm.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmAllocate.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"

// Allocates perm objects from one area used at both ends: bodies move permDataEnd up, headers move
// permTableLow down, and allocation fails when the gap is too small. permSpaceInit must run first,
// since allocation answers 0 until permPresent is set. A freed body goes to permFreeChain or to
// old space's free lists, while its header stays in the table. Two further functions estimate old
// space's free words after allowing for the reserve.
uint32_t permDataStart, permDataEnd, permTableLow, permTableHigh;
uint32_t permPresent;
uint32_t permFreeChain;
uint32_t permSpaceEnd;

void permSpaceInit(uint32_t start, uint32_t end) {
  permDataStart = permDataEnd = start;
  // permTableHigh is the address of the topmost entry, not the end of the table; equal low and
  // high mean an empty table.
  permTableHigh = permTableLow = (end & ~3u) - 12;
  permSpaceEnd = permTableHigh + 12;
  permPresent = 1;
  permFreeChain = 0;
}

void permSpaceEmptyAt(uint32_t a) {
  permDataStart = permDataEnd = a;
  permTableLow = permTableHigh = a - 12;
}

static uint32_t bodyWords(uint32_t bytes) { return (uint32_t)(((uint64_t)bytes + 3) / 4 + (bytes > SizeInlineMax ? 1 : 0)); }

oop allocPermObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill) {
  if (!permPresent) return 0;
  uint64_t w = ((uint64_t)byteSize + 3) / 4 + (byteSize > SizeInlineMax ? 1 : 0);
  uint64_t room = ((uint64_t)permTableLow + 12 - permDataEnd) / 4;
  // The gap must hold the body and the three words of the new header.
  if (room < w + 3) return 0;
  oop h = permTableLow;
  permTableLow -= 12;
  ObjectHeader *hd = headerOf(h);
  hd->klass = klass;
  hd->flags = (flags & ~FlagSizeMask) | FlagIsMarked;
  if (byteSize == 0) {
    hd->dataPtr = 0;
  } else {
    uint32_t block = permDataEnd;
    permDataEnd += 4 * (uint32_t)w;
    bool extended = byteSize > SizeInlineMax;
    hd->dataPtr = block + (extended ? 4 : 0);
    if (extended) {
      setSizeCode(hd, SizeExtended);
      *reinterpret_cast<uint32_t *>((uintptr_t)block) = byteSize;
    } else {
      setSizeCode(hd, byteSize);
    }
    if (fill != FillNone) fillWords(slotsOf(hd), ((uint64_t)byteSize + 3) / 4, fill);
  }
  // Class and fill may point into new or old space, and the object must then be entered in the
  // matching remembered table. If an entry fails, the object is freed again and 0 answered.
  bool newRef = (!(klass & 1) && isNewAddress(klass)) || (!(fill & 1) && fill && isNewAddress(fill));
  bool oldRef = (!(klass & 1) && isOldAddress(klass)) || (!(fill & 1) && fill && isOldAddress(fill));
  if ((newRef && !rememberInRT(h)) || (oldRef && !rememberInOldRt(h))) {
    freePermObject(h);
    return 0;
  }
  return h;
}

void freePermChunk(uint32_t block, uint32_t words) {
  if (words == 0) return;
  uint32_t *b = reinterpret_cast<uint32_t *>((uintptr_t)block);
  // A one-word chunk has no room for a size, so the low bit of its link marks it.
  // freeChainToFreeLists reads the same encoding.
  if (words == 1) {
    b[0] = permFreeChain | 1;
  } else {
    b[0] = permFreeChain;
    b[1] = words;
  }
  permFreeChain = block;
}

void freeBodyChunk(oop header, uint32_t block, uint32_t words) {
  if (sizeCode(headerOf(header)) < SizeLarge && isOldAddress(block)) addFreeBlock(block, words);
  else freePermChunk(block, words);
}

void freePermObject(oop header) {
  ObjectHeader *hd = headerOf(header);
  uint32_t code = sizeCode(hd);
  if (code == SizeLarge) {
    largeSpaceReplaceOwner(header, 0);
  } else if (code == SizeFixed) {
    fixedSpaceReplaceOwner(header, 0);
  } else if (hd->dataPtr != 0) {
    freeBodyChunk(header, bodyPtr(hd), bodyWords(byteSize(hd)));
  }
  // The header becomes a zero-size byte array, so table walks still meet a valid object.
  hd->dataPtr = permDataStart;
  hd->flags &= ~FlagSizeMask;
  hd->klass = sysOops[SysOopByteArrayClass];
  storeCheck(header, hd->klass);
}

void permSetMarks(int flag) {
  for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12) {
    if (flag) headerOf(h)->flags |= FlagIsMarked;
    else headerOf(h)->flags &= ~FlagIsMarked;
  }
}

uint32_t oldSpaceFreeWords() {
  uint32_t room = oldSpaceRoomWords(), free = oldFreeWords, reserve = oldSpaceReserve;
  if (room >= reserve) return free + (room - reserve);
  // The shortfall in room is charged to the free words: room 100, reserve 300 and free 500 give
  // 300.
  return free > reserve - room ? free - (reserve - room) : 0;
}

uint32_t oldSpaceFreeWordsCautious() {
  uint32_t room = oldSpaceRoomWords(), free = oldFreeWords, reserve = oldSpaceReserve;
  // Only a tenth of the surplus or shortfall counts: room 1000, reserve 200 and free 50 give 130.
  if (room >= reserve) return free + (room - reserve) / 10;
  uint32_t lack = (reserve - room) / 10;
  return free > lack ? free - lack : 0;
}
