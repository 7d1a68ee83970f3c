/*
 * Answers which nMethod runs when a selector is sent to a class. A request probes two slots of the
 * lookup cache; on a miss it climbs the superclass chain, searches the dictionaries, takes the
 * registered nMethod of the method found or translates it, and caches the result. Results below 5
 * are codes, not addresses, and are not cached. The flush functions withdraw code for a selector
 * or method, and nmCleanLookupCache() repairs entries after a scavenge. The primitive queries use
 * the same lookup to tell which standard class a class can stand in for.
 */
#include "nmLookup.h"
#include "nmHash.h"
#include "tMethod.h"
#include "tTranslate.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmScavenge.h"
#include "nmMap.h"

uint32_t nmLookupToggle;
uint8_t nmNewClassBitmap[256];
uint32_t nmDictionarySearchLimit = 128;
oop nmLastFailedMethod;

static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }

static uint32_t selectorHashValue(oop selector) {
  return isImmediate(selector) ? selector >> 2 : headerOf(selector)->flags;
}

// The index depends on header flags, so it changes when the class or selector receives its
// identity hash; an index computed earlier is then stale.
uint32_t nmLookupIndex(oop klass, oop selector) {
  return (headerOf(klass)->flags + selectorHashValue(selector)) & (NMLookupCacheEntries - 1);
}

// The class is compared first because an empty entry has class 0 and its nMethod word may be stale
// or 0; it must not be followed.
static bool isHit(const LookupCacheEntry &e, oop klass, oop selector) {
  return e.klass == klass && blockAt(e.nMethod)->selector == selector;
}

static LookupCacheEntry *probe(oop klass, oop selector) {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  uint32_t i = nmLookupIndex(klass, selector);
  if (isHit(cache[i], klass, selector)) return &cache[i];
  // The second slot wraps round the table: index 1500 gives 1500 + 819 - 2048 = 271.
  uint32_t j = (i + NMLookupSecondProbe) & (NMLookupCacheEntries - 1);
  if (isHit(cache[j], klass, selector)) return &cache[j];
  return nullptr;
}

// An empty slot is taken before a full one. The toggle decides only when both are empty or both
// are full, and since fill() inverts it, such choices alternate between the two slots.
static uint32_t chooseVictim(uint32_t i) {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  uint32_t j = (i + NMLookupSecondProbe) & (NMLookupCacheEntries - 1);
  if (cache[i].klass == 0) return (nmLookupToggle && cache[j].klass == 0) ? j : i;
  return (nmLookupToggle || cache[j].klass == 0) ? j : i;
}

static void fill(uint32_t victim, oop klass, uint32_t nMethod) {
  nmLookupToggle = ~nmLookupToggle;
  LookupCacheEntry &e = nmLookupCacheEntries()[victim];
  e.klass = klass;
  e.nMethod = nMethod;
  // Marks entries whose class lies in new space, so that the clean-up after a scavenge can find
  // them without reading the whole cache. Entry 13 sets bit 5 of byte 1.
  if (klass < newSpaceLimit) nmNewClassBitmap[victim >> 3] |= (uint8_t)(1 << (victim & 7));
}

static uint32_t hashOfKey(oop key) {
  return isImmediate(key) ? (uint32_t)((int32_t)key >> 2) : (headerOf(key)->flags & FlagHashMask);
}

