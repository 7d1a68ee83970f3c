// Checks of the loaded image before the engine follows its words: the
// body, class word and pointer slots of every object, the owners of the
// large and fixed chunks, the old free lists and tree, the free-header
// chain and the perm free chain.  Any fault stops the boot with "Bad oop
// contained in image": a damaged image is refused, never followed.
#include "mmLoad.h"
#include "exError.h"
#include "mmChunk.h"
#include "mmFixed.h"
#include "mmImage.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmObjectList.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "tMethod.h"
#include <algorithm>
#include <vector>

void badImageOop() {
  reportError("Bad oop contained in image", ErrorSeverityFatal | 2, nullptr, 0);
  __builtin_unreachable();
}

namespace {

struct Area {
  uint32_t start, end;
};

// Where bodies may lie: the old segments' data, perm data, the saved new objects.
std::vector<Area> bodyAreas;
// Headers of the saved new objects, ascending.
std::vector<uint32_t> pastObjects;

uint32_t *wordsAt(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

bool inTable(uint32_t a, uint32_t low, uint32_t high) {
  return a > low && a <= high && (a - low) % ObjectTableEntryBytes == 0;
}

// Whether [a, a + bytes) lies in one area of the list.
bool fitsIn(const std::vector<Area> &areas, uint32_t a, uint64_t bytes) {
  for (const Area &r : areas)
    if (a >= r.start && a < r.end) return (uint64_t)a + bytes <= r.end;
  return false;
}

bool isClassObject(oop k) {
  if (!isLoadedObject(k)) return false;
  const ObjectHeader *c = headerOf(k);
  return hasPointers(c) && sizeCode(c) <= SizeExtended && byteSize(c) >= 4 * (ClassFormatSlot + 1) &&
         isSmallInteger(slotsOf(c)[ClassFormatSlot]);
}

// A class word: a class, or the SmallInteger that a married context holds.
bool validClassWord(uint32_t k) {
  if (isMarriedContextClassWord(k))
    return k == smallIntegerOop(SysOopMethodContextClass) || k == smallIntegerOop(SysOopBlockContextClass);
  return isClassObject(k);
}

bool validSlot(oop v) { return isImmediate(v) || isLoadedObject(v); }

// Counts of the headers whose bodies lie in large and fixed chunks.
uint32_t largeBodies, fixedBodies;
// The Rt's storage: its words are entries, which the Rt's load checks.
oop rtStorage;

void checkReferences(oop o) {
  const ObjectHeader *h = headerOf(o);
  if (!validClassWord(h->klass)) badImageOop();
  uint32_t code = sizeCode(h);
  if (code == SizeLarge || code == SizeFixed) {
    // Chunk bodies hold bytes only.
    if (hasPointers(h)) badImageOop();
    (code == SizeLarge ? largeBodies : fixedBodies)++;
    return;
  }
  // Translated code reads the named slots of a method class's instances unchecked.
  uint32_t named = isMarriedContextClassWord(h->klass) ? 0 : formatNamedSlots(classFormatOf(h->klass));
  if (named && (!hasPointers(h) || slotCount(h) < named)) badImageOop();
  if (!hasPointers(h) || o == rtStorage) return;
  const oop *slots = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++)
    if (!validSlot(slots[i])) badImageOop();
}

template <typename F> void forEachTableObject(F f) {
  if (permPresent)
    for (uint32_t a = permTableLow + ObjectTableEntryBytes; a <= permTableHigh; a += ObjectTableEntryBytes)
      if (headerOf(a)->klass) f(a);
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t a = s->tableLow + ObjectTableEntryBytes; a <= s->tableHigh; a += ObjectTableEntryBytes)
      if (headerOf(a)->klass) f(a);
}

// The walk of the saved new objects, every step kept inside the area.
void collectPastObjects() {
  pastObjects.clear();
  uint32_t end = pastSpace.top;
  for (uint32_t a = pastSpace.start; a < end;) {
    if (end - a < 12) badImageOop();
    const ObjectHeader *h = headerOf(a);
    uint64_t next;
    if (!h->klass) {
      next = a + 12 + 4ull * h->flags;
    } else {
      pastObjects.push_back(a);
      uint32_t code = sizeCode(h);
      if (code <= SizeExtended && h->dataPtr && bodyPtr(h) == a + 12) {
        if (code == SizeExtended && end - a < 16) badImageOop();
        next = a + 12 + bodyAllocationSize(byteSize(h));
      } else {
        int32_t skip = end - a >= 16 && isSmallInteger(wordsAt(a)[3]) ? smallIntegerValue(wordsAt(a)[3]) : 0;
        next = (int64_t)a + 12 + 4ll * skip;
      }
    }
    if (next <= a || next > end) badImageOop();
    a = (uint32_t)next;
  }
}

