// The load policies: promote turns the image's old space into perm space,
// demote joins perm space to old space.
#include "mmLoad.h"
#include "mmBoot.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmSysOop.h"

int promoteOldSpace() {
  if (permPresent) return 0;
  OldSegment *seg = firstOldSegment;
  OldSegment *rest = seg->next;
  if (!rest) return 0;
  oop byteArray = sysOops[SysOopByteArrayClass];
  for (uint32_t a = seg->tableLow + 12; a <= seg->tableHigh; a += 12) {
    ObjectHeader *h = headerOf(a);
    if (h->klass == 0) {
      h->klass = byteArray;
      h->flags &= ~FlagSizeMask;
      h->dataPtr = 0;
    }
    h->flags |= FlagIsMarked;
  }
  // Every free block lies in this segment: the later ones are fresh.
  uint32_t chain = freeListsToChain();
  permDataStart = seg->dataStart;
  permDataEnd = seg->dataTop;
  permTableLow = seg->tableLow;
  permTableHigh = seg->tableHigh;
  permFreeChain = chain;
  freeHeaderList = freeHeaderCount = 0;
  rest->prev = nullptr;
  firstOldSegment = rest;
  if (currentOldSegment == seg) currentOldSegment = rest;
  permSpaceEnd = permTableHigh + 12;
  permPresent = 1;
  // The former old objects that refer to what stays old are listed anew.
  oldRtClear();
  for (uint32_t a = permTableLow + 12; a <= permTableHigh; a += 12)
    if (permObjectRefersToOld(a) && !rememberInOldRt(a)) return 0;
  oldRtRegister();
  return 1;
}

// The marks are cleared once perm is joined, so that the former perm
// objects are unmarked old objects too.
int demotePermSpace() {
  if (permPresent) {
    permFreeChainToFreeLists();
    joinPermToOldSpace();
    oldRtClear();
    permPresent = 0;
  }
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12) headerOf(a)->flags &= ~FlagIsMarked;
  return 1;
}