// The dictionary's named slots come first, followed by alternating selector and method words. Only
// this class's own dictionary is searched; climbing to the superclass is left to lookup().
oop nmDictionaryLookup(oop klass, oop selector) {
  oop dict = slotsOf(headerOf(klass))[ClassMethodDictSlot];
  if (!isPointerOop(dict) || dict == sysOops[SysOopNil]) return 0;
  ObjectHeader *dh = headerOf(dict);
  if (!hasPointers(dh)) return 0;
  oop format = slotsOf(headerOf(dh->klass))[ClassFormatSlot];
  uint32_t named = (uint32_t)smallIntegerValue(format) & FormatNamedSlotsMask;
  uint32_t slots = slotCount(dh);
  if (named >= slots) return 0;
  const oop *word = slotsOf(dh) + named;
  int32_t words = (int32_t)(slots - named);
  // Small dictionaries are compared by identity alone, so this path also finds a selector that has
  // no hash yet.
  if ((uint32_t)words < nmDictionarySearchLimit) {
    for (int32_t k = 0; k + 1 < words; k += 2)
      if (word[k] == selector) return word[k + 1];
    return 0;
  }
  // The binary search relies on the pairs being sorted by ascending hash, compared as signed
  // values.
  int32_t selectorHash = (int32_t)hashOfKey(selector);
  int32_t lo = 1, hi = words - 1;
  while (lo <= hi) {
    // Positions count from 1, and or-ing in 2 keeps mid odd, so word[mid - 1] is a key and
    // word[mid] its method. With 128 words, lo 1 and hi 127 give mid 65: key in word[64], method
    // in word[65].
    int32_t mid = ((lo + hi) | 2) >> 1;
    oop key = word[mid - 1];
    if (key == selector) return word[mid];
    int32_t keyHash = (int32_t)hashOfKey(key);
    if (keyHash < selectorHash) { lo = mid + 2; continue; }
    if (keyHash > selectorHash) { hi = mid - 2; continue; }
    // Different selectors can share a hash, so the run of equal hashes is scanned downwards and
    // then upwards, within the limits still open.
    for (int32_t m = mid - 2; m >= lo && (int32_t)hashOfKey(word[m - 1]) == selectorHash; m -= 2)
      if (word[m - 1] == selector) return word[m];
    for (int32_t m = mid + 2; m <= hi && (int32_t)hashOfKey(word[m - 1]) == selectorHash; m += 2)
      if (word[m - 1] == selector) return word[m];
    return 0;
  }
  return 0;
}

uint32_t nmTranslateMethod(oop method, oop selector) {
  uint32_t r = tTranslate(method, selector, nullptr);
  if (r < 5) return r;
  NMethodHeader *nMethod = blockAt(r);
  // Listing comes before registration, so on failure the nMethod can simply be freed: no hash
  // chain refers to it yet.
  if ((nMethod->flags & NMFlagHasNewRef) && !nmListAdd(nMethod)) {
    nmFree(nMethod);
    return TranslateNoRoom;
  }
  nmHashInsert(nMethod);
  return r;
}

// The nMethod for a method found in a dictionary: registered, or translated now.
static uint32_t nMethodFor(oop method, oop selector) {
  NMethodHeader *found = nmHashFind(&nmHashTables[NMMethodTable], method, selector);
  if (found) return (uint32_t)(uintptr_t)found;
  uint32_t r = nmTranslateMethod(method, selector);
  // Remembered for nmLookupPrimitiveNumber(), which can still read the primitive number from the
  // method when there was no room for its code.
  if (r < 5) nmLastFailedMethod = method;
  return r;
}

static uint32_t lookup(oop selector, oop klass, bool fillVariant, int force) {
  // A class with the low bit set is an index into the system objects: 0x15 stands for sysOops[5].
  if (klass & 1) klass = sysOops[klass >> 2];
  // The cache index mixes the class's hash in: classes without one would
  // all share the selector's two entries.
  if (isPointerOop(klass) && !(headerOf(klass)->flags & FlagHashMask)) assignIdentityHash(headerOf(klass));
  oop nil = sysOops[SysOopNil];
  // A second pass is needed when the selector gets its hash at the end of the first, because both
  // the cache index and the order of a binary search depend on that hash.
  for (;;) {
    uint32_t i = nmLookupIndex(klass, selector);
    if (!force) {
      LookupCacheEntry *hit = probe(klass, selector);
      if (hit) {
        if (fillVariant) blockAt(hit->nMethod)->flags |= NMAgeLookedUp;
        return hit->nMethod;
      }
    }
    uint32_t victim = chooseVictim(i);
    uint32_t answer = 0;
    for (oop c = klass; isPointerOop(c) && c != nil; c = slotsOf(headerOf(c))[ClassSuperclassSlot]) {
      // A hit for a superclass ends the climb early, and the answer is then cached under the
      // original class too. The starting class is left out, as it was probed above unless force
      // was set.
      if (fillVariant && c != klass) {
        LookupCacheEntry *hit = probe(c, selector);
        if (hit) { answer = hit->nMethod; break; }
      }
      oop method = nmDictionaryLookup(c, selector);
      if (method) {
        answer = nMethodFor(method, selector);
        // Codes are returned at once: storing one would make later probes read it as an nMethod
        // address.
        if (answer < 5) return answer;
        break;
      }
    }
    if (answer) {
      if (fillVariant) blockAt(answer)->flags |= NMAgeLookedUp;
      fill(victim, klass, answer);
      return answer;
    }
    if (isPointerOop(selector) && !(headerOf(selector)->flags & FlagHashMask)) {
      assignIdentityHash(headerOf(selector));
      continue;
    }
    if (headerOf(klass)->flags & FlagHashMask) return TranslateNotUnderstood;
    assignIdentityHash(headerOf(klass));
  }
}