// Every owned chunk's owner holds its body, and every header that claims a
// chunk body is such an owner.
uint32_t checkChunkOwners(const ChunkTable *t, uint32_t code) {
  uint32_t owned = 0;
  for (const ChunkDescriptor *c = t->first; c; c = c->next) {
    if (!c->owner) continue;
    owned++;
    if (!isLoadedObject(c->owner)) badImageOop();
    const ObjectHeader *h = headerOf(c->owner);
    if (sizeCode(h) != code || h->dataPtr != c->body + 4) badImageOop();
    uint32_t bytes = wordsAt(c->body)[0];
    uint64_t need = code == SizeLarge ? largeChunkWords(bytes) : fixedChunkWords(bytes);
    if (c->size < 0 || need > (uint32_t)c->size) badImageOop();
  }
  return owned;
}

// The free headers of the old table: every one on the chain, as many as counted.
void checkFreeHeaders() {
  uint32_t n = 0, limit = oldSpaceOTEntries(), inTables = 0;
  for (uint32_t h = freeHeaderList; h; h = headerOf(h)->dataPtr) {
    bool entry = false;
    for (OldSegment *s = firstOldSegment; s && !entry; s = s->next) entry = inTable(h, s->tableLow, s->tableHigh);
    if (!entry || headerOf(h)->klass || ++n > limit) badImageOop();
  }
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    for (uint32_t a = s->tableLow + ObjectTableEntryBytes; a <= s->tableHigh; a += ObjectTableEntryBytes)
      inTables += !headerOf(a)->klass;
  if (n != freeHeaderCount || n != inTables) badImageOop();
}

// Old data is tiled by the bodies that lie there and the free chunks, as
// compaction and the sweep walk it: no gap, no overlap.
void checkOldTiling() {
  struct Extent {
    uint32_t start, end;
  };
  std::vector<Extent> extents;
  auto body = [&](uint32_t a) {
    const ObjectHeader *h = headerOf(a);
    uint32_t code = sizeCode(h);
    if (code == 0 || code > SizeExtended || !inLoadedOldData(h->dataPtr, 0)) return;
    extents.push_back({bodyPtr(h), (uint32_t)(h->dataPtr + ((byteSize(h) + 3ull) & ~3ull))});
  };
  forEachTableObject(body);
  auto chunk = [&](uint32_t c, uint32_t words) { extents.push_back({c, c + 4 * words}); };
  for (uint32_t k = 1; k <= OldFreeListCount; k++)
    for (uint32_t c = freeLists[k]; c; c = wordsAt(c)[0]) chunk(c, k);
  std::vector<uint32_t> nodes;
  if (freeTree()) nodes.push_back(freeTree());
  while (!nodes.empty()) {
    uint32_t node = nodes.back();
    nodes.pop_back();
    const uint32_t *w = wordsAt(node);
    for (uint32_t c = node; c; c = wordsAt(c)[1]) chunk(c, w[0] >> 2);
    if (w[2]) nodes.push_back(w[2]);
    if (w[3]) nodes.push_back(w[3]);
  }
  std::sort(extents.begin(), extents.end(), [](const Extent &a, const Extent &b) { return a.start < b.start; });
  size_t i = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    uint32_t at = s->dataStart;
    for (; i < extents.size() && extents[i].start < s->dataTop; i++) {
      if (extents[i].start != at) badImageOop();
      at = extents[i].end;
    }
    if (at != s->dataTop) badImageOop();
  }
}

// The perm free chain: blocks of perm data, a one-word block marked by bit 0
// of its link.
void checkPermFreeChain() {
  uint64_t limit = (permDataEnd - permDataStart) / 4, seen = 0;
  std::vector<Area> perm = {{permDataStart, permDataEnd}};
  for (uint32_t c = permFreeChain; c;) {
    if ((c & 3) || !fitsIn(perm, c, 4)) badImageOop();
    uint32_t link = wordsAt(c)[0];
    uint32_t words = (link & 1) ? 1 : (fitsIn(perm, c, 8) ? wordsAt(c)[1] : 0);
    if (!words || !fitsIn(perm, c, 4ull * words) || (seen += words) > limit) badImageOop();
    c = link & ~1u;
  }
}

