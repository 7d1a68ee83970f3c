// Unicode property primitives.  The character data are paged tables of the
// image: Array-like objects whose indexed slots are pages of 256 entries, one
// page per block of 256 code points, nil where a block has no data.  The
// engine only reads them; a working record per table role caches the pages
// a call has looked up.
#include "prUnicode.h"
#include "mmAllocate.h"
#include "mmStandIns.h"
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The error element of a decomposition entry that is no string.
static const int PrimErrBadDecomposition = 12;

// Code units are 16 bits, so pages 0 to 255 are the only ones read.
static const uint32_t PageCount = 256;
// Cached for a page that no source holds; no page body lies at this address.
static const uint32_t MissingPage = 16;

struct UnicodeTableSource {
  oop table;
  uint32_t named;
  uint32_t indexed;
};

struct UnicodeTableRecord {
  UnicodeTableSource sources[2];
  uint32_t sourceCount;
  uint32_t pageBytes;       // least body a page must have
  bool pointerPages;        // decomposition pages hold oops
  bool badPage;             // a page of the wrong kind or size was met
  uint32_t cleared;         // cache entries below this are valid
  uint32_t cache[PageCount];
};

static UnicodeTableRecord propertyRecord, decompositionRecord, classRecord, weightRecord;

static oop holderSlot(oop holder, uint32_t slot) {
  if (!isPointerOop(holder) || !hasPointers(headerOf(holder)) || slot >= slotCount(headerOf(holder))) return nilObject();
  return slotsOf(headerOf(holder))[slot];
}

static bool isPointerObject(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)); }

static uint32_t namedSlotsOf(oop o) { return formatNamedSlots(classFormatOf(classOf(o))); }

static void addSource(UnicodeTableRecord *r, oop table) {
  const ObjectHeader *h = headerOf(table);
  uint32_t named = namedSlotsOf(table), slots = slotCount(h);
  r->sources[r->sourceCount++] = {table, named, slots > named ? slots - named : 0};
}

// A non-nil table must hold references; a sized one must also cover the
// whole code space.  false when the record cannot be built.
static bool takeTable(UnicodeTableRecord *r, oop table, bool sized) {
  if (table == nilObject()) return true;
  if (!isPointerObject(table)) return false;
  if (sized && byteSize(headerOf(table)) < UnicodeTableMinimumBytes) return false;
  addSource(r, table);
  return true;
}

static void startRecord(UnicodeTableRecord *r, uint32_t pageBytes, bool pointerPages) {
  r->sourceCount = 0;
  r->pageBytes = pageBytes;
  r->pointerPages = pointerPages;
  r->badPage = false;
  r->cleared = 0;
}

// A record of one required sized table.
static bool buildRecord(UnicodeTableRecord *r, oop holder, uint32_t slot, uint32_t pageBytes, bool pointerPages) {
  startRecord(r, pageBytes, pointerPages);
  return takeTable(r, holderSlot(holder, slot), true) && r->sourceCount > 0;
}

// A record of a pair: the first table unsized, then a sized one; at least one present.
static bool buildPairRecord(UnicodeTableRecord *r, oop holder, uint32_t first, uint32_t second, uint32_t pageBytes) {
  startRecord(r, pageBytes, false);
  return takeTable(r, holderSlot(holder, first), false) && takeTable(r, holderSlot(holder, second), true) &&
         r->sourceCount > 0;
}

static bool pageUsable(const UnicodeTableRecord *r, oop page) {
  return isPointerOop(page) && hasPointers(headerOf(page)) == r->pointerPages && byteSize(headerOf(page)) >= r->pageBytes;
}

// The body of the page holding code point c, or MissingPage.  A page of the
// wrong kind reads as missing and marks the record, so that the call fails.
static uint32_t unicodePageLookup(uint32_t c, UnicodeTableRecord *r) {
  uint32_t p = c >> 8;
  while (r->cleared <= p) r->cache[r->cleared++] = 0;
  if (r->cache[p]) return r->cache[p];
  uint32_t found = MissingPage;
  for (uint32_t i = 0; i < r->sourceCount; i++) {
    const UnicodeTableSource &s = r->sources[i];
    if (p >= s.indexed) continue;
    oop page = slotsOf(headerOf(s.table))[s.named + p];
    if (page == nilObject()) continue;
    if (pageUsable(r, page)) found = headerOf(page)->dataPtr;
    else r->badPage = true;
    break;
  }
  r->cache[p] = found;
  return found;
}