// Stores its answer in the cache as well. It differs from the fill variant in not marking the
// nMethod as looked up and in not using cache entries of superclasses.
uint32_t nmLookup(oop selector, oop klass) { return lookup(selector, klass, false, 0); }

// A non-zero force skips the probe for the class itself, so the class chain is searched again and
// the result stored anew.
uint32_t nmLookupFillCache(oop selector, oop klass, int force) { return lookup(selector, klass, true, force); }

// Standard classes whose indexed-access primitives a class may share.
static const uint32_t standardSlots[4] = {SysOopArrayClass, SysOopByteStringClass, SysOopByteArrayClass, SysOopTwoByteStringClass};
// The order matters: callers that leave out at:put: compare only the first two entries.
static const uint32_t accessorSlots[3] = {SysOopIndexedSelector27, SysOopIndexedSelector25, SysOopIndexedSelector26};
// Zero means not known yet. A lookup that yields 0 is therefore repeated the next time.
static uint32_t standardPrims[4][3];
static oop lastClassAsked, lastAnswer;
static int lastWithAtPut;

void nmResetStandardClassCache() {
  lastClassAsked = lastAnswer = 0;
  lastWithAtPut = 0;
  for (auto &row : standardPrims)
    for (uint32_t &p : row) p = 0;
}

void nmFlushLookupCache() {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  // Clearing the class is enough, since the nMethod word is not read without a matching class.
  for (uint32_t i = 0; i < NMLookupCacheEntries; i++) cache[i].klass = 0;
  for (uint8_t &b : nmNewClassBitmap) b = 0;
  nmResetStandardClassCache();
}

void nmCleanLookupCache() {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t e = 0; e < NMLookupCacheEntries; e++) {
    // After every scavenge: whole bytes of the bitmap without a new class are skipped.
    if (!nmNewClassBitmap[e >> 3]) {
      // Jumps to the last entry of this group of eight, and the loop increment moves on to the
      // next: 16 becomes 23, then 24.
      e |= 7;
      continue;
    }
    uint8_t bit = (uint8_t)(1 << (e & 7));
    if (!(nmNewClassBitmap[e >> 3] & bit)) continue;
    // An entry survives only if its nMethod has not become a hole and its class is still alive.
    // mmForwardIfMoved() updates the class word in place, and the entry keeps its position because
    // the index comes from header flags, not from addresses.
    bool keep = cache[e].klass != 0 && blockAt(cache[e].nMethod)->usedSize != 0;
    if (!keep) cache[e].klass = 0;
    else if (cache[e].klass < newSpaceLimit && !mmForwardIfMoved(&cache[e].klass)) cache[e].klass = 0, keep = false;
    // The bit stays set while the class is still in new space, so the next scavenge visits the
    // entry again.
    if (!keep || cache[e].klass >= newSpaceLimit) nmNewClassBitmap[e >> 3] &= (uint8_t)~bit;
  }
  // These are object addresses and may be out of date after a scavenge. The primitive numbers in
  // standardPrims do not depend on addresses and are kept.
  lastClassAsked = lastAnswer = 0;
}

uint32_t nmLookupPrimitiveNumber(oop klass, oop selector) {
  uint32_t r = nmLookupFillCache(selector, klass, 0);
  if (r >= 5) return methodPrimitiveNumber(blockAt(r)->vmethod);
  if (r == TranslateNoRoom && nmLastFailedMethod) return methodPrimitiveNumber(nmLastFailedMethod);
  return 0;
}

static bool samePrims(int standard, const uint32_t *prims, int count) {
  oop stdClass = sysOops[standardSlots[standard]];
  for (int k = 0; k < count; k++) {
    uint32_t &cached = standardPrims[standard][k];
    // Filled in on first use, so a standard class is looked up only when something is compared
    // with it.
    if (!cached) cached = nmLookupPrimitiveNumber(stdClass, sysOops[accessorSlots[k]]);
    if (cached != prims[k]) return false;
  }
  return true;
}