// The registry slots the engine reads: its classes, its selectors and the
// special-selector table are nil or objects of their kind.
void checkRegistrySlots() {
  static const uint8_t classSlots[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 20, 21, 22, 24, 28, 29, 30, 32, 34};
  static const uint8_t selectorSlots[] = {14, 15, 16, 23, 25, 26, 27, 33, 38, 39};
  oop nil = nilObject();
  auto isBytes = [](oop v) { return isLoadedObject(v) && !hasPointers(headerOf(v)); };
  for (uint8_t i : classSlots)
    if (sysOops[i] != nil && !isClassObject(sysOops[i])) badImageOop();
  // The classes whose instances the engine makes or reads by layout have
  // that layout: pointer objects with their named slots, Arrays, bytes.
  static const struct {
    uint8_t slot;
    uint16_t kind, named;
  } layouts[] = {{SysOopMethodContextClass, FormatPointers, 6}, {SysOopBlockContextClass, FormatPointers, 6},
                 {SysOopBlockClosureClass, FormatPointers, 3},  {SysOopPointClass, FormatPointers, 2},
                 {SysOopMessageClass, FormatPointers, 2},       {SysOopSemaphoreClass, FormatPointers, 3},
                 {SysOopArrayClass, FormatPointers | FormatIndexable, 0},
                 {SysOopFloatClass, FormatIndexable, 0},        {SysOopDoubleClass, FormatIndexable, 0},
                 {SysOopByteStringClass, FormatIndexable, 0},   {SysOopLargePositiveIntegerClass, FormatIndexable, 0},
                 {SysOopLargeNegativeIntegerClass, FormatIndexable, 0}, {SysOopOneByteSymbolClass, FormatIndexable, 0},
                 {SysOopByteArrayClass, FormatIndexable, 0},    {SysOopTwoByteStringClass, FormatIndexable, 0},
                 {SysOopTwoByteSymbolClass, FormatIndexable, 0}};
  const uint32_t kindBits = FormatPointers | FormatIndexable | FormatWeak | FormatEphemeron;
  for (const auto &l : layouts) {
    if (sysOops[l.slot] == nil) continue;
    uint32_t format = classFormatOf(sysOops[l.slot]);
    if ((format & kindBits) != l.kind || formatNamedSlots(format) < l.named) badImageOop();
  }
  for (uint8_t i : selectorSlots)
    if (sysOops[i] != nil && !isBytes(sysOops[i])) badImageOop();
  oop table = sysOops[SysOopSpecialSelectors];
  if (table == nil) return;
  if (!isLoadedObject(table) || !hasPointers(headerOf(table))) badImageOop();
  // (selector, argument count) pairs: the translator compiles the send with
  // the count, which must be the selector's own.
  const oop *pairs = slotsOf(headerOf(table));
  for (uint32_t k = 0, n = slotCount(headerOf(table)); k + 1 < n; k += 2) {
    oop selector = pairs[k], count = pairs[k + 1];
    if (selector == nil) continue;
    if (!isBytes(selector) || !isSmallInteger(count)) badImageOop();
    if (smallIntegerValue(count) != tSelectorArity(selector)) badImageOop();
  }
}

// The remembered tables and the flags that say an object is listed: the
// Rt's entries are exactly the old and perm objects marked as in the Rt,
// and every perm object marked as in the OldRt is one of the OldRt's
// entries (new objects use these bits for their age; old objects are
// never in the OldRt).
void checkRememberedFlags() {
  std::vector<oop> listed;
  if (oldRt) {
    oop seg = oldRt;
    do {
      listed.insert(listed.end(), objectListEntries(seg), objectListEntries(seg) + objectListSegCount(seg));
      seg = objectListNext(seg);
    } while (seg != oldRt);
    std::sort(listed.begin(), listed.end());
  }
  uint32_t inRt = 0;
  forEachTableObject([&](uint32_t a) {
    uint32_t flags = headerOf(a)->flags;
    inRt += (flags & FlagInRt) != 0;
    if ((flags & FlagIsInOldRt) &&
        (!isPermAddress(a) || (oldRt && !std::binary_search(listed.begin(), listed.end(), a))))
      badImageOop();
  });
  if (inRt != rtCount()) badImageOop();
  for (uint32_t p = rtStart; p < rtTop; p += 4) {
    oop e = *reinterpret_cast<const oop *>((uintptr_t)p);
    if (isNewAddress(e) || !(headerOf(e)->flags & FlagInRt)) badImageOop();
  }
}