static uint32_t entry16(uint32_t c, UnicodeTableRecord *r) {
  uint32_t page = unicodePageLookup(c, r);
  if (page == MissingPage) return 0;
  return reinterpret_cast<const uint16_t *>((uintptr_t)page)[c & 0xFF];
}

static uint32_t primaryWeight(uint32_t c) {
  uint32_t page = unicodePageLookup(c, &weightRecord);
  if (page == MissingPage) return 0;
  return reinterpret_cast<const uint16_t *>((uintptr_t)page)[2 * (c & 0xFF)];
}

static oop decompositionOf(uint32_t c) {
  uint32_t page = unicodePageLookup(c, &decompositionRecord);
  if (page == MissingPage) return nilObject();
  return reinterpret_cast<const oop *>((uintptr_t)page)[c & 0xFF];
}

// A string's code units: width 1 for the one-byte classes, 2 for the two-byte ones.
struct UnitString {
  const uint8_t *bytes;
  uint32_t width;
  uint32_t length;
};

static bool isOneByteStringClass(oop k) {
  return k == sysOops[SysOopByteStringClass] || k == sysOops[SysOopOneByteSymbolClass];
}
static bool isTwoByteStringClass(oop k) {
  return k == sysOops[SysOopTwoByteStringClass] || k == sysOops[SysOopTwoByteSymbolClass];
}

static bool unitString(oop o, UnitString *s) {
  if (!isPointerOop(o) || hasPointers(headerOf(o))) return false;
  oop k = classOf(o);
  if (isOneByteStringClass(k)) s->width = 1;
  else if (isTwoByteStringClass(k)) s->width = 2;
  else return false;
  s->bytes = bytesOf(headerOf(o));
  s->length = byteSize(headerOf(o)) / s->width;
  return true;
}

static uint32_t unitAt(const UnitString &s, uint32_t i) {
  return s.width == 1 ? s.bytes[i] : (uint32_t)s.bytes[2 * i] | (uint32_t)s.bytes[2 * i + 1] << 8;
}

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Range copy (414): units replacementStart .. replacementStart + stop - start
// of the replacement into start .. stop of the receiver.
static uint32_t primReplaceTwoByteRange(oop receiver, oop start, oop stop, oop replacement, oop replacementStart) {
  // Units written into a pointer body would corrupt its references.
  if (!isPointerOop(receiver) || hasPointers(headerOf(receiver))) return fail(PrimErrBadValue, 4);
  if (!isPointerOop(replacement) || classOf(replacement) != classOf(receiver)) return fail(PrimErrBadArgument, 4);
  if (!isSmallInteger(start) || !isSmallInteger(stop) || !isSmallInteger(replacementStart))
    return fail(PrimErrBadArgument, 4);
  int64_t first = smallIntegerValue(start), last = smallIntegerValue(stop), from = smallIntegerValue(replacementStart);
  int64_t n = last - first + 1;
  int64_t units = byteSize(headerOf(receiver)) / 2, replacementUnits = byteSize(headerOf(replacement)) / 2;
  if (first < 1 || last < 1 || from < 1 || n < 0 || last > units || from + n - 1 > replacementUnits)
    return fail(PrimErrBadArgument, 4);
  if (n == 0) return receiver;
  if (isImmutableHeader(headerOf(receiver))) return fail(PrimErrImmutable, 4);
  memmove(bytesOf(headerOf(receiver)) + 2 * (first - 1), bytesOf(headerOf(replacement)) + 2 * (from - 1), (size_t)(2 * n));
  return receiver;
}

