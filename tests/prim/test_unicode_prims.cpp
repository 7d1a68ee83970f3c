// Unicode property primitives.  The property and decomposition tables are
// built, as an image would hold them, from unicodedata (unicodeTables.inc),
// and decompositions are checked against Python's NFD and NFKD
// (unicodeCases.inc); both written by genUnicodeCases.py.  The collation
// tables are small ones of this file's own.
#include <gtest/gtest.h>
#include "primHarness.h"
#include "testHeap.h"
#include "mmSysOop.h"
#include "prUnicode.h"
#include "tPrim.h"
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One code point with its properties. Level 0 means no mapping, 1 a canonical one, and higher
// levels a mapping that applies only when that level is asked for; mapping holds hex units as
// parseUnits reads them.
struct PropertyRow {
  uint32_t codePoint, combiningClass, level;
  const char *mapping;
};
const PropertyRow propertyRows[] = {
#include "unicodeTables.inc"
};

// A text with its two expected decompositions, all as hex units. The flag plain is the answer
// expected from the quick test, primitive 1710.
struct NormalCase {
  const char *text, *nfd, *nfkd;
  bool plain;
};
const NormalCase normalCases[] = {
#include "unicodeCases.inc"
};

typedef std::vector<uint16_t> Units;

// Reads hex numbers separated by spaces; an empty string gives no units. Each number must fit 16
// bits, since the cast drops anything above, so a code point beyond U+FFFF has to be written as
// its two surrogates.
Units parseUnits(const char *hex) {
  Units u;
  std::istringstream in(hex);
  std::string w;
  while (in >> w) u.push_back((uint16_t)std::stoul(w, nullptr, 16));
  return u;
}

// The reverse of parseUnits, in capitals with at least four digits. Results are compared in this
// form so that a failure prints readable units, which means expected strings have to be written
// the same way.
std::string showUnits(const Units &u) {
  std::string s;
  char b[8];
  for (uint16_t c : u) {
    snprintf(b, sizeof b, "%s%04X", s.empty() ? "" : " ", c);
    s += b;
  }
  return s;
}

TestHeapSizes unicodeHeapSizes() {
  TestHeapSizes s;
  s.edenWords = 1 << 20;
  s.oldWords = 1 << 18;
  return s;
}

// The smallest table the primitives accept, counted in 4-byte slots. With 256 code points to a
// page, 4352 pages reach exactly to U+10FFFF, and the refusal tests use one slot less.
const uint32_t TableSlots = UnicodeTableMinimumBytes / 4;

// Sets up a heap with two-byte string classes and a holder object, the receiver of 1710 to 1712,
// whose slots carry the property, decomposition and collation tables. The holder must exist before
// the build methods run, as they store into it.
struct UnicodeFixture {
  TestHeap heap{unicodeHeapSizes()};
  oop twoByteClass, twoByteSymbolClass, holderClass;
  oop holder;
  UnicodeFixture() {
    tPrimTableInit();
    mmUnicodeRegisterPrimitives();
    // Indexable without the pointer format makes these byte objects; each character takes two of
    // their bytes.
    twoByteClass = heap.makeClass(heap.objectClass, FormatIndexable);
    twoByteSymbolClass = heap.makeClass(twoByteClass, FormatIndexable);
    // The primitives are to know the two-byte classes through these system entries, so they are
    // filled before any call. Decomposition results are later checked against the first of them.
    sysOops[SysOopTwoByteStringClass] = twoByteClass;
    sysOops[SysOopTwoByteSymbolClass] = twoByteSymbolClass;
    holderClass = heap.makeClass(heap.objectClass, FormatPointers | 10);
    holder = heap.oldObject(holderClass, 10);
    buildPropertyTables();
    buildCollationTables();
  }
  oop slot(oop o, uint32_t i) const { return slotsOf(headerOf(o))[i]; }
  void setSlot(oop o, uint32_t i, oop v) { slotsOf(headerOf(o))[i] = v; }
  void setHolder(uint32_t i, oop v) { setSlot(holder, i, v); }

