// Searches and comparisons over indexed objects: Character searches in byte
// and two-byte strings, three-way comparison, byte equality, the symbol
// bucket lookup and two-level tables of 16-bit entries.
#include "mmIndexed.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "nmLookup.h"
#include <cstring>

// A Character search over the elements of a byte (width 1) or two-byte
// object, forwards from start to stop or backwards from start down to stop.
struct SearchRule {
  uint32_t width;
  bool backwards;
  uint32_t limit;        // codes at or above it: byte searches fail, two-byte ones answer nil
};
// Row order must match the enum below, whose values index this table. The 128 in the byte rows
// makes a code such as 200 a bad argument, though a byte could hold it.
static const SearchRule searchRules[] = {
  {2, false, 65536}, {2, true, 65536}, {1, false, 128}, {1, true, 128},
};
enum { SearchWideForward, SearchWideBackward, SearchByteForward, SearchByteBackward };

// Answers the 1-based index of the first match met in the direction of travel, or nil. The element
// width comes from the rule and not from the receiver's class, so the caller picks how the body is
// read.
static uint32_t search(oop r, oop c, oop start, oop stop, int which) {
  const SearchRule &rule = searchRules[which];
  if (!isByteObject(r)) return indexedFail(PrimErrBadReceiver, 3);
  if (!isCharacter(c) || (rule.width == 1 && characterValue(c) >= rule.limit)) return indexedFail(PrimErrBadArgument, 3);
  if (!isSmallInteger(start) || !isSmallInteger(stop)) return indexedFail(PrimErrBadArgument, 3);
  int32_t a = smallIntegerValue(start), z = smallIntegerValue(stop);
  // An empty range answers nil before the bounds are checked: forwards from 5 to 4 is nil even in
  // an object of three elements.
  if (rule.backwards ? a < z : a > z) return nilObject();
  uint32_t n = rule.width == 1 ? byteSize(headerOf(r)) : twoByteCount(r);
  int32_t low = rule.backwards ? z : a, high = rule.backwards ? a : z;
  // Once low is at least 1, high is positive too, so the unsigned cast cannot turn a negative
  // bound into a huge one.
  if (low < 1 || (uint32_t)high > n) return indexedFail(PrimErrIndex, 3);
  uint32_t code = characterValue(c);
  // Only a two-byte search gets here with such a code. No 16-bit element can equal it, so nil is
  // known without a scan, but bad bounds have already failed.
  if (code >= rule.limit) return nilObject();
  const uint8_t *bytes = bytesOf(headerOf(r));
  // The end test follows the comparison, so start and stop are both examined and a range with a
  // equal to z reads one element.
  for (int32_t i = a;; i += rule.backwards ? -1 : 1) {
    uint32_t v = rule.width == 1 ? bytes[i - 1] : twoByteAt(r, (uint32_t)i - 1);
    if (v == code) return smallIntegerOop(i);
    if (i == z) return nilObject();
  }
}

static uint32_t primWideIndexOf(oop r, oop c, oop a, oop z) { return search(r, c, a, z, SearchWideForward); }
static uint32_t primWideLastIndexOf(oop r, oop c, oop a, oop z) { return search(r, c, a, z, SearchWideBackward); }
static uint32_t primByteIndexOf(oop r, oop c, oop a, oop z) { return search(r, c, a, z, SearchByteForward); }
static uint32_t primByteLastIndexOf(oop r, oop c, oop a, oop z) { return search(r, c, a, z, SearchByteBackward); }

// 223: byte-wise equality with an object of the receiver's class.
static uint32_t primBytesEqual(oop r, oop a) {
  if (!isByteObject(r)) return indexedFail(PrimErrBadReceiver, 1);
  // The tag bit is tested first because a SmallInteger or other immediate has no header to read. A
  // different class is a failure, whereas a different size below is simply false.
  if ((a & 1) || headerOf(a)->klass != headerOf(r)->klass || hasPointers(headerOf(a))) return indexedFail(PrimErrBadArgument, 1);
  uint32_t n = byteSize(headerOf(r));
  // Empty bodies have no address: memcmp is not given their null pointers.
  return booleanObject(n == byteSize(headerOf(a)) && (n == 0 || memcmp(bytesOf(headerOf(r)), bytesOf(headerOf(a)), n) == 0));
}