// Quick test (1710): true when no character has a combining class or a decomposition.
static uint32_t primNeedsNoDecomposition(oop holder, oop string) {
  UnitString s;
  if (!unitString(string, &s) || !buildRecord(&propertyRecord, holder, UnicodeProperties, 512, false))
    return fail(PrimErrBadArgument, 1);
  bool plain = true;
  for (uint32_t i = 0; i < s.length && plain; i++) plain = (entry16(unitAt(s, i), &propertyRecord) & UnicodeQuickTestMask) == 0;
  if (propertyRecord.badPage) return fail(PrimErrBadArgument, 1);
  return booleanObject(plain);
}

// Decomposition output: a C-heap buffer kept across calls.
static uint16_t *decompositionOutput;
static uint32_t decompositionCapacity, decompositionUsed;

static bool outputRoom(uint32_t k) {
  uint64_t needed = (uint64_t)decompositionUsed + k;
  if (needed <= decompositionCapacity) return true;
  uint64_t larger = decompositionCapacity > needed + 10 ? decompositionCapacity : needed + 10;
  uint64_t capacity = 2 * larger;
  if (capacity > 0x7FFFFFFF) return false;
  uint16_t *grown = static_cast<uint16_t *>(malloc((size_t)capacity * 2));
  if (!grown) return false;
  if (decompositionUsed) memcpy(grown, decompositionOutput, decompositionUsed * 2);
  free(decompositionOutput);
  decompositionOutput = grown;
  decompositionCapacity = (uint32_t)capacity;
  return true;
}

static const uint32_t InitialOutputUnits = 10;
static const uint32_t CombiningRoom = 30;
static const uint32_t WorkStackRoom = 30;
// Expansions of one input unit beyond this come from a cyclic table.
static const uint32_t ExpansionLimit = 256;

struct PendingUnit {
  uint16_t unit;
  uint8_t combiningClass;
};
static PendingUnit combining[CombiningRoom];
static uint32_t combiningCount;

// Canonical ordering: a stable exchange sort by class, then out.
static bool flushCombining() {
  uint32_t k = combiningCount;
  if (k == 0) return true;
  if (!outputRoom(k)) return false;
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (uint32_t i = 0; i + 1 < k; i++)
      if (combining[i + 1].combiningClass < combining[i].combiningClass) {
        PendingUnit t = combining[i];
        combining[i] = combining[i + 1];
        combining[i + 1] = t;
        swapped = true;
      }
  }
  for (uint32_t i = 0; i < k; i++) decompositionOutput[decompositionUsed++] = combining[i].unit;
  combiningCount = 0;
  return true;
}

enum DecomposeStatus { DecomposeOk, DecomposeNoMemory, DecomposeFull, DecomposeBadEntry };

static DecomposeStatus emitHangul(uint32_t c) {
  if (!flushCombining() || !outputRoom(3)) return DecomposeNoMemory;
  uint32_t s = c - 0xAC00;
  decompositionOutput[decompositionUsed++] = (uint16_t)(0x1100 + s / 588);
  decompositionOutput[decompositionUsed++] = (uint16_t)(0x1161 + (s % 588) / 28);
  if (s % 28) decompositionOutput[decompositionUsed++] = (uint16_t)(0x11A7 + s % 28);
  return DecomposeOk;
}

static DecomposeStatus decomposeUnit(uint32_t unit, uint32_t level) {
  uint16_t stack[WorkStackRoom];
  uint32_t depth = 0, expansions = 0;
  stack[depth++] = (uint16_t)unit;
  while (depth) {
    uint32_t c = stack[--depth];
    uint32_t e = entry16(c, &propertyRecord);
    uint32_t kind = e >> UnicodeKindShift, entryLevel = (e >> UnicodeLevelShift) & 15, cls = e & UnicodeClassMask;
    if (kind == UnicodeKindHangul) {
      if (emitHangul(c) != DecomposeOk) return DecomposeNoMemory;
    } else if (kind == 0 || entryLevel > level) {
      if (cls == 0 && !flushCombining()) return DecomposeNoMemory;
      if (combiningCount == CombiningRoom) return DecomposeFull;
      combining[combiningCount++] = {(uint16_t)c, (uint8_t)cls};
    } else {
      UnitString d;
      oop mapped = decompositionOf(c);
      if (!isPointerOop(mapped) || (classOf(mapped) != sysOops[SysOopByteStringClass] &&
                                    classOf(mapped) != sysOops[SysOopTwoByteStringClass]) ||
          !unitString(mapped, &d))
        return DecomposeBadEntry;
      if (++expansions > ExpansionLimit) return DecomposeBadEntry;
      if (d.length > WorkStackRoom - depth) return DecomposeFull;
      for (uint32_t i = d.length; i > 0; i--) stack[depth++] = (uint16_t)unitAt(d, i - 1);
    }
  }
  return DecomposeOk;
}