  oop oneByte(const std::string &s, oop klass = 0) {
    oop o = heap.newBytes(klass ? klass : heap.byteStringClass, (uint32_t)s.size());
    if (!s.empty()) memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // The size is given in bytes, twice the number of units, and the units are copied in the
  // machine's byte order.
  oop twoByte(const Units &u, oop klass = 0) {
    oop o = heap.newBytes(klass ? klass : twoByteClass, (uint32_t)(2 * u.size()));
    if (!u.empty()) memcpy(bytesOf(headerOf(o)), u.data(), 2 * u.size());
    return o;
  }
  Units unitsOf(oop o) const {
    Units u(byteSize(headerOf(o)) / 2);
    if (!u.empty()) memcpy(u.data(), bytesOf(headerOf(o)), 2 * u.size());
    return u;
  }
  // A string as the image would make it: one-byte when every unit fits.
  oop mappingString(const Units &u) {
    for (uint16_t c : u)
      if (c > 0xFF) return twoByte(u);
    return oneByte(std::string(u.begin(), u.end()));
  }

  // Sized paged tables of 4352 slots; pages made on demand.
  oop pagedTable() { return heap.oldObject(heap.arrayClass, TableSlots); }
  // Answers the bytes of the page for c, making the page on first use. p refers to the table's own
  // slot, so assigning to it stores the new page. The page keeps the size of the first request, so
  // a table must be used with one page size throughout.
  uint8_t *bytePage(oop table, uint32_t c, uint32_t pageBytes) {
    oop &p = slotsOf(headerOf(table))[c >> 8];
    if (p == heap.nil) p = heap.newBytes(heap.byteArrayClass, pageBytes);
    return bytesOf(headerOf(p));
  }
  // Writes v low byte first into the entry of c. A page has 256 entries, so 512 bytes give 2 per
  // entry and 1024 give 4, where index picks the first or second half. For c = 0x61, 1024 bytes
  // and index 1 the offset is 4 * 97 + 2 = 390.
  void set16(oop table, uint32_t c, uint32_t v, uint32_t pageBytes = 512, uint32_t index = 0) {
    uint8_t *b = bytePage(table, c, pageBytes) + (pageBytes / 256) * (c & 0xFF) + 2 * index;
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
  }
  void setProperty(uint32_t c, uint32_t v) { set16(slot(holder, UnicodeProperties), c, v); }
  // Decomposition pages are Arrays of 256 slots, not bytes, because each entry refers to a string
  // object.
  void setDecomposition(uint32_t c, oop d) {
    oop table = slot(holder, UnicodeDecompositions);
    oop &p = slotsOf(headerOf(table))[c >> 8];
    if (p == heap.nil) p = heap.newObject(heap.arrayClass, 256);
    setSlot(p, c & 0xFF, d);
  }

  void buildPropertyTables() {
    setHolder(UnicodeProperties, pagedTable());
    setHolder(UnicodeDecompositions, pagedTable());
    for (const PropertyRow &r : propertyRows) {
      // The kind follows from the level: none gives 0, canonical 1, and every higher level 3.
      uint32_t kind = r.level == 0 ? 0 : r.level == 1 ? 1 : 3;
      // Combining class, level and kind share one 16-bit property, the class in the lowest bits.
      setProperty(r.codePoint, r.combiningClass | r.level << UnicodeLevelShift | kind << UnicodeKindShift);
      // Code points of level 0 get no mapping, so their decomposition slot stays nil.
      if (r.level) setDecomposition(r.codePoint, mappingString(parseUnits(r.mapping)));
    }
    // The 11172 Hangul syllables are marked by kind alone and get no mapping. Their parts follow
    // by arithmetic: U+AC01 is syllable index 1, which gives 1100, 1161 and 11A7 + 1 = 11A8.
    for (uint32_t c = 0xAC00; c <= 0xD7A3; c++) setProperty(c, UnicodeKindHangul << UnicodeKindShift);
  }

  // Collation: letters are simple, a to z weighing 0x100 to 0x119 and capitals
  // as their small letters; U+0301 is simple with weight 0; c may begin the
  // contraction "ch"; q counts as 0; U+4E00 and U+4E01 weigh 0x2000 and 0x2001.
  // Page 0 of the classes and all weights come from slots 7 and 5; page 0x4E
  // of the classes from slot 3, whose own page 0 would make every letter give up.
  void buildCollationTables() {
    // The first class table gets four slots here and is cut to three below, once its last slot has
    // been filled.
    oop classesFirst = heap.oldObject(heap.arrayClass, 4), classes = pagedTable(), weights = pagedTable();
    setHolder(UnicodeCollationClassesFirst, classesFirst);
    setHolder(UnicodeCollationClasses, classes);
    setHolder(UnicodePrimaryWeights, weights);
    oop page0 = heap.newBytes(heap.byteArrayClass, 512);
    setSlot(classesFirst, 0, page0);
    // Past the first table's three slots lies a page that would make U+0301 give up.
    oop beyond = heap.newBytes(heap.byteArrayClass, 512);
    // U+0301 lies on page 3 with low byte 1, so this is the entry that would be found if slot 3
    // were read in spite of the table's size.
    bytesOf(headerOf(beyond))[2 * 0x01] = CollationCountsAsZero;
    setSlot(classesFirst, 3, beyond);
    setSizeCode(headerOf(classesFirst), 12);
    // In the second class table the whole of page 0 counts as zero. Letters compare properly only
    // while the first table is asked before it.
    for (uint32_t c = 0; c < 256; c++) set16(classes, c, CollationCountsAsZero);
    for (uint32_t c = 'a'; c <= 'z'; c++) {
      uint32_t e = c == 'c' ? CollationSimple | CollationContractionStart : c == 'q' ? CollationCountsAsZero : CollationSimple;
      bytesOf(headerOf(page0))[2 * c] = (uint8_t)e;
      bytesOf(headerOf(page0))[2 * (c - 32)] = (uint8_t)e;
      set16(weights, c, 0x100 + c - 'a', 1024);
      set16(weights, c - 32, 0x100 + c - 'a', 1024);
      // The second half of a weight entry is set for small letters but not for capitals. If it
      // were taken into the primary weight, "ABC" and "abc" would differ, and the case "capitals
      // only" would get an answer instead of giving up.
      set16(weights, c, 0x8000, 1024, 1);
    }
    set16(classes, 0x0301, CollationSimple);
    // A simple character of weight 0 is skipped in the comparison, unlike one that counts as zero,
    // which makes the primitive give up.
    set16(weights, 0x0301, 0, 1024);
    for (uint32_t c : {0x4E00u, 0x4E01u}) {
      set16(classes, c, CollationSimple);
      set16(weights, c, 0x2000 + (c & 1), 1024);
    }
    // Contractions are flat pairs of a first character and the list of strings that begin with it.
    // The pair for x, with an empty list, stands in front so that a search has to move on to find
    // c.
    oop contractions = heap.oldObject(heap.arrayClass, 4);
    oop chList = heap.oldObject(heap.arrayClass, 1);
    setSlot(chList, 0, oneByte("ch"));
    setSlot(contractions, 0, characterOop('x'));
    setSlot(contractions, 1, heap.oldObject(heap.arrayClass, 0));
    setSlot(contractions, 2, characterOop('c'));
    setSlot(contractions, 3, chList);
    setHolder(UnicodeContractions, contractions);
  }

  // Gives the index of the error, or -1 for a call that succeeded, so one number can stand for
  // either in the case tables.
  int errorOf(const PrimOutcome &o) const { return o.failed ? heap.primErrorIndex(o.error) : -1; }
  // The argument an error copy carries in its first slot, 0 for the shared element.
  oop errorArgument(const PrimOutcome &o) const {
    // The error is one of the shared elements or a copy made to carry an argument. Comparing by
    // identity with each of the 27 tells them apart; the outcome must be a failed one.
    for (uint32_t i = 0; i < 27; i++)
      if (o.error == slot(sysOops[SysOopPrimitiveErrors], i)) return 0;
    return slot(o.error, 0);
  }
};

// The string of a case as every class that may carry it.
std::vector<oop> carriers(UnicodeFixture &f, const Units &u) {
  // Every text can be a two-byte String or Symbol. If all its units fit a byte, as they do for an
  // empty text, it is also tried as a one-byte String and Symbol.
  std::vector<oop> v = {f.twoByte(u), f.twoByte(u, f.twoByteSymbolClass)};
  bool narrow = true;
  for (uint16_t c : u) narrow = narrow && c <= 0xFF;
  if (narrow) {
    v.push_back(f.oneByte(std::string(u.begin(), u.end())));
    v.push_back(f.oneByte(std::string(u.begin(), u.end()), f.heap.symbolClass));
  }
  return v;
}

TEST(UnicodePrimitives, DecompositionAgreesWithPython) {
  UnicodeFixture f;
  for (const NormalCase &c : normalCases) {
    Units text = parseUnits(c.text);
    for (oop s : carriers(f, text)) {
      // A level may be a SmallInteger or a Character, and only its low 16 bits count: 0x10002
      // works as 2.
      struct { oop level; const char *want; const char *form; } levels[] = {
        {smallIntegerOop(1), c.nfd, "NFD"}, {smallIntegerOop(2), c.nfkd, "NFKD"},
        {characterOop(2), c.nfkd, "NFKD by a Character"}, {smallIntegerOop(0x10002), c.nfkd, "NFKD, low 16 bits"},
      };
      for (const auto &l : levels) {
        PrimOutcome o = callPrimitiveNumber(1711, f.holder, {s, l.level});
        std::string where = std::string(l.form) + " of " + c.text;
        ASSERT_FALSE(o.failed) << where << " error " << f.errorOf(o);
        // Whatever class the argument had, the result is a two-byte String. It must also be open
        // to change, even when the argument was a Symbol.
        EXPECT_EQ(classOf(o.result), f.twoByteClass) << where;
        EXPECT_FALSE(isImmutableHeader(headerOf(o.result))) << where;
        EXPECT_EQ(showUnits(f.unitsOf(o.result)), l.want) << where;
      }
    }
  }
}

TEST(UnicodePrimitives, QuickTestAgreesWithPython) {
  UnicodeFixture f;
  for (const NormalCase &c : normalCases)
    for (oop s : carriers(f, parseUnits(c.text))) {
      PrimOutcome o = callPrimitiveNumber(1710, f.holder, {s});
      ASSERT_FALSE(o.failed) << c.text;
      // The answer must be the true or false object itself, so identity is compared.
      EXPECT_EQ(o.result, c.plain ? f.heap.trueObj : f.heap.falseObj) << c.text;
    }
}

TEST(UnicodePrimitives, DecompositionWorkedExamples) {
  UnicodeFixture f;
  // In the first case 0301 has combining class 230 and 0316 has 220, so they change places. In the
  // longer one 0301 and 0300 are both 230 and keep their order while 0316 moves in front; the
  // starter 0062 ends that run, and the second run is sorted by itself.
  struct { const char *text; oop level; const char *want; } cases[] = {
    // Level 0 decomposes nothing by mapping, but still orders marks and splits syllables.
    {"0061 0301 0316", smallIntegerOop(0), "0061 0316 0301"},
    {"00C0 AC01", smallIntegerOop(0), "00C0 1100 1161 11A8"},
    {"AC00", smallIntegerOop(1), "1100 1161"},
    {"AC01", smallIntegerOop(1), "1100 1161 11A8"},
    {"0065 0301 0316 0061", smallIntegerOop(1), "0065 0316 0301 0061"},
    // Equal classes keep their order; a starter ends a run.
    {"0061 0301 0300 0316 0062 0301 0316", smallIntegerOop(1), "0061 0316 0301 0300 0062 0316 0301"},
    {"", smallIntegerOop(1), ""},
  };
  for (const auto &c : cases) {
    PrimOutcome o = callPrimitiveNumber(1711, f.holder, {f.twoByte(parseUnits(c.text)), c.level});
    ASSERT_FALSE(o.failed) << c.text;
    EXPECT_EQ(showUnits(f.unitsOf(o.result)), c.want) << c.text;
  }
  // Thirty pending units fit; the thirty-first does not.
  Units marks = {0x61};
  // The starter a and 29 marks make 30 pending units. The one pushed afterwards is the 31st, and
  // the call gives up with the generic error.
  for (int i = 0; i < 29; i++) marks.push_back(0x301);
  EXPECT_FALSE(callPrimitiveNumber(1711, f.holder, {f.twoByte(marks), smallIntegerOop(1)}).failed);
  marks.push_back(0x301);
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1711, f.holder, {f.twoByte(marks), smallIntegerOop(1)})), PrimErrGeneric);
  // A long output grows the buffer.
  Units many;
  // U+FDFA expands to 18 units at level 2, so 500 of them give 9000, far more than the 500 units
  // put in.
  for (int i = 0; i < 500; i++) many.push_back(0xFDFA);
  PrimOutcome o = callPrimitiveNumber(1711, f.holder, {f.twoByte(many), smallIntegerOop(2)});
  ASSERT_FALSE(o.failed);
  EXPECT_EQ(f.unitsOf(o.result).size(), 500u * 18);
}

