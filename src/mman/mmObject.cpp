// Identity hashes, class kinds and freeing objects in every space.
#include "mmObject.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"

// Gives objects an identity hash on first request, tells classes from other objects by following
// superclass links, and returns storage to the space it lies in. These jobs meet only in the
// object header: the hash sits in its flags, and a class word of 0 means that it is already free.
uint32_t identityHashSeed = 1;

uint32_t assignIdentityHash(ObjectHeader *h) {
  uint32_t hash = h->flags & FlagHashMask;
  if (hash) return hash;
  // The odd step passes through all 16383 nonzero hashes before one repeats: 1 gives 10126, then
  // 3867. 0 means unassigned, so it is replaced by 10125, the value the step would give next.
  identityHashSeed = (identityHashSeed - 6259) & FlagHashMask;
  if (identityHashSeed == 0) identityHashSeed = 10125;
  h->flags = (h->flags & ~FlagHashMask) | identityHashSeed;
  return identityHashSeed;
}

int classKind(oop o) {
  if (!isPointerOop(o)) return 0;
  // Array reaches this object in two classOf steps, and so does any ordinary class, which matches
  // at depth 0. Other objects climb the superclass chain until nil.
  oop metaclass = classOf(classOf(sysOops[SysOopArrayClass]));
  oop nil = nilObject();
  // Bounded walk: a corrupt superclass chain must not hang.
  oop c = classOf(classOf(o));
  for (int depth = 0; c != nil && isPointerOop(c) && depth < 10000; depth++) {
    if (c == metaclass) {
      const ObjectHeader *h = headerOf(o);
      if (!hasPointers(h) || slotCount(h) <= ClassFormatSlot || !isSmallInteger(slotsOf(h)[ClassFormatSlot])) return 0;
      return formatIsIndexable(classFormatOf(o)) ? 2 : 1;
    }
    const ObjectHeader *ch = headerOf(c);
    if (!hasPointers(ch) || slotCount(ch) == 0) return 0;
    c = slotsOf(ch)[ClassSuperclassSlot];
  }
  return 0;
}

void freeObject(oop header) {
  if (isNewAddress(header)) {
    newSpaceFreeObject(header);
    return;
  }
  if (isPermAddress(header)) {
    freePermObject(header);
    return;
  }
  ObjectHeader *h = headerOf(header);
  if (h->klass == 0) return;   // already a free header
  if (h->dataPtr != 0) {
    uint32_t code = sizeCode(h);
    if (code == SizeLarge) {
      largeSpaceReplaceOwner(header, 0);
    } else if (code == SizeFixed) {
      fixedSpaceReplaceOwner(header, 0);
    } else if (isOldAddress(bodyPtr(h))) {
      // The block starts at the size word, so that is counted too: an extended body of 3000 bytes
      // frees 751 words.
      uint64_t bytes = (uint64_t)byteSize(h) + (code == SizeExtended ? 4 : 0);
      addFreeBlock(bodyPtr(h), (uint32_t)((bytes + 3) / 4));
    }
  }
  if (!(h->flags & (FlagIsMarked | FlagInRt))) {
    h->klass = 0;
    pushFreeHeader(h);
    return;
  }
  // A collector or the Rt still refers to it: leave an empty byte object.
  h->klass = sysOops[SysOopByteArrayClass];
  setSizeCode(h, 0);
  h->dataPtr = 0;
  storeCheck(header, h->klass);
}
