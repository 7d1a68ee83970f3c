/*
 * Maps a method, or a PIC's selector, to its translated code in the zone. Insertion, removal and
 * search derive the bucket from the key's identity hash, so the key, the kind flags and a block's
 * argument count must stay fixed while an nMethod is chained. The chains run through the block
 * headers, so registering needs no memory of its own, but an nMethod must leave its chain before
 * its header is reused. A search may also reorder the chain and give a selector to an nMethod that
 * had none.
 */
#include "nmHash.h"
#include "nmCache.h"
#include "tMethod.h"
#include "mmSpaces.h"

// The lengths are powers of two, so each table's mask is its length minus one.
static uint32_t blockBuckets0[128], blockBuckets1[256], blockBuckets2[128], blockBuckets3[16];
static uint32_t methodBuckets[256], picBuckets[128];

NMHashTable nmHashTables[NMTableCount] = {
  {blockBuckets0, 127}, {blockBuckets1, 255}, {blockBuckets2, 127}, {blockBuckets3, 15},
  {methodBuckets, 255}, {picBuckets, 127},
};
uint32_t nmRegisteredDiagnostic;

static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addressOf(const NMethodHeader *b) { return (uint32_t)(uintptr_t)b; }

uint32_t nmOopHash(oop o) {
  if (isImmediate(o)) return o >> 2;
  return assignIdentityHash(headerOf(o));
}

NMHashTable *nmTableForMethod(oop method) {
  uint32_t numArgs;
  if (!tMethodIsBlock(method, &numArgs)) return &nmHashTables[NMMethodTable];
  return &nmHashTables[numArgs < 3 ? numArgs : 3];
}

// Must pick the same table as nmTableForMethod() does for the same code, otherwise a registered
// nMethod would not be found. PICs are tested first because they are keyed by selector and have a
// table of their own.
NMHashTable *nmTableForNMethod(const NMethodHeader *nMethod) {
  if (nMethod->flags & NMFlagPic) return &nmHashTables[NMPicTable];
  if (!(nMethod->flags & NMFlagBlock)) return &nmHashTables[NMMethodTable];
  uint32_t numArgs = nmExtNumArgs(nMethod);
  return &nmHashTables[numArgs < 3 ? numArgs : 3];
}

static uint32_t *bucketOf(const NMethodHeader *nMethod) {
  NMHashTable *t = nmTableForNMethod(nMethod);
  oop key = (nMethod->flags & NMFlagPic) ? nMethod->selector : nMethod->vmethod;
  return &t->buckets[nmOopHash(key) & t->mask];
}

// There is no check for duplicates: inserting the head of a chain again would link it to itself
// and make every walk of that chain endless.
void nmHashInsert(NMethodHeader *nMethod) {
  uint32_t *bucket = bucketOf(nMethod);
  nMethod->link = *bucket;
  *bucket = addressOf(nMethod);
}

// The link word that points at nMethod in its chain, or 0.
static uint32_t *linkTo(const NMethodHeader *nMethod) {
  // Working with the address of the link word rather than the previous block lets the head of a
  // chain be removed like any other member.
  uint32_t *link = bucketOf(nMethod);
  while (*link && *link != addressOf(nMethod)) link = &blockAt(*link)->link;
  return *link ? link : nullptr;
}

bool nmHashRemove(NMethodHeader *nMethod) {
  uint32_t *link = linkTo(nMethod);
  if (!link) return false;
  *link = nMethod->link;
  nMethod->link = 0;
  return true;
}

// The successor is read before relinking so that a caller walking the chain can go on from it.
// Null means either that the nMethod was not chained or that it was already the last.
NMethodHeader *nmHashMoveToEnd(NMethodHeader *nMethod) {
  uint32_t *link = linkTo(nMethod);
  if (!link) return nullptr;
  NMethodHeader *next = blockAt(nMethod->link);
  *link = nMethod->link;
  while (*link) link = &blockAt(*link)->link;
  *link = addressOf(nMethod);
  nMethod->link = 0;
  return next;
}