// Breaks one table entry or argument at a time and puts it back.
TEST(UnicodePrimitives, DecompositionRefusals) {
  UnicodeFixture f;
  const uint32_t probe = 0x00C0;   // canonical: A, grave
  // The parts that the cases replace are kept here so that the loop can put them back after each
  // call.
  oop decompositions = f.slot(f.holder, UnicodeDecompositions);
  oop page = f.slot(decompositions, probe >> 8), good = f.slot(page, probe & 0xFF);
  oop properties = f.slot(f.holder, UnicodeProperties), propertyPage = f.slot(properties, 0);
  oop text = f.twoByte({0x41, probe, 0x42});
  // One unit more than a mapping may have; the case with 30 shows that the limit itself is
  // accepted.
  Units longer(31, 0x41);
  // A string of 0 stands for a ByteArray and a level of 0 for nil, both made in the loop.
  // SmallInteger 0 is itself a nonzero oop, so it can still be given as a level. The error column
  // uses 12 for a missing or unusable mapping, 3 for a malformed table or argument, 0 for giving
  // up and -1 for success. The decomposition table of 100 slots does reach page 0, but its pages
  // are nil; error 3 and not 12 shows that its size is tested before a page is looked up.
  struct {
    const char *what;
    std::function<void()> set;
    oop string, level;
    int error;
  } cases[] = {
    {"mapping nil", [&] { f.setSlot(page, probe & 0xFF, f.heap.nil); }, text, smallIntegerOop(1), 12},
    {"mapping a ByteArray", [&] { f.setSlot(page, probe & 0xFF, f.heap.newBytes(f.heap.byteArrayClass, 2)); }, text, smallIntegerOop(1), 12},
    {"mapping a Symbol", [&] { f.setSlot(page, probe & 0xFF, f.oneByte("A", f.heap.symbolClass)); }, text, smallIntegerOop(1), 12},
    {"mapping a SmallInteger", [&] { f.setSlot(page, probe & 0xFF, smallIntegerOop(65)); }, text, smallIntegerOop(1), 12},
    {"mapping to itself", [&] { f.setSlot(page, probe & 0xFF, f.twoByte({probe})); }, text, smallIntegerOop(1), 12},
    {"mapping of 31 units", [&] { f.setSlot(page, probe & 0xFF, f.twoByte(longer)); }, text, smallIntegerOop(1), 0},
    {"mapping of 30 units", [&] { f.setSlot(page, probe & 0xFF, f.twoByte(Units(30, 0x41))); }, text, smallIntegerOop(1), -1},
    {"mapping not read above the level", [&] { f.setSlot(page, probe & 0xFF, f.heap.nil); }, text, smallIntegerOop(0), -1},
    {"decomposition page missing", [&] { f.setSlot(decompositions, 0, f.heap.nil); }, text, smallIntegerOop(1), 12},
    {"decomposition page of bytes", [&] { f.setSlot(decompositions, 0, f.heap.newBytes(f.heap.byteArrayClass, 1024)); }, text, smallIntegerOop(1), 3},
    {"property page of pointers", [&] { f.setSlot(properties, 0, f.heap.newObject(f.heap.arrayClass, 256)); }, text, smallIntegerOop(1), 3},
    {"property page of 510 bytes", [&] { f.setSlot(properties, 0, f.heap.newBytes(f.heap.byteArrayClass, 510)); }, text, smallIntegerOop(1), 3},
    {"property table nil", [&] { f.setHolder(UnicodeProperties, f.heap.nil); }, text, smallIntegerOop(1), 3},
    {"property table short", [&] { f.setHolder(UnicodeProperties, f.heap.oldObject(f.heap.arrayClass, TableSlots - 1)); }, text, smallIntegerOop(1), 3},
    {"property table of bytes", [&] { f.setHolder(UnicodeProperties, f.heap.oldBytes(f.heap.byteArrayClass, 4 * TableSlots)); }, text, smallIntegerOop(1), 3},
    {"decomposition table nil", [&] { f.setHolder(UnicodeDecompositions, f.heap.nil); }, text, smallIntegerOop(1), 3},
    {"decomposition table short", [&] { f.setHolder(UnicodeDecompositions, f.heap.oldObject(f.heap.arrayClass, 100)); }, text, smallIntegerOop(1), 3},
    {"level nil", [] {}, text, 0, 3},
    {"string a ByteArray", [] {}, 0, smallIntegerOop(1), 3},
    {"string a SmallInteger", [] {}, smallIntegerOop(65), smallIntegerOop(1), 3},
  };
  for (auto &c : cases) {
    // The change is made just before the call, not when the list is built, so the cases do not
    // disturb each other.
    c.set();
    oop string = c.string ? c.string : f.heap.newBytes(f.heap.byteArrayClass, 2);
    oop level = c.level ? c.level : f.heap.nil;
    PrimOutcome o = callPrimitiveNumber(1711, f.holder, {string, level});
    EXPECT_EQ(f.errorOf(o), c.error) << c.what;
    // All five places are restored whichever one was broken. page is the original object, so its
    // slot is mended even after the table had been pointed at another page.
    f.setSlot(page, probe & 0xFF, good);
    f.setSlot(decompositions, 0, page);
    f.setSlot(properties, 0, propertyPage);
    f.setHolder(UnicodeProperties, properties);
    f.setHolder(UnicodeDecompositions, decompositions);
  }
  // The quick test refuses what it cannot read.
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1710, f.holder, {f.heap.newBytes(f.heap.byteArrayClass, 2)})), 3);
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1710, f.holder, {smallIntegerOop(1)})), 3);
  f.setHolder(UnicodeProperties, f.heap.oldObject(f.heap.arrayClass, TableSlots - 1));
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1710, f.holder, {text})), 3);
  // The good table goes back first, so that the last refusal can only be due to the receiver.
  f.setHolder(UnicodeProperties, properties);
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1710, smallIntegerOop(3), {text})), 3);
}