// Whether the method's class slot names k or one of its superclasses.  The
// method runs on instances of k and its subclasses, and its code takes the
// receiver for an instance of that class: the translator bounds its
// instance variables by that class's named slots and its templates trust
// its layout and whether it may be an immediate.  k's superclass chain is
// known to end.
bool holdsOwnMethod(oop k, oop method) {
  const ObjectHeader *m = headerOf(method);
  oop methodClass = slotCount(m) > MethodClassSlot ? slotsOf(m)[MethodClassSlot] : 0;
  for (oop c = k, nil = nilObject(); c != nil; c = slotsOf(headerOf(c))[ClassSuperclassSlot])
    if (c == methodClass) return true;
  return false;
}

// The classes, as method lookup walks them: the classes of the objects,
// every class and metaclass (instances of the Array class's metaclass's
// class), and their superclasses.  Every superclass is nil or a class, no
// chain comes back on itself, a class with named slots makes pointer
// objects, and every method a dictionary holds under a
// selector is a method (not a block) of that class or a superclass that
// takes the selector's arguments.
void checkClasses() {
  std::vector<oop> classes;
  oop arrayClass = sysOops[SysOopArrayClass], metaclass = 0;
  if (isClassObject(arrayClass) && isClassObject(headerOf(arrayClass)->klass))
    metaclass = headerOf(headerOf(arrayClass)->klass)->klass;
  auto note = [&](uint32_t a) {
    oop k = headerOf(a)->klass;
    if (isMarriedContextClassWord(k)) return;
    classes.push_back(k);
    // a is a metaclass, or a class whose class is a metaclass
    if (metaclass && (k == metaclass || headerOf(k)->klass == metaclass)) classes.push_back(a);
  };
  forEachTableObject(note);
  for (uint32_t a : pastObjects) note(a);
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  oop nil = nilObject();
  size_t limit = oldSpaceOTEntries() + (permTableHigh - permTableLow) / ObjectTableEntryBytes + pastObjects.size();
  for (size_t i = 0, n = classes.size(); i < n; i++) {
    size_t depth = 0;
    for (oop c = classes[i]; c != nil; c = slotsOf(headerOf(c))[ClassSuperclassSlot]) {
      if (!isClassObject(c) || ++depth > limit) badImageOop();
      classes.push_back(c);
    }
  }
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  for (oop k : classes) {
    // named slots are pointer slots: a class of byte instances has none
    // (its methods' code would take them for slots of its instances)
    uint32_t format = classFormatOf(k);
    if (formatNamedSlots(format) && !(format & FormatPointers)) badImageOop();
    // a subclass's instances run the superclass's methods: they hold its named slots
    oop super = slotsOf(headerOf(k))[ClassSuperclassSlot];
    if (super != nil && formatNamedSlots(format) < formatNamedSlots(classFormatOf(super))) badImageOop();
    oop dict = slotsOf(headerOf(k))[ClassMethodDictSlot];
    if (!isLoadedObject(dict) || !hasPointers(headerOf(dict))) continue;
    const ObjectHeader *d = headerOf(dict);
    uint32_t named = formatNamedSlots(classFormatOf(classOf(dict))), n = slotCount(d);
    const oop *w = slotsOf(d);
    for (uint32_t i = named; i + 1 < n; i += 2) {
      MethodInfo info;
      if (isImmediate(w[i]) || hasPointers(headerOf(w[i]))) continue;
      if (!tCheckMethod(w[i + 1], &info) || info.block || info.numArgs != tSelectorArity(w[i])) badImageOop();
      if (!holdsOwnMethod(k, w[i + 1])) badImageOop();
    }
  }
}

}  // namespace

bool inLoadedOldData(uint32_t a, uint64_t words) {
  if (a & 3) return false;
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (a >= s->dataStart && a < s->dataTop) return (uint64_t)a + 4 * words <= s->dataTop;
  return false;
}