// Takes 64 bits so that differences of unsigned counts keep their sign: 0 - 3 arrives as -3 and
// gives -1 instead of wrapping.
static int32_t sign(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// 417: three-way comparison of ByteStrings, two-byte strings or Arrays of Characters.
static uint32_t primCompare(oop r, oop a) {
  if (r & 1) return indexedFail(PrimErrBadValue, 1);
  // The standard class selects the element format: Array compares Characters in slots, ByteString
  // compares bytes, and whatever else passes is read as 16-bit units.
  oop standard = nmStandardClassOf(classOf(r), 0);
  if (!standard || standard == sysOops[SysOopByteArrayClass]) return indexedFail(PrimErrBadValue, 1);
  bool pointers = standard == sysOops[SysOopArrayClass];
  // The layout must agree with the standard class before the body is read as slots or as bytes.
  if (pointers != hasPointers(headerOf(r))) return indexedFail(PrimErrBadValue, 1);
  if (a & 1) return indexedFail(PrimErrBadArgument, 1);
  // Equal class words skip the lookup. Otherwise the classes may differ as long as both have the
  // same standard class; a married context's word is refused before classOf sees it.
  if (headerOf(a)->klass != headerOf(r)->klass &&
      (isMarriedContextClassWord(headerOf(a)->klass) || nmStandardClassOf(classOf(a), 0) != standard))
    return indexedFail(PrimErrBadArgument, 1);
  if (pointers != hasPointers(headerOf(a))) return indexedFail(PrimErrBadArgument, 1);
  uint32_t nr, na;
  if (pointers) {
    nr = indexedSlotCount(r);
    na = indexedSlotCount(a);
    // Named slots come first in a body and take no part in the comparison.
    const oop *x = slotsOf(headerOf(r)) + namedSlotCount(r), *y = slotsOf(headerOf(a)) + namedSlotCount(a);
    for (uint32_t i = 0; i < nr && i < na; i++) {
      // A wrong element in the receiver is a bad value, one in the argument a bad argument.
      // Elements after the first difference are not checked: ($a $b 3) against ($a $c) answers -1
      // without looking at the 3.
      if (!isCharacter(x[i])) return indexedFail(PrimErrBadValue, 1);
      if (x[i] == y[i]) continue;
      if (!isCharacter(y[i])) return indexedFail(PrimErrBadArgument, 1);
      return smallIntegerOop(sign((int64_t)characterValue(x[i]) - characterValue(y[i])));
    }
  } else if (standard == sysOops[SysOopByteStringClass]) {
    nr = byteSize(headerOf(r));
    na = byteSize(headerOf(a));
    const uint8_t *x = bytesOf(headerOf(r)), *y = bytesOf(headerOf(a));
    for (uint32_t i = 0; i < nr && i < na; i++)
      if (x[i] != y[i]) return smallIntegerOop(sign((int)x[i] - (int)y[i]));
  } else {
    nr = twoByteCount(r);
    na = twoByteCount(a);
    for (uint32_t i = 0; i < nr && i < na; i++) {
      uint32_t x = twoByteAt(r, i), y = twoByteAt(a, i);
      if (x != y) return smallIntegerOop(sign((int64_t)x - y));
    }
  }
  // With no difference in the common part the shorter one sorts first: two elements against three
  // give 2 - 3, hence -1, and equal lengths give 0.
  return smallIntegerOop(sign((int64_t)nr - na));
}

// 432: the symbol in a bucket with exactly the key's characters.
static const uint32_t NarrowKeyLimit = 128;

static bool sameBytes(oop candidate, const uint8_t *key, uint32_t n) {
  const ObjectHeader *h = headerOf(candidate);
  return byteSize(h) == n && memcmp(bytesOf(h), key, n) == 0;
}

// Scans the bucket's indexed slots in order and answers the first symbol whose class is admitted
// and whose bytes equal the key's. A two-byte key is first reduced to one byte per character when
// all its codes allow it, since its raw bytes would not match a one-byte symbol.
static uint32_t primSymbolLookup(oop r, oop key) {
  if (!isPointerObject(r)) return indexedFail(PrimErrBadReceiver, 1);
  if (!isByteObject(key)) return indexedFail(PrimErrBadArgument, 1);
  oop k = headerOf(key)->klass, oneByte = sysOops[SysOopOneByteSymbolClass], twoByte = sysOops[SysOopTwoByteSymbolClass];
  bool wide = k == sysOops[SysOopTwoByteStringClass] || k == twoByte;
  if (!wide && k != sysOops[SysOopByteStringClass] && k != oneByte) return indexedFail(PrimErrBadArgument, 1);
  uint8_t narrow[NarrowKeyLimit];
  const uint8_t *bytes = bytesOf(headerOf(key));
  uint32_t n = byteSize(headerOf(key));
  bool narrowed = false;
  if (wide) {
    uint32_t chars = twoByteCount(key);
    bool fits = true;
    for (uint32_t i = 0; i < chars && fits; i++) fits = twoByteAt(key, i) < 256;
    // The stack buffer holds 128 characters, so a narrowable key of 129 fails here rather than
    // overrun it. A key with a code of 256 or more is compared in place and has no such limit.
    if (fits && chars > NarrowKeyLimit) return indexedFail(PrimErrBadArgument, 1);
    if (fits) {
      for (uint32_t i = 0; i < chars; i++) narrow[i] = (uint8_t)twoByteAt(key, i);
      bytes = narrow;
      n = chars;
      // From here the key is in one-byte form and is compared with one-byte symbols only.
      narrowed = true;
    }
  }
  uint32_t named = namedSlotCount(r), slots = slotCount(headerOf(r));
  for (uint32_t i = named; i < slots; i++) {
    oop s = slotsOf(headerOf(r))[i];
    // Elements that are not byte objects are passed over and do not end the scan.
    if (!isByteObject(s)) continue;
    oop sk = headerOf(s)->klass;
    if ((sk == oneByte || (!narrowed && sk == twoByte)) && sameBytes(s, bytes, n)) return s;
  }
  return nilObject();
}

// Two-level tables: indexed slot 1 + (i - 1) / 256 holds a page of 256
// 16-bit entries (a byte object of 512 bytes) or nil.
static const uint32_t PageEntries = 256, PageBytes = 512;

// Splits a 1-based index into page and entry: 256 gives page 0, entry 255, and 257 gives page 1,
// entry 0. Answers -1 on success, else an error index, with *page and *entry unset. The page may
// be nil or of the wrong shape, which the callers must test.
static int tablePage(oop r, oop index, oop *page, uint32_t *entry) {
  if (!isPointerObject(r)) return PrimErrBadReceiver;
  if (!isSmallInteger(index)) return PrimErrBadArgument;
  int32_t i = smallIntegerValue(index);
  if (i < 1) return PrimErrIndex;
  uint32_t p = (uint32_t)(i - 1) / PageEntries;
  if (p >= indexedSlotCount(r)) return PrimErrIndex;
  *page = slotsOf(headerOf(r))[namedSlotCount(r) + p];
  *entry = (uint32_t)(i - 1) % PageEntries;
  return -1;
}

// The exact size guarantees that entry 255, bytes 510 and 511, lies inside the body.
static bool isPage(oop page) { return isByteObject(page) && byteSize(headerOf(page)) == PageBytes; }

static uint32_t primTableAt(oop r, oop index) {
  oop page;
  uint32_t entry;
  int error = tablePage(r, index, &page, &entry);
  if (error >= 0) return indexedFail(error, 1);
  // A page that was not supplied yet reads as all zeros, so sparse tables need no storage for it.
  if (page == nilObject()) return smallIntegerOop(0);
  if (!isPage(page)) return indexedFail(PrimErrBadValue, 1);
  return smallIntegerOop(twoByteAt(page, entry));
}

// Refusals fail with nil itself, so that the image supplies the page and retries.
static uint32_t primTableAtPut(oop r, oop index, oop value) {
  oop page;
  uint32_t entry;
  int error = tablePage(r, index, &page, &entry);
  if (error >= 0) return indexedFail(error, 2);
  // Checked before the page, so a value outside 0 to 65535 is reported as such and not as a
  // missing page.
  if (!isSmallInteger(value) || smallIntegerValue(value) < 0 || smallIntegerValue(value) > 65535)
    return indexedFail(PrimErrBadArgument, 2);
  // A receiver with named slots is written only while the first of them is false; otherwise the
  // nil failure is taken even if the page exists.
  if (namedSlotCount(r) > 0 && slotsOf(headerOf(r))[0] != falseObject()) return primFailCode(nilObject(), 2);
  if (page == nilObject()) return primFailCode(nilObject(), 2);
  if (!isPage(page)) return indexedFail(PrimErrBadValue, 2);
  // The store goes into the page, so it is the page's immutability that counts.
  if (isImmutableHeader(headerOf(page))) return indexedFail(PrimErrImmutable, 2);
  twoByteAtPut(page, entry, (uint32_t)smallIntegerValue(value));
  return value;
}

// The last argument is the number of arguments besides the receiver. The cast drops the function's
// type, so this count must be kept equal to its parameters after r and to the count it passes on
// failure.
void registerIndexedSearchPrimitives() {
  tPrimDefine(223, (const void *)primBytesEqual, 1);
  tPrimDefine(344, (const void *)primWideIndexOf, 3);
  tPrimDefine(345, (const void *)primWideLastIndexOf, 3);
  tPrimDefine(417, (const void *)primCompare, 1);
  tPrimDefine(418, (const void *)primByteIndexOf, 3);
  tPrimDefine(419, (const void *)primByteLastIndexOf, 3);
  tPrimDefine(425, (const void *)primTableAt, 1);
  tPrimDefine(426, (const void *)primTableAtPut, 2);
  tPrimDefine(432, (const void *)primSymbolLookup, 1);
}