static void moveToHead(uint32_t *bucket, uint32_t *link, NMethodHeader *nMethod) {
  if (link == bucket) return;
  *link = nMethod->link;
  nMethod->link = *bucket;
  *bucket = addressOf(nMethod);
}

// With a selector, an exact match wins; failing that, an nMethod translated for no selector is
// adopted and bound to this one. With selector 0, any linked translation of the method will do.
// Example: if only a selectorless translation exists, asking for foo binds it to foo, and asking
// for bar afterwards answers null, so the caller has to translate again.
NMethodHeader *nmHashFind(NMHashTable *table, oop method, oop selector) {
  uint32_t *bucket = &table->buckets[nmOopHash(method) & table->mask];
  NMethodHeader *first = nullptr, *adoptable = nullptr;
  uint32_t *firstLink = nullptr, *adoptableLink = nullptr;
  for (uint32_t *link = bucket; *link; link = &blockAt(*link)->link) {
    NMethodHeader *b = blockAt(*link);
    if (b->vmethod != method || (b->flags & NMFlagUnlinked)) continue;
    if (b->selector == selector) {
      if (first && selector == 0) return b;
      moveToHead(bucket, link, b);
      return b;
    }
    if (!first) { first = b; firstLink = link; }
    else if (selector == 0) return b;
    if (b->selector == 0) { adoptable = b; adoptableLink = link; }
  }
  if (adoptable) {
    // The flag keeps an nMethod from being listed twice. If nmListAdd() fails, the selector is
    // still unchanged and the caller sees a plain miss.
    if (isPointerOop(selector) && isNewAddress(selector) && !(adoptable->flags & NMFlagHasNewRef)) {
      // The new-space selector must be seen by the scavenger: list it first.
      if (!nmListAdd(adoptable)) return nullptr;
      adoptable->flags |= NMFlagHasNewRef;
    }
    // The bucket depends on vmethod only, so the nMethod can change its selector without being
    // rehashed.
    adoptable->selector = selector;
    moveToHead(bucket, adoptableLink, adoptable);
    return adoptable;
  }
  if (first && selector == 0) {
    moveToHead(bucket, firstLink, first);
    return first;
  }
  return nullptr;
}

NMethodHeader *nmFindForMethod(oop method, oop selector) {
  return nmHashFind(nmTableForMethod(method), method, selector);
}

NMethodHeader *nmLookupBlock(oop block, uint32_t numArgs) {
  return nmHashFind(&nmHashTables[numArgs < 3 ? numArgs : 3], block, 0);
}

static bool isObjectOfSomeSpace(oop o) { return isPointerOop(o); }

// The key is checked before linkTo() because computing the bucket reads the key's header and would
// assign a missing hash. Insertion assigns that hash, so a key without one cannot have been
// registered.
int nmIsRegistered(const NMethodHeader *block) {
  uint32_t a = addressOf(block);
  if ((a & 3) || a < nmZone.lowBound || a >= nmZone.highBound) { nmRegisteredDiagnostic = 1; return 0; }
  if (block->flags & NMFlagPic) {
    if (!isObjectOfSomeSpace(block->selector)) { nmRegisteredDiagnostic = 2; return 0; }
    if (!(headerOf(block->selector)->flags & FlagHashMask)) { nmRegisteredDiagnostic = 3; return 0; }
  } else {
    if (block->vmethod == 0) { nmRegisteredDiagnostic = 4; return 0; }
    if (!isObjectOfSomeSpace(block->vmethod)) { nmRegisteredDiagnostic = 5; return 0; }
    if (!(headerOf(block->vmethod)->flags & FlagHashMask)) { nmRegisteredDiagnostic = 6; return 0; }
  }
  if (linkTo(block)) return 1;
  nmRegisteredDiagnostic = 5;
  return 0;
}

void nmHashClear() {
  for (NMHashTable &t : nmHashTables)
    for (uint32_t i = 0; i <= t.mask; i++) t.buckets[i] = 0;
}
