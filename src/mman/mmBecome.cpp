// Two-way become.  Each body either follows the exchange by pointer or,
// when the receiving header's space cannot hold it where it lies, is copied
// into a scratch body made in that space.  A new header always gets a fresh
// copy (or a large or fixed chunk), so that a body left inline after a new
// header can be tagged as a run of words for the new-space walk to skip.
#include "mmBecome.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmRemember.h"
#include "mmObjectList.h"
#include "mmFinalization.h"
#include <cstring>

// Byte bodies from this size on are copied into large space for a new header.
static const uint32_t LargeCopyBytes = 1025;
// The kind bits that travel with the contents.
static const uint32_t ExchangedFlags = FlagHasPtrs | FlagEphemeronNotWeak | FlagIsGCSpecial;

enum BodyKind { BodyNone, BodyNew, BodyOld, BodyPerm, BodyChunk };
enum Plan { PlanNone, PlanPass, PlanCopyNew, PlanCopyOld };

static BodyKind bodyKind(const ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  if (code == SizeLarge || code == SizeFixed) return BodyChunk;
  if (h->dataPtr == 0 || code == 0) return BodyNone;
  if (isNewAddress(h->dataPtr)) return BodyNew;
  return isPermAddress(h->dataPtr) ? BodyPerm : BodyOld;
}

// How a body of kind k reaches the header dest.
static Plan planFor(BodyKind k, oop dest) {
  if (k == BodyNone) return PlanNone;
  if (k == BodyChunk) return PlanPass;
  if (isNewAddress(dest)) return PlanCopyNew;
  if (k == BodyNew) return PlanCopyOld;
  if (k == BodyPerm) return isPermAddress(dest) ? PlanPass : PlanCopyOld;
  return PlanPass;
}

static void replaceChunkOwner(oop owner, oop newOwner) {
  if (sizeCode(headerOf(owner)) == SizeLarge) largeSpaceReplaceOwner(owner, newOwner);
  else fixedSpaceReplaceOwner(owner, newOwner);
}

static oop scratchFor(Plan plan, const ObjectHeader *src) {
  uint32_t bytes = byteSize(src);
  oop byteArray = sysOops[SysOopByteArrayClass];
  if (plan == PlanCopyOld) return allocOldObject(byteArray, bytes, AllocBytes, FillNone, false);
  if (!hasPointers(src) && bytes >= LargeCopyBytes)
    if (oop s = allocLargeObject(byteArray, bytes, AllocBytes, FillNone)) return s;
  return allocNewObject(byteArray, 0, bytes, AllocBytes, FillNone);
}

// A new scratch header becomes a filler over its body (which now belongs to
// another header); an old one is freed.
static void dropScratch(oop s, bool bodyTaken) {
  ObjectHeader *h = headerOf(s);
  if (isNewAddress(s)) {
    if (!bodyTaken) {
      newSpaceFreeObject(s);
      return;
    }
    uint32_t words = sizeCode(h) >= SizeLarge ? 0 : (uint32_t)bodyAllocationSize(byteSize(h)) / 4;
    initFillerHeader(s);
    h->flags = words;
    return;
  }
  if (!bodyTaken) {
    freeObject(s);
    return;
  }
  h->dataPtr = 0;
  setSizeCode(h, 0);
  if (!(h->flags & (FlagIsMarked | FlagInRt))) {
    h->klass = 0;
    pushFreeHeader(h);
  } else {
    h->klass = sysOops[SysOopByteArrayClass];
    h->flags &= ~ExchangedFlags;
    storeCheck(s, h->klass);
  }
}

// Gives back the body a header leaves behind when it was copied.
static void releaseBody(oop o, BodyKind k) {
  const ObjectHeader *h = headerOf(o);
  uint32_t block = bodyPtr(h), words = (uint32_t)bodyAllocationSize(byteSize(h)) / 4;
  switch (k) {
  case BodyNew:
    // Inline leftovers get a SmallInteger count of words for the walk.
    if (block == o + 12) *reinterpret_cast<uint32_t *>((uintptr_t)block) = smallIntegerOop((int32_t)words);
    break;
  case BodyOld: addFreeBlock(block, words); break;
  case BodyPerm: freePermChunk(block, words); break;
  default: break;
  }
}