TEST(UnicodePrimitives, CollationAtThePrimaryLevel) {
  UnicodeFixture f;
  oop option = f.oneByte("nonIgnorable", f.heap.symbolClass);
  auto str = [&](const char *hex) { return f.twoByte(parseUnits(hex)); };
  // One object passed as both strings, to test identity apart from equal contents.
  oop same = str("0061 0062");
  // The first differing weight decides, and a string that runs out first is less. If the primary
  // weights are all equal the primitive gives up rather than answer 0, as lower levels would have
  // to decide; 0 is for the same object or equal bytes. With a mark of weight 0, "a 0301 c"
  // against "a b" compares 0x102 with 0x101 and answers 1. Characters behind the deciding one are
  // not looked at, so an unreadable one there does no harm.
  struct {
    const char *what;
    oop a, b;
    int answer;   // 2: fails with error 0
  } cases[] = {
    {"abc abd", str("0061 0062 0063"), str("0061 0062 0064"), -1},
    {"abd abc", str("0061 0062 0064"), str("0061 0062 0063"), 1},
    {"a ab", str("0061"), str("0061 0062"), -1},
    {"ab a", f.oneByte("ab"), f.oneByte("a"), 1},
    {"same object", same, same, 0},
    {"equal bytes", f.oneByte("zz"), f.oneByte("zz", f.heap.symbolClass), 0},
    {"one- and two-byte abc", f.oneByte("abc"), str("0061 0062 0063"), 2},
    {"capitals only", f.oneByte("ABC"), f.oneByte("abc"), 2},
    {"ignorable mark", str("0061 0301 0062"), str("0061 0062"), 2},
    {"ignorable mark, then a weight", str("0061 0301 0063"), str("0061 0062"), 1},
    {"c before x", f.oneByte("cx"), f.oneByte("cy"), -1},
    {"c at the end", f.oneByte("ca"), f.oneByte("c"), 1},
    {"contraction ch", f.oneByte("ch"), f.oneByte("ci"), 2},
    {"c before a mark", str("0063 0301"), f.oneByte("ca"), 2},
    {"counts as zero", f.oneByte("q"), f.oneByte("a"), 2},
    {"no class page", str("0061 0100"), str("0061 0101"), 2},
    {"answered before the unreadable", str("0062 0100"), str("0061 0100"), 1},
    {"class page of the second table", str("0061 4E00"), str("0061 4E01"), -1},
    {"empty strings", f.oneByte(""), str(""), 2},
    {"empty and a", f.oneByte(""), f.oneByte("a"), -1},
  };
  for (const auto &c : cases) {
    PrimOutcome o = callPrimitiveNumber(1712, f.holder, {c.a, c.b, option});
    if (c.answer == 2) {
      EXPECT_EQ(f.errorOf(o), PrimErrGeneric) << c.what;
    } else {
      ASSERT_FALSE(o.failed) << c.what << " error " << f.errorOf(o);
      EXPECT_EQ(o.result, smallIntegerOop(c.answer)) << c.what;
    }
  }
  // Identical strings answer without any table.
  oop saved = f.slot(f.holder, UnicodeProperties);
  f.setHolder(UnicodeProperties, f.heap.nil);
  EXPECT_EQ(callPrimitiveNumber(1712, f.holder, {f.oneByte("xy"), f.oneByte("xy"), option}).result, smallIntegerOop(0));
  // Strings that differ do need the tables, so the same missing one is now an error.
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1712, f.holder, {f.oneByte("xy"), f.oneByte("xz"), option})), 3);
  f.setHolder(UnicodeProperties, saved);
}