// Decomposition (1711) at a level: mappings of a higher level are left as they are.
static uint32_t primDecompose(oop holder, oop string, oop levelArg) {
  UnitString s;
  if (!buildRecord(&propertyRecord, holder, UnicodeProperties, 512, false) ||
      !buildRecord(&decompositionRecord, holder, UnicodeDecompositions, 1024, true) || !unitString(string, &s) ||
      !isImmediate(levelArg))
    return fail(PrimErrBadArgument, 2);
  uint32_t level = (levelArg >> 2) & 0xFFFF;
  if (!decompositionOutput) {
    decompositionOutput = static_cast<uint16_t *>(malloc(2 * InitialOutputUnits));
    if (!decompositionOutput) return fail(PrimErrNoMemory, 2);
    decompositionCapacity = InitialOutputUnits;
  }
  decompositionUsed = 0;
  combiningCount = 0;
  DecomposeStatus status = DecomposeOk;
  for (uint32_t i = 0; i < s.length && status == DecomposeOk; i++) status = decomposeUnit(unitAt(s, i), level);
  if (status == DecomposeOk && !flushCombining()) status = DecomposeNoMemory;
  if (propertyRecord.badPage || decompositionRecord.badPage) return fail(PrimErrBadArgument, 2);
  switch (status) {
  case DecomposeOk: break;
  case DecomposeNoMemory: return fail(PrimErrNoMemory, 2);
  case DecomposeFull: return fail(PrimErrGeneric, 2);
  case DecomposeBadEntry: return fail(PrimErrBadDecomposition, 2);
  }
  oop result = instantiateBytesUnfilled(sysOops[SysOopTwoByteStringClass], (int32_t)(2 * decompositionUsed));
  if (!result) return fail(PrimErrNoMemory, 2);
  if (decompositionUsed) memcpy(bytesOf(headerOf(result)), decompositionOutput, 2 * decompositionUsed);
  return result;
}

// Contraction lists: flat Arrays of pairs (Character, Array of strings).
struct ContractionLists {
  oop lists[2];
  uint32_t count;
};
static const uint32_t ContractionPairLimit = 1000000;

enum ContractionAnswer { ContractionNone, ContractionFound, ContractionUnreadable };

// Whether some contraction that begins with c has n as its second character.
static ContractionAnswer contractionWith(const ContractionLists &l, uint32_t c, uint32_t n) {
  for (uint32_t i = 0; i < l.count; i++) {
    oop list = l.lists[i];
    uint32_t named = namedSlotsOf(list), slots = slotCount(headerOf(list));
    uint32_t pairs = slots > named ? (slots - named) / 2 : 0;
    if (pairs > ContractionPairLimit) continue;
    const oop *p = slotsOf(headerOf(list)) + named;
    for (uint32_t k = 0; k < pairs; k++) {
      if (p[2 * k] != characterOop(c)) continue;
      oop strings = p[2 * k + 1];
      if (!isPointerObject(strings)) return ContractionUnreadable;
      uint32_t sn = namedSlotsOf(strings), ss = slotCount(headerOf(strings));
      for (uint32_t j = sn; j < ss; j++) {
        UnitString s;
        if (!unitString(slotsOf(headerOf(strings))[j], &s)) return ContractionUnreadable;
        if (s.length >= 2 && unitAt(s, 1) == n) return ContractionFound;
      }
    }
  }
  return ContractionNone;
}