// The remembered-table entries dest needs before it takes src's contents.
static bool needsRt(oop dest, oop src) {
  if (isNewAddress(dest)) return false;
  const ObjectHeader *s = headerOf(src);
  return isNewAddress(src) || (s->flags & FlagInRt) || (isPointerOop(s->klass) && isNewAddress(s->klass));
}
static bool needsOldRt(oop dest, oop src) {
  return isPermAddress(dest) && (!isPermAddress(src) || (headerOf(src)->flags & FlagIsInOldRt));
}

int becomeDispatch(oop a, oop b) {
  ObjectHeader *ha = headerOf(a), *hb = headerOf(b);
  BodyKind ka = bodyKind(ha), kb = bodyKind(hb);
  Plan toB = planFor(ka, b), toA = planFor(kb, a);   // a's body to b, b's body to a
  if ((needsOldRt(b, a) && !rememberInOldRt(b)) || (needsOldRt(a, b) && !rememberInOldRt(a))) return 0;
  oop scratchA = 0, scratchB = 0;   // the copies a and b will receive
  if (toA == PlanCopyNew || toA == PlanCopyOld) {
    scratchA = scratchFor(toA, hb);
    if (!scratchA) return 0;
  }
  if (toB == PlanCopyNew || toB == PlanCopyOld) {
    scratchB = scratchFor(toB, ha);
    if (!scratchB) {
      if (scratchA) dropScratch(scratchA, false);
      return 0;
    }
  }
  if ((needsRt(a, b) && !rememberInRT(a)) || (needsRt(b, a) && !rememberInRT(b))) {
    if (scratchA) dropScratch(scratchA, false);
    if (scratchB) dropScratch(scratchB, false);
    return 0;
  }
  if (scratchA) memcpy(slotsOf(headerOf(scratchA)), slotsOf(hb), 4 * (size_t)slotCount(hb));
  if (scratchB) memcpy(slotsOf(headerOf(scratchB)), slotsOf(ha), 4 * (size_t)slotCount(ha));
  // Chunks learn their new owners while every header still holds its own body.
  if (toB == PlanPass && ka == BodyChunk) replaceChunkOwner(a, b);
  if (toA == PlanPass && kb == BodyChunk) replaceChunkOwner(b, a);
  if (scratchA && sizeCode(headerOf(scratchA)) >= SizeLarge) replaceChunkOwner(scratchA, a);
  if (scratchB && sizeCode(headerOf(scratchB)) >= SizeLarge) replaceChunkOwner(scratchB, b);
  if (scratchA) releaseBody(b, kb);
  if (scratchB) releaseBody(a, ka);

  uint32_t bodyA = toA == PlanPass ? hb->dataPtr : scratchA ? headerOf(scratchA)->dataPtr : 0;
  uint32_t codeA = toA == PlanPass ? sizeCode(hb) : scratchA ? sizeCode(headerOf(scratchA)) : 0;
  uint32_t bodyB = toB == PlanPass ? ha->dataPtr : scratchB ? headerOf(scratchB)->dataPtr : 0;
  uint32_t codeB = toB == PlanPass ? sizeCode(ha) : scratchB ? sizeCode(headerOf(scratchB)) : 0;
  uint32_t kindA = ha->flags & ExchangedFlags, kindB = hb->flags & ExchangedFlags;
  oop classA = ha->klass;
  ha->klass = hb->klass;
  hb->klass = classA;
  ha->flags = (ha->flags & ~(ExchangedFlags | FlagSizeMask)) | kindB | (codeA << FlagSizeShift);
  hb->flags = (hb->flags & ~(ExchangedFlags | FlagSizeMask)) | kindA | (codeB << FlagSizeShift);
  ha->dataPtr = bodyA;
  hb->dataPtr = bodyB;
  if (scratchA) dropScratch(scratchA, true);
  if (scratchB) dropScratch(scratchB, true);
  incGCBecomeBarrier(a, b);
  return 1;
}

bool becomeRefuses(oop o) {
  if ((o & 1) || isMarriedContextClassWord(headerOf(o)->klass)) return true;
  // Objects whose bodies the memory manager addresses directly.
  if (o == sysOopRegistry || o == rtArray || o == sysOops[SysOopFinalizationQueue]) return true;
  return oldRt && objectListHasSegment(oldRt, o);
}

int becomeObjects(oop a, oop b) {
  if (becomeRefuses(a) || becomeRefuses(b)) return 0;
  if (a == b) return 1;
  if (!becomeDispatch(a, b)) return 0;
  signalFinalizationIfPending();
  return 1;
}