TEST(UnicodePrimitives, CollationRefusals) {
  UnicodeFixture f;
  oop option = f.oneByte("nonIgnorable", f.heap.symbolClass);
  oop a = f.oneByte("a"), b = f.oneByte("b");
  // A refused argument is named by its number in the error, and the first bad one is reported. The
  // option must be a Symbol that begins with the 12 characters of nonIgnorable: 11 are too few,
  // while an extra letter at the end is accepted.
  struct {
    const char *what;
    oop s1, s2, opt;
    int error;
    int32_t argument;   // 0: the shared element
  } cases[] = {
    {"string 1 a SmallInteger", smallIntegerOop(1), b, option, 3, 1},
    {"string 1 a ByteArray", f.heap.newBytes(f.heap.byteArrayClass, 1), b, option, 3, 1},
    {"string 2 an Array", a, f.heap.newObject(f.heap.arrayClass, 1), option, 3, 2},
    {"both bad", smallIntegerOop(1), smallIntegerOop(2), option, 3, 1},
    {"option a String", a, b, f.oneByte("nonIgnorable"), 3, 3},
    {"option shifted", a, b, f.oneByte("shifted", f.heap.symbolClass), 3, 3},
    {"option short", a, b, f.oneByte("nonIgnorabl", f.heap.symbolClass), 3, 3},
    {"option nil", a, b, f.heap.nil, 3, 3},
    {"option longer", a, b, f.oneByte("nonIgnorableX", f.heap.symbolClass), -1, 0},
  };
  for (const auto &c : cases) {
    PrimOutcome o = callPrimitiveNumber(1712, f.holder, {c.s1, c.s2, c.opt});
    if (c.error < 0) {
      // The accepted option leads to a normal comparison, and a sorts before b.
      EXPECT_EQ(o.result, smallIntegerOop(-1)) << c.what;
      continue;
    }
    EXPECT_EQ(f.errorOf(o), c.error) << c.what;
    EXPECT_EQ(f.errorArgument(o), c.argument ? smallIntegerOop(c.argument) : 0u) << c.what;
  }
  // Faults in the holder's tables use the shared error element, which names no argument. In this
  // list -1 does not mean success: it marks the case that is to give up with the generic error.
  struct {
    const char *what;
    uint32_t slot;
    oop value;
    int error;
  } tables[] = {
    {"property table nil", UnicodeProperties, f.heap.nil, 3},
    {"first class table nil", UnicodeCollationClassesFirst, f.heap.nil, -1},
    {"class table short", UnicodeCollationClasses, f.heap.oldObject(f.heap.arrayClass, 10), 3},
    {"weight table short", UnicodePrimaryWeights, f.heap.oldObject(f.heap.arrayClass, 10), 3},
    {"weight table nil", UnicodePrimaryWeights, f.heap.nil, 3},
    {"contractions nil", UnicodeContractions, f.heap.nil, 3},
    {"contractions a SmallInteger", UnicodeContractions, smallIntegerOop(4), 3},
  };
  for (const auto &t : tables) {
    oop saved = f.slot(f.holder, t.slot);
    f.setHolder(t.slot, t.value);
    PrimOutcome o = callPrimitiveNumber(1712, f.holder, {f.oneByte("ab"), f.oneByte("ac"), option});
    // The table is put back before the results are checked, so the branch that continues early
    // cannot leave it broken.
    f.setHolder(t.slot, saved);
    if (t.error < 0) {
      // Without slot 7 the letters read slot 3's page 0, where they count as 0.
      EXPECT_EQ(f.errorOf(o), PrimErrGeneric) << t.what;
      continue;
    }
    EXPECT_EQ(f.errorOf(o), t.error) << t.what;
    EXPECT_EQ(f.errorArgument(o), 0u) << t.what;
  }
  // A contraction list entry that is no string gives up.
  oop contractions = f.slot(f.holder, UnicodeContractions);
  // Slot 3 is the list paired with the character c in slot 2. Both strings below begin with c, so
  // the comparison has to go through that list.
  oop list = f.slot(contractions, 3), savedString = f.slot(list, 0);
  f.setSlot(list, 0, smallIntegerOop(1));
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(1712, f.holder, {f.oneByte("cx"), f.oneByte("cy"), option})), 0);
  f.setSlot(list, 0, savedString);
  // With the entry mended the same strings compare normally: the c's are equal, then x weighs
  // 0x117 and y 0x118. That shows the broken entry was the cause.
  EXPECT_EQ(callPrimitiveNumber(1712, f.holder, {f.oneByte("cx"), f.oneByte("cy"), option}).result, smallIntegerOop(-1));
}