// One string's walk: the next non-zero primary weight, 0 at the end; false
// when the comparison has to give up.
struct CollationWalk {
  UnitString s;
  uint32_t next;
};

static bool nextPrimaryWeight(CollationWalk *w, const ContractionLists &lists, uint32_t *weight) {
  while (w->next < w->s.length) {
    uint32_t i = w->next++;
    uint32_t c = unitAt(w->s, i);
    uint32_t e = entry16(c, &classRecord);
    if (e == CollationCountsAsZero) e = 0;
    if (e & CollationContractionStart) {
      if (i + 1 < w->s.length) {
        uint32_t n = unitAt(w->s, i + 1);
        if ((entry16(n, &propertyRecord) & UnicodeClassMask) != 0) return false;
        if (contractionWith(lists, c, n) != ContractionNone) return false;
      }
      e &= ~CollationContractionStart;
    }
    if (e != CollationSimple) return false;
    uint32_t p = primaryWeight(c);
    if (p) {
      *weight = p;
      return true;
    }
  }
  *weight = 0;
  return true;
}

static bool isNonIgnorableOption(oop option) {
  return isPointerOop(option) && classOf(option) == sysOops[SysOopOneByteSymbolClass] &&
         !hasPointers(headerOf(option)) && byteSize(headerOf(option)) >= 12 &&
         memcmp(bytesOf(headerOf(option)), "nonIgnorable", 12) == 0;
}

// Primary-level comparison (1712): -1, 0 or 1.
static uint32_t primComparePrimary(oop holder, oop string1, oop string2, oop option) {
  CollationWalk a = {}, b = {};
  if (!unitString(string1, &a.s))
    return primFailCode(errorWithArgument(primitiveError(PrimErrBadArgument), smallIntegerOop(1)), 3);
  if (!unitString(string2, &b.s))
    return primFailCode(errorWithArgument(primitiveError(PrimErrBadArgument), smallIntegerOop(2)), 3);
  if (!isNonIgnorableOption(option))
    return primFailCode(errorWithArgument(primitiveError(PrimErrBadArgument), smallIntegerOop(3)), 3);
  if (string1 == string2 ||
      (a.s.width == b.s.width && byteSize(headerOf(string1)) == byteSize(headerOf(string2)) &&
       memcmp(a.s.bytes, b.s.bytes, byteSize(headerOf(string1))) == 0))
    return smallIntegerOop(0);
  ContractionLists lists = {};
  for (uint32_t slot : {(uint32_t)UnicodeContractionsFirst, (uint32_t)UnicodeContractions}) {
    oop list = holderSlot(holder, slot);
    if (list == nilObject()) continue;
    if (!isPointerObject(list)) return fail(PrimErrBadArgument, 3);
    lists.lists[lists.count++] = list;
  }
  if (!buildRecord(&propertyRecord, holder, UnicodeProperties, 512, false) ||
      !buildPairRecord(&classRecord, holder, UnicodeCollationClassesFirst, UnicodeCollationClasses, 512) ||
      !buildPairRecord(&weightRecord, holder, UnicodePrimaryWeightsFirst, UnicodePrimaryWeights, 1024) ||
      lists.count == 0)
    return fail(PrimErrBadArgument, 3);
  for (;;) {
    uint32_t wa, wb;
    bool readable = nextPrimaryWeight(&a, lists, &wa) && nextPrimaryWeight(&b, lists, &wb);
    if (propertyRecord.badPage || classRecord.badPage || weightRecord.badPage) return fail(PrimErrBadArgument, 3);
    if (!readable || (wa == 0 && wb == 0)) return fail(PrimErrGeneric, 3);
    if (wa != wb) return smallIntegerOop(wa < wb ? -1 : 1);
  }
}

void mmUnicodeRegisterPrimitives() {
  tPrimDefine(414, (const void *)primReplaceTwoByteRange, 4);
  tPrimDefine(1710, (const void *)primNeedsNoDecomposition, 1);
  tPrimDefine(1711, (const void *)primDecompose, 2);
  tPrimDefine(1712, (const void *)primComparePrimary, 3);
}