oop nmStandardClassOf(oop klass, int withAtPut) {
  for (uint32_t slot : standardSlots)
    if (klass == sysOops[slot]) return klass;
  // An answer found by comparing two accessors is not reused when the question includes at:put:.
  if (klass == lastClassAsked && (!withAtPut || lastWithAtPut)) return lastAnswer;
  lastClassAsked = klass;
  lastWithAtPut = withAtPut;
  // Set before the lookups so that leaving early at a missing primitive is remembered as a
  // negative answer.
  lastAnswer = 0;
  int count = withAtPut ? 3 : 2;
  uint32_t prims[3];
  for (int k = 0; k < count; k++) {
    prims[k] = nmLookupPrimitiveNumber(klass, sysOops[accessorSlots[k]]);
    if (!prims[k]) return 0;
  }
  oop format = slotsOf(headerOf(klass))[ClassFormatSlot];
  // A class with pointer slots is compared with Array only. The others are tried against the byte
  // string, byte array and two-byte string classes in that order, and the first match wins.
  if ((uint32_t)smallIntegerValue(format) & FormatPointers) {
    if (samePrims(0, prims, count)) lastAnswer = sysOops[SysOopArrayClass];
    return lastAnswer;
  }
  for (int standard = 1; standard < 4; standard++)
    if (samePrims(standard, prims, count)) { lastAnswer = sysOops[standardSlots[standard]]; break; }
  return lastAnswer;
}

void picFlushSelector(oop selector);
void picFlushMnuCases(oop method);

// Cache entries whose nMethod matches are emptied.
static void emptyEntries(bool (*matches)(const NMethodHeader *, oop), oop key) {
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t i = 0; i < NMLookupCacheEntries; i++)
    if (cache[i].klass && matches(blockAt(cache[i].nMethod), key)) cache[i].klass = 0;
}

// Unlinks every linked nMethod of the method table that matches; answers whether any was.
static bool unlinkMatching(bool (*matches)(const NMethodHeader *, oop), oop key) {
  bool any = false;
  NMHashTable &t = nmHashTables[NMMethodTable];
  for (uint32_t b = 0; b <= t.mask; b++) {
    NMethodHeader *n = blockAt(t.buckets[b]);
    while (n) {
      // Unlinked nMethods stay in the chain, so without the flag test the walk would meet them
      // again at the end and never finish.
      if (!(n->flags & NMFlagUnlinked) && matches(n, key)) {
        n = nmUnlink(n);   // moved to the end of its chain, where the walk skips it
        any = true;
      } else {
        n = blockAt(n->link);
      }
    }
  }
  return any;
}

static bool hasSelector(const NMethodHeader *n, oop selector) { return n->selector == selector; }
static bool translates(const NMethodHeader *n, oop method) { return n->vmethod == method; }

// A selector without identity hash may still be cached (linear dictionaries
// are searched without one), so every selector is flushed.
void nmFlushSelector(oop selector) {
  // PICs are flushed even when no nMethod has this selector, because the test below covers only
  // the method table.
  picFlushSelector(selector);
  if (unlinkMatching(hasSelector, selector)) {
    emptyEntries(hasSelector, selector);
    nmResetStandardClassCache();
  }
}

static uint32_t keepUsed(uint32_t entry) { return blockAt(entry)->usedSize ? entry : 0; }

// A method without identity hash was never registered: nothing to flush.
void nmFlushMethod(oop method) {
  if (!isPointerOop(method) || !(headerOf(method)->flags & FlagHashMask)) return;
  bool freed = false;
  // The first four tables hold block nMethods. These are freed outright, while those in the method
  // table are only unlinked further down.
  for (int table = 0; table < 4; table++) {
    NMHashTable &t = nmHashTables[table];
    uint32_t *link = &t.buckets[nmOopHash(method) & t.mask];
    while (*link) {
      NMethodHeader *n = blockAt(*link);
      if (n->vmethod == method) {
        *link = n->link;
        // The nMethod is out of its chain before it is freed, because a hole uses header words for
        // its own data. The link pointer stays put, as it now names the successor.
        nmFree(n);
        freed = true;
      } else {
        link = &n->link;
      }
    }
  }
  // The new-reference list may still name the freed blocks. One pass after the loop drops them
  // all, before their space can be given to another nMethod.
  if (freed) nmListFilter(keepUsed);
  if (unlinkMatching(translates, method)) {
    emptyEntries(translates, method);
    picFlushMnuCases(method);
    nmResetStandardClassCache();
  }
}
