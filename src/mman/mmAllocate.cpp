// Allocation with fall-backs, instantiation and shallow copies.
#include "mmAllocate.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "mmIncGC.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include <cstring>

// Byte bodies above this size are placed in large space first.
static const uint32_t LargeFirstBytes = 1024;

// The count is in 32-bit words, not bytes; 0 words writes nothing.
void fillWords(uint32_t *p, uint64_t words, uint32_t value) {
  for (uint64_t i = 0; i < words; i++) p[i] = value;
}

// Tries new space, then large space, then old space. Objects with pointers skip the large step.
// Null means the last space tried failed too.
oop allocateObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill) {
  oop h = allocNewObject(klass, named, byteSize, flags, fill);
  if (!h && !(flags & FlagHasPtrs)) h = allocLargeObject(klass, byteSize, flags, fill);
  if (!h) h = allocOldObject(klass, byteSize, flags, fill, 0);
  return h;
}

oop allocateNewThenOld(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill) {
  oop h = allocNewObject(klass, named, byteSize, flags, fill);
  if (!h) h = allocOldObject(klass, byteSize, flags, fill, 0);
  return h;
}

// Unlike allocateObject, this doesn't test FlagHasPtrs before trying large space, so callers must
// pass pointer-free flags, as instantiateBytes does.
oop allocateLargeFirst(oop klass, uint32_t byteSize, uint32_t flags, oop fill) {
  oop h = allocLargeObject(klass, byteSize, flags, fill);
  if (!h) h = allocNewObject(klass, 0, byteSize, flags, fill);
  if (!h) h = allocOldObject(klass, byteSize, flags, fill, 0);
  return h;
}

oop instantiateClass(oop klass) {
  uint32_t format = classFormatOf(klass);
  uint32_t named = formatNamedSlots(format);
  // Each named slot takes 4 bytes, so 3 slots ask for 12, all starting as nil.
  return allocateNewThenOld(klass, named, 4 * named, instanceFlagsForFormat(format) | FlagHasPtrs, nilObject());
}

static oop instantiateBytes(oop klass, uint32_t n, oop fill) {
  // The limit is exclusive: 1024 bytes still try new space first, 1025 go to large space first.
  if (n > LargeFirstBytes) return allocateLargeFirst(klass, n, AllocBytes, fill);
  return allocateObject(klass, 0, n, AllocBytes, fill);
}

// A null result covers both a size out of range and exhausted memory. For pointer formats n counts
// slots after the named ones: 2 named and n = 3 give 4 * (2 + 3) = 20 bytes.
oop instantiateClassSize(oop klass, int32_t n) {
  if (n < 0 || (uint32_t)n > MaxInstanceElements) return 0;
  uint32_t format = classFormatOf(klass);
  if (formatIsIndexableBytes(format)) return instantiateBytes(klass, (uint32_t)n, 0);
  uint32_t named = formatNamedSlots(format);
  return allocateNewThenOld(klass, named, 4 * (named + (uint32_t)n), instanceFlagsForFormat(format), nilObject());
}

// The body holds no defined contents, so the caller must write all of it before reading.
oop instantiateBytesUnfilled(oop klass, int32_t n) {
  if (n < 0 || (uint32_t)n > MaxInstanceElements) return 0;
  return allocateObject(klass, 0, (uint32_t)n, AllocBytes, FillNone);
}

oop instantiateFixedByteObject(oop klass, int32_t n) {
  if (n < 0 || (uint32_t)n > MaxInstanceElements) return 0;
  if (formatHasPointers(classFormatOf(klass))) return 0;
  return allocFixedObject(klass, (uint32_t)n, AllocBytes, 0);
}

// Flags of a copy: no hash, immutability or remembered bits; a pointer copy
// takes its weakness from the class format.
static uint32_t copyFlags(const ObjectHeader *src) {
  if (!hasPointers(src)) return AllocBytes;
  uint32_t format = classFormatOf(src->klass);
  uint32_t flags = FlagHasPtrs;
  // An ephemeron gets both flags, a weak object just the first.
  if (format & (FormatWeak | FormatEphemeron)) flags |= FlagIsGCSpecial;
  if (format & FormatEphemeron) flags |= FlagEphemeronNotWeak;
  return flags;
}

// A raw copy without store checks; callers run rememberCopy afterwards where the copy lies outside
// new space.
static void copyBody(oop copy, oop source) {
  const ObjectHeader *s = headerOf(source);
  uint32_t words = slotCount(s);
  if (words) memcpy(slotsOf(headerOf(copy)), slotsOf(s), 4 * words);
}

// A copy made outside new space is store-checked as a whole.
static void rememberCopy(oop copy) {
  ObjectHeader *c = headerOf(copy);
  // A copy already marked during marking is handed over again, because its slots were filled after
  // allocation.
  if (incGCState == IncGCMarking && (c->flags & FlagIsMarked)) incMarkObject(copy);
  if (!(c->flags & FlagInRt) && !rememberInRT(copy)) storeCheckFailed(__FILE__, __LINE__);
}

oop shallowCopyInNewSpace(oop header) {
  const ObjectHeader *src = headerOf(header);
  if (isMarriedContextClassWord(src->klass)) return 0;
  uint32_t bytes = byteSize(src), flags = copyFlags(src);
  oop copy = hasPointers(src) ? allocateNewThenOld(src->klass, 0, bytes, flags, FillNone)
                              : allocateObject(src->klass, 0, bytes, flags, FillNone);
  if (!copy) return 0;
  copyBody(copy, header);
  // The allocators may have fallen back to another space, so the address decides.
  if (!isNewAddress(copy)) rememberCopy(copy);
  return copy;
}

oop shallowCopyInPermSpace(oop header) {
  const ObjectHeader *src = headerOf(header);
  if (isMarriedContextClassWord(src->klass)) return 0;
  // There is no fallback: a full perm space gives null.
  oop copy = allocPermObject(src->klass, 0, byteSize(src), copyFlags(src), FillNone);
  if (!copy) return 0;
  copyBody(copy, header);
  rememberCopy(copy);
  // Perm copies are entered in a second table too; failure here goes to storeCheckFailed, not to
  // the caller as null.
  if (!rememberInOldRt(copy)) storeCheckFailed(__FILE__, __LINE__);
  return copy;
}