TEST(UnicodePrimitives, TwoByteRangeCopy) {
  UnicodeFixture f;
  // A ~ stands for U+263A, which does not fit a byte, so a copy that lost the high halves would
  // show.
  auto word = [&](const char *s) {
    Units u;
    for (const char *p = s; *p; p++) u.push_back((uint16_t)(*p == '~' ? 0x263A : *p));
    return u;
  };
  // Positions are counted in units from 1, and from is where reading starts in the replacement. In
  // "middle" positions 3 to 5 receive units 2 to 4, W, X and Y. The self cases need a copy that
  // allows overlap: moving unit by unit from the front, "self, forwards overlap" would give
  // "abababah" instead of "ababcdeh". An empty range is accepted as start = stop + 1 even with
  // from beyond the end, but stop 0 is refused.
  struct {
    const char *what;
    int32_t start, stop, from;
    bool self;
    const char *want;   // null: fails with error 3
  } cases[] = {
    {"middle", 3, 5, 2, false, "abWXYfgh"},
    {"whole", 1, 8, 1, false, "VWXYZ~~~"},
    {"last unit", 8, 8, 8, false, "abcdefg~"},
    {"empty range", 4, 3, 9, false, "abcdefgh"},
    {"self, forwards overlap", 3, 7, 1, true, "ababcdeh"},
    {"self, backwards overlap", 1, 5, 3, true, "cdefgfgh"},
    {"stop past the end", 7, 9, 1, false, nullptr},
    {"replacement too short", 6, 8, 7, false, nullptr},
    {"start 0", 0, 2, 1, false, nullptr},
    {"stop 0, empty at the start", 1, 0, 1, false, nullptr},
    {"replacement start 0", 1, 2, 0, false, nullptr},
    {"stop before start - 1", 5, 3, 1, false, nullptr},
  };
  for (const auto &c : cases) {
    oop r = f.twoByte(word("abcdefgh"));
    oop rep = c.self ? r : f.twoByte(word("VWXYZ~~~"));
    PrimOutcome o = callPrimitiveNumber(414, r, {smallIntegerOop(c.start), smallIntegerOop(c.stop), rep, smallIntegerOop(c.from)});
    if (!c.want) {
      EXPECT_EQ(f.errorOf(o), PrimErrBadArgument) << c.what;
      // A refused call must leave the receiver as it was, with no part of the range copied.
      EXPECT_EQ(f.unitsOf(r), word("abcdefgh")) << c.what;
      continue;
    }
    ASSERT_FALSE(o.failed) << c.what;
    EXPECT_EQ(o.result, r) << c.what;
    EXPECT_EQ(f.unitsOf(r), word(c.want)) << c.what;
  }
  oop r = f.twoByte(word("abcd")), rep = f.twoByte(word("WXYZ"));
  headerOf(r)->flags |= FlagIsImmutable;
  // An empty range writes nothing, so even an immutable receiver is accepted and answered.
  EXPECT_EQ(callPrimitiveNumber(414, r, {smallIntegerOop(3), smallIntegerOop(2), rep, smallIntegerOop(1)}).result, r);
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(414, r, {smallIntegerOop(1), smallIntegerOop(2), rep, smallIntegerOop(1)})),
            PrimErrImmutable);
  // Ranges are tested before immutability.
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(414, r, {smallIntegerOop(1), smallIntegerOop(9), rep, smallIntegerOop(1)})),
            PrimErrBadArgument);
  EXPECT_EQ(f.unitsOf(r), word("abcd"));
  // A receiver that may be changed, so that the refusals below cannot come from immutability.
  oop m = f.twoByte(word("abcd"));
  // The replacement must have the receiver's own class: a two-byte Symbol is refused although its
  // units are laid out alike.
  struct { const char *what; oop start, replacement; int error; } refusals[] = {
    {"replacement of another class", smallIntegerOop(1), f.twoByte(word("WXYZ"), f.twoByteSymbolClass), 3},
    {"replacement immediate", smallIntegerOop(1), smallIntegerOop(4), 3},
    {"start nil", f.heap.nil, rep, 3},
    {"start a Character", characterOop(1), rep, 3},
  };
  for (const auto &c : refusals)
    EXPECT_EQ(f.errorOf(callPrimitiveNumber(414, m, {c.start, smallIntegerOop(2), c.replacement, smallIntegerOop(1)})),
              c.error) << c.what;
  // A pointer receiver would have its references overwritten.
  oop a = f.heap.newObject(f.heap.arrayClass, 2);
  // Both objects are Arrays, so the test for equal classes would pass; the receiver's format has
  // to be what refuses the call.
  EXPECT_EQ(f.errorOf(callPrimitiveNumber(414, a, {smallIntegerOop(1), smallIntegerOop(2), f.heap.newObject(f.heap.arrayClass, 2),
                                                   smallIntegerOop(1)})),
            PrimErrBadValue);
}

TEST(UnicodePrimitives, Registration) {
  // The fixture initialises the primitive table and registers the module, so the entries can be
  // read once it exists.
  UnicodeFixture f;
  struct { uint32_t number, nArgs; } entries[] = {{414, 4}, {1710, 1}, {1711, 2}, {1712, 3}};
  for (const auto &e : entries) {
    EXPECT_EQ(tPrimEntry(e.number)->kind, PrimKindCall) << e.number;
    EXPECT_EQ(tPrimEntry(e.number)->nArgs, e.nArgs) << e.number;
  }
}

}  // namespace