void checkStoredFreeLists(const uint32_t *heads, uint32_t (*map)(uint32_t)) {
  uint64_t limit = oldSpaceDataWords(), seen = 0;
  // The loaded words of a chunk, once it is known to fit.
  auto at = [&](uint32_t c, uint64_t words) {
    uint32_t a = map(c);
    if ((c & 3) || !inLoadedOldData(a, words)) badImageOop();
    return wordsAt(a);
  };
  auto count = [&](uint64_t words) {
    if ((seen += words) > limit) badImageOop();
  };
  for (uint32_t k = 1; k <= OldFreeListCount; k++)
    for (uint32_t c = heads[k]; c; c = at(c, k)[0]) count(k);
  struct Item {
    uint32_t node, parent, lo, hi;
  };
  std::vector<Item> stack;
  if (heads[0]) stack.push_back({heads[0], 0, OldFreeListCount + 1, 0xFFFFFFFF});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    const uint32_t *w = at(it.node, 5);
    uint32_t k = w[0] >> 2;
    if (!isSmallInteger(w[0]) || k < it.lo || k > it.hi || w[4] != it.parent) badImageOop();
    at(it.node, k);
    count(k);
    for (uint32_t c = w[1]; c;) {
      const uint32_t *chained = at(c, k);
      if (chained[0] != w[0]) badImageOop();
      count(k);
      c = chained[1];
    }
    if (w[2]) stack.push_back({w[2], it.node, it.lo, k - 1});
    if (w[3]) stack.push_back({w[3], it.node, k + 1, it.hi});
  }
}

void setLoadBodyAreas() {
  bodyAreas.clear();
  for (OldSegment *s = firstOldSegment; s; s = s->next) bodyAreas.push_back({s->dataStart, s->dataTop});
  if (permPresent) bodyAreas.push_back({permDataStart, permDataEnd});
  bodyAreas.push_back({pastSpace.start, pastSpace.top});
}

bool loadedBodyFits(const ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  // No body, or a chunk body that the chunk tables check.
  if (code == 0 || code == SizeLarge || code == SizeFixed) return true;
  if (code > SizeFixed || (h->dataPtr & 3)) return false;
  uint32_t start = bodyPtr(h);
  if (!fitsIn(bodyAreas, start, 4)) return false;
  return fitsIn(bodyAreas, start, (h->dataPtr - start) + ((byteSize(h) + 3ull) & ~3ull));
}

bool isLoadedObject(uint32_t a) {
  if (!a || (a & 3)) return false;
  if (a >= pastSpace.start && a < pastSpace.top) return std::binary_search(pastObjects.begin(), pastObjects.end(), a);
  bool entry = permPresent && inTable(a, permTableLow, permTableHigh);
  for (OldSegment *s = firstOldSegment; s && !entry; s = s->next) entry = inTable(a, s->tableLow, s->tableHigh);
  return entry && headerOf(a)->klass != 0;
}

void checkLoadedBodies(oop rtArrayStored) {
  rtStorage = rtArrayStored;
  collectPastObjects();
  auto body = [](uint32_t a) {
    if (!loadedBodyFits(headerOf(a))) badImageOop();
  };
  forEachTableObject(body);
  for (uint32_t a : pastObjects) body(a);
}

void checkLoadedReferences() {
  largeBodies = fixedBodies = 0;
  forEachTableObject(checkReferences);
  for (uint32_t a : pastObjects) checkReferences(a);
  if (checkChunkOwners(&largeSpace, SizeLarge) != largeBodies) badImageOop();
  uint32_t fixedOwned = 0;
  for (FixedSegment *s = firstFixedSegment; s; s = s->next) fixedOwned += checkChunkOwners(&s->table, SizeFixed);
  if (fixedOwned != fixedBodies) badImageOop();
  checkFreeHeaders();
  checkOldTiling();
  if (permPresent) checkPermFreeChain();
  // The objects that the boot itself follows next.
  for (uint32_t i = SysOopNil; i <= SysOopFalse; i++)
    if (!isLoadedObject(sysOops[i])) badImageOop();
  checkRegistrySlots();
  checkRememberedFlags();
  checkClasses();
  oop queue = sysOops[SysOopFinalizationQueue];
  if (queue == nilObject() ? !isClassObject(sysOops[SysOopFinalizationQueueClass])
                           : !isLoadedObject(queue) || !hasPointers(headerOf(queue)))
    badImageOop();
}
