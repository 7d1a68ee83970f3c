// Method lookup over hand-built classes: against a naive walk of random
// class trees, the two dictionary searches, the cache probes and victims,
// and the queries built on the lookup.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include "tranHeap.h"
#include "nmLookup.h"
#include "nmHash.h"
#include "tTranslate.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "tMethod.h"

namespace {

// Fixture over the shared tranHeap. Each test starts from a reset heap, and a test that needs
// several fresh heaps calls SetUp again itself; oops and nMethods from before such a call must not
// be used after it.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override { tranHeap.reset(); }
  TranHeap &h = tranHeap;
  // The tests tell methods apart by the identity of the oop returned here, so each definition in a
  // dictionary gets a call of its own.
  oop returnSelf() { return h.method({96}, 0, 0, {}, h.objectClass); }
  static NMethodHeader *nm(uint32_t r) { return reinterpret_cast<NMethodHeader *>((uintptr_t)r); }
  // Asking for the hash also assigns it, so sorting a list of pairs leaves their selectors with
  // hashes in the headers.
  static uint32_t hashOf(oop o) { return assignIdentityHash(headerOf(o)); }
  // Pairs sorted by the selector's identity hash, as large dictionaries are kept.
  std::vector<std::pair<oop, oop>> sorted(std::vector<std::pair<oop, oop>> pairs) {
    // Stable, so selectors with equal hashes keep the order in which they were added.
    std::stable_sort(pairs.begin(), pairs.end(), [](auto &a, auto &b) { return hashOf(a.first) < hashOf(b.first); });
    return pairs;
  }
};

// Compares nmLookup with a plain walk up the parent chain, for every pair of class and selector in
// six random trees. The fixed seed makes a failure repeatable.
TEST_F(Lookup, AgreesWithANaiveWalkOverRandomClassTrees) {
  std::mt19937 random(7);
  for (int round = 0; round < 6; round++) {
    SetUp();
    const int classes = 40, selectors = 90;
    std::vector<oop> klass, sel;
    std::vector<int> parent;
    for (int s = 0; s < selectors; s++) sel.push_back(h.symbol("s" + std::to_string(s)));
    std::map<std::pair<int, int>, oop> defines;
    for (int c = 0; c < classes; c++) {
      // The parent is drawn from the classes made so far, so the tree has no cycles and every
      // chain ends at class 0, whose parent is -1.
      int p = c == 0 ? -1 : (int)(random() % c);
      parent.push_back(p);
      klass.push_back(h.newClass(p < 0 ? h.nil : klass[p], FormatPointers));
      std::vector<std::pair<oop, oop>> pairs;
      // every third class gets a dictionary large enough for bisection
      int count = c % 3 == 0 ? 70 : (int)(random() % 12);
      std::vector<int> chosen(selectors);
      for (int s = 0; s < selectors; s++) chosen[s] = s;
      // Taking the first entries of a shuffled permutation gives a class distinct selectors; count
      // is at most 70 of the 90.
      std::shuffle(chosen.begin(), chosen.end(), random);
      for (int k = 0; k < count; k++) {
        oop m = returnSelf();
        defines[{c, chosen[k]}] = m;
        pairs.push_back({sel[chosen[k]], m});
      }
      // Bisection needs the pairs in hash order: 70 pairs take 140 words, past the limit of 128.
      // The small dictionaries stay in random order, which a linear search accepts.
      if (c % 3 == 0) h.setDictionary(klass[c], sorted(pairs));
      else h.setDictionary(klass[c], pairs);
    }
    for (int pass = 0; pass < 2; pass++) {   // the second pass meets the cache
      for (int c = 0; c < classes; c++) {
        for (int s = 0; s < selectors; s++) {
          oop expected = 0;
          // Stops at the nearest class that defines the selector, so an override hides the
          // definitions above it.
          for (int k = c; k >= 0 && !expected; k = parent[k]) {
            auto it = defines.find({k, s});
            if (it != defines.end()) expected = it->second;
          }
          uint32_t r = nmLookup(sel[s], klass[c]);
          if (!expected) {
            EXPECT_EQ(r, TranslateNotUnderstood) << "class " << c << " selector " << s;
          } else {
            // Values below 5 are result codes, not addresses, so the test must stop here before
            // nm(r) is dereferenced.
            ASSERT_GE(r, 5u);
            EXPECT_EQ(nm(r)->vmethod, expected) << "class " << c << " selector " << s;
            EXPECT_EQ(nm(r)->selector, sel[s]);
          }
        }
      }
    }
  }
}

// Shows which search is used by what it misses: 63 pairs make 126 words and are all found in any
// order, while 64 pairs make 128 words and need hash order.
TEST_F(Lookup, DictionariesBelow128WordsAreSearchedLinearly) {
  // Unsorted dictionaries: a linear search finds every key, bisection does not.
  struct Row {
    uint32_t words;
    bool allFound;
  } rows[] = {{126, true}, {128, false}};
  for (const Row &row : rows) {
    SetUp();
    std::vector<std::pair<oop, oop>> pairs;
    for (uint32_t k = 0; k < row.words / 2; k++) pairs.push_back({h.symbol("k" + std::to_string(k)), returnSelf()});
    auto bySorted = sorted(pairs);
    // Descending hash order sends a bisection that expects ascending order to the wrong half.
    std::reverse(bySorted.begin(), bySorted.end());
    oop c = h.newClass(h.nil, FormatPointers);
    h.setDictionary(c, bySorted, row.words);
    int found = 0;
    // Bisection may still hit some keys by luck, the middle one for instance, so the 128-word row
    // asks only for fewer than all.
    for (auto &p : pairs) found += nmDictionaryLookup(c, p.first) == p.second;
    if (row.allFound) EXPECT_EQ(found, (int)pairs.size()) << row.words;
    else EXPECT_LT(found, (int)pairs.size()) << row.words;
  }
}

// The 80 pairs are added in ascending hash order and need no sorting. Hashes go from 100 to 100 +
// 79 / 3 = 126, and the last run has two keys. Landing on an equal hash is not enough: the search
// must look to both sides for the identical selector.
TEST_F(Lookup, BisectionScansRunsOfEqualHashes) {
  std::vector<std::pair<oop, oop>> pairs;
  for (int k = 0; k < 80; k++) {
    oop s = h.symbol("e" + std::to_string(k));
    // hashes 100, 100, 100, 101, 101, 101, ...: runs of three
    headerOf(s)->flags |= 100 + k / 3;
    pairs.push_back({s, returnSelf()});
  }
  oop c = h.newClass(h.nil, FormatPointers);
  h.setDictionary(c, pairs);
  for (auto &p : pairs) EXPECT_EQ(nmDictionaryLookup(c, p.first), p.second);
  oop stranger = h.symbol("stranger");
  // Shares hash 110 with keys e30 to e32 but is none of them, so the search must go through the
  // run and still answer 0.
  headerOf(stranger)->flags |= 110;
  EXPECT_EQ(nmDictionaryLookup(c, stranger), 0u);
}

// Follows three selectors that compete for the same two cache entries. The hashes are set by hand
// before the first lookup, because the index is computed from them.
TEST_F(Lookup, ProbesTwoEntriesAndTheToggleChoosesTheVictim) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop s = h.symbol("foo"), t = h.symbol("bar");
  oop m = returnSelf(), m2 = returnSelf();
  h.setDictionary(c, {{s, m}, {t, m2}});
  // class hash + selector hash = 2047: entries 2047 and (2047 + 819) & 2047 = 818
  headerOf(c)->flags |= 2000;
  // The new symbol has no hash bits yet, so the OR sets the hash to exactly 47, and 2000 + 47
  // gives index 2047.
  headerOf(s)->flags |= 47;
  headerOf(t)->flags |= 47 + 2048 - 2048;   // the same index for bar
  LookupCacheEntry *cache = nmLookupCacheEntries();
  EXPECT_EQ(nmLookupIndex(c, s), 2047u);
  // The toggle is global and keeps its value between lookups, so it must be cleared for the
  // victims below to be predictable.
  nmLookupToggle = 0;
  uint32_t first = nmLookup(s, c);
  ASSERT_GE(first, 5u);
  EXPECT_EQ(cache[2047].klass, c);           // both empty, toggle clear: the first entry
  EXPECT_EQ(cache[2047].nMethod, first);
  EXPECT_EQ(cache[818].klass, 0u);
  EXPECT_NE(nmLookupToggle, 0u);             // flipped by the fill
  uint32_t second = nmLookup(t, c);           // first in use, toggle set: the second
  EXPECT_EQ(cache[818].nMethod, second);
  EXPECT_EQ(nmLookupToggle, 0u);
  headerOf(t)->flags = (headerOf(t)->flags & ~FlagHashMask) | 47;
  // both in use and the toggle clear: the first is overwritten
  oop u = h.symbol("baz");
  // The same hash again, so baz competes for entries 2047 and 818 as well.
  headerOf(u)->flags |= 47;
  oop m3 = returnSelf();
  // Foo and bar keep their methods, so the entries already in the cache stay right under the new
  // dictionary.
  h.setDictionary(c, {{s, m}, {t, m2}, {u, m3}});
  uint32_t third = nmLookup(u, c);
  EXPECT_EQ(cache[2047].nMethod, third);
  EXPECT_EQ(nmLookup(t, c), second);         // still a hit in the second entry
}

// A failed lookup also has to leave hashes behind in both headers. Zero hash bits mean that none
// is assigned yet, which the two assertions check first.
TEST_F(Lookup, NotUnderstoodOnlyAfterSelectorAndClassHaveHashes) {
  oop c = h.newClass(h.nil, FormatPointers);
  h.setDictionary(c, {{h.symbol("known"), returnSelf()}});
  oop unknown = h.symbol("unknown");
  ASSERT_EQ(headerOf(unknown)->flags & FlagHashMask, 0u);
  ASSERT_EQ(headerOf(c)->flags & FlagHashMask, 0u);
  EXPECT_EQ(nmLookup(unknown, c), TranslateNotUnderstood);
  EXPECT_NE(headerOf(unknown)->flags & FlagHashMask, 0u);
  EXPECT_NE(headerOf(c)->flags & FlagHashMask, 0u);
}

// Sixteen classes made without identity hashes inherit one method: after
// one lookup each, every class has its own cache entry, where an open PIC's
// probe finds it (before, they all shared the selector's two entries).
TEST_F(Lookup, ClassesWithoutHashesGetEntriesOfTheirOwn) {
  oop base = h.newClass(h.nil, FormatPointers);
  oop s = h.symbol("tick:");
  h.setDictionary(base, {{s, returnSelf()}});
  std::vector<oop> classes;
  for (int k = 0; k < 16; k++) classes.push_back(h.newClass(base, FormatPointers));
  for (oop c : classes) {
    // The case needs classes that start without a hash; with one already assigned, the lookup
    // would have nothing to prove.
    ASSERT_EQ(headerOf(c)->flags & FlagHashMask, 0u);
    ASSERT_GE(nmLookupFillCache(s, c, 0), 5u);
  }
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (int k = 0; k < 16; k++) {
    // The mask wraps the second probe round the table: index 2047 leads to 818. Either entry will
    // do, since the toggle decides which of the two is filled.
    uint32_t i = nmLookupIndex(classes[k], s), j = (i + NMLookupSecondProbe) & (NMLookupCacheEntries - 1);
    EXPECT_TRUE(cache[i].klass == classes[k] || cache[j].klass == classes[k]) << "class " << k;
  }
}

// Lookup takes over the nMethod that already exists for the method and writes the selector into
// it, instead of translating the method a second time.
TEST_F(Lookup, AMethodTranslatedWithoutSelectorIsAdopted) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop s = h.symbol("adopt");
  oop m = returnSelf();
  h.setDictionary(c, {{s, m}});
  uint32_t anonymous = nmTranslateMethod(m, 0);
  ASSERT_GE(anonymous, 5u);
  EXPECT_EQ(nm(anonymous)->selector, 0u);
  EXPECT_EQ(nmLookup(s, c), anonymous);
  EXPECT_EQ(nm(anonymous)->selector, s);
}

TEST_F(Lookup, ARegisteredClassIndexNamesItsClass) {
  oop s = h.symbol("size");
  oop m = returnSelf();
  h.setDictionary(h.arrayClass, {{s, m}});
  // Clearing bit 1 of the small integer leaves a tag of 1 under the index: index 5 would become 5
  // * 4 + 1 = 21. The lookup must turn this back into the registered class before it searches.
  uint32_t r = nmLookup(s, smallIntegerOop(SysOopArrayClass) & ~2u);   // SysOopArrayClass << 2 | 1
  ASSERT_GE(r, 5u);
  EXPECT_EQ(nm(r)->vmethod, m);
}

// Bytecode 254 at the start announces a primitive, and the next two bytes are its number with the
// high byte first: 1, 44 gives 1 * 256 + 44 = 300. Without it the number is 0.
TEST_F(Lookup, MethodPrimitiveNumbers) {
  struct Row {
    std::vector<uint8_t> bytecodes;
    uint32_t args;
    uint32_t number;
  } rows[] = {
    {{254, 0, 60, 96}, 1, 60},
    {{254, 1, 44, 67, 96}, 1, 300},
    {{96}, 0, 0},
    {{254, 0, 7, 96}, 4, 7},      // extended header
  };
  for (const Row &r : rows) EXPECT_EQ(methodPrimitiveNumber(h.method(r.bytecodes, r.args, 0, {}, h.objectClass)), r.number);
}

// A subclass that inherits the three access methods counts as its standard ancestor. One that
// overrides at: with another primitive, 63 where Array has 60, answers 0, and so does a class
// outside Array's line.
TEST_F(Lookup, StandardClassOfSubclasses) {
  oop at = h.symbol("at:"), size = h.symbol("size"), atPut = h.symbol("at:put:");
  // The registry must name the three selectors before the queries below, which depend on them.
  h.registry[SysOopIndexedSelector25] = at;
  h.registry[SysOopIndexedSelector26] = atPut;
  h.registry[SysOopIndexedSelector27] = size;
  // Splits the number into its two bytes: 60 becomes 254, 0, 60.
  auto prim = [&](uint32_t number, uint32_t args) {
    return h.method({254, (uint8_t)(number >> 8), (uint8_t)number, 96}, args, 0, {}, h.objectClass);
  };
  h.setDictionary(h.arrayClass, {{at, prim(60, 1)}, {atPut, prim(61, 2)}, {size, prim(62, 0)}});
  oop inherits = h.newClass(h.arrayClass, FormatPointers | FormatIndexable);
  oop overrides = h.newClass(h.arrayClass, FormatPointers | FormatIndexable);
  h.setDictionary(overrides, {{at, prim(63, 1)}});
  oop other = h.newClass(h.objectClass, FormatPointers | FormatIndexable);
  EXPECT_EQ(nmStandardClassOf(h.arrayClass, 1), h.arrayClass);
  EXPECT_EQ(nmStandardClassOf(inherits, 1), h.arrayClass);
  EXPECT_EQ(nmStandardClassOf(overrides, 0), 0u);
  EXPECT_EQ(nmStandardClassOf(other, 0), 0u);
  EXPECT_EQ(nmStandardClassOf(inherits, 0), h.arrayClass);
}

}  // namespace

#include "nmMap.h"
#include "tState.h"
#include "glue.h"

namespace {

// Flushing leaves the nMethod in place but patches its code, so that callers still holding its
// address are led to glueUnlinkedEntry. The selector can then be looked up afresh, and other
// selectors keep their nMethods.
TEST_F(Lookup, FlushingASelectorUnlinksItsNMethods) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop s = h.symbol("gone"), t = h.symbol("stays");
  oop m = returnSelf(), m2 = returnSelf();
  h.setDictionary(c, {{s, m}, {t, m2}});
  uint32_t before = nmLookup(s, c), kept = nmLookup(t, c);
  ASSERT_GE(before, 5u);
  nmFlushSelector(s);
  const uint8_t *b = reinterpret_cast<const uint8_t *>((uintptr_t)before);
  EXPECT_TRUE(nm(before)->flags & NMFlagUnlinked);
  EXPECT_EQ(nm(before)->flags & NMAgeMask, 0u);
  // A call (0xE8) at offset 29 with its displacement at 30 to 33. The displacement counts from the
  // end of the instruction, hence before + 34 + rel below.
  EXPECT_EQ(b[29], 0xE8);
  int32_t rel;
  memcpy(&rel, b + 30, 4);
  EXPECT_EQ(before + 34 + (uint32_t)rel, (uint32_t)(uintptr_t)glueUnlinkedEntry);
  // A short jump (0xEB) at offset 50, counted from its end at 52: 29 - 52 = -23, stored as 0xE9,
  // leads back to the patched call. Both places thus end in the same glue.
  EXPECT_EQ(b[50], 0xEB);
  EXPECT_EQ(b[51], (uint8_t)(29 - 52));
  uint32_t after = nmLookup(s, c);
  EXPECT_GE(after, 5u);
  EXPECT_NE(after, before);                 // translated again, the unlinked one is never answered
  EXPECT_EQ(nmLookup(t, c), kept);
  EXPECT_FALSE(nm(kept)->flags & NMFlagUnlinked);
}

// The two kinds are treated differently: a block's nMethod is freed at once and can no longer be
// found, while a method's nMethod is only unlinked and its header stays readable.
TEST_F(Lookup, FlushingAMethodFreesItsBlocksAndUnlinksItsNMethods) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop s = h.symbol("m");
  oop m = returnSelf();
  h.setDictionary(c, {{s, m}});
  uint32_t before = nmLookup(s, c);
  oop block = h.method({70, 101}, 1, 0, {}, h.nil, true);
  uint32_t blockNm = nmTranslateMethod(block, 0);
  ASSERT_GE(blockNm, 5u);
  EXPECT_EQ(nmLookupBlock(block, 1), nm(blockNm));
  nmFlushMethod(block);
  EXPECT_EQ(nmLookupBlock(block, 1), nullptr);
  EXPECT_EQ(nm(blockNm)->usedSize, 0u);     // a hole now
  nmFlushMethod(m);
  EXPECT_TRUE(nm(before)->flags & NMFlagUnlinked);
  EXPECT_NE(nmLookup(s, c), before);
}

}  // namespace

namespace {

// Takes one send site from unlinked to linked and back. The site's position is the return address
// after the call, so the call's displacement is at site - 4 and the word loaded before the call is
// at site - 9. Unlinked, that word is the selector and the call goes to glueSend0; linked, it is
// the class and the call goes into the callee.
TEST_F(Lookup, SendSitesBindAndUnlink) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop foo = h.symbol("foo"), bar = h.symbol("bar");
  oop caller = h.method({68, 112, 101}, 0, 0, {foo}, h.objectClass);
  h.setDictionary(c, {{bar, caller}, {foo, returnSelf()}});
  uint32_t callerNm = nmLookup(bar, c), callee = nmLookup(foo, c);
  ASSERT_GE(callerNm, 5u);
  ASSERT_GE(callee, 5u);
  uint32_t site = 0;
  // The callback keeps the position of the last entry below MapEnd; the caller has a single send,
  // so that is its site. Site stays 0 if the map holds no such entry.
  nmMapWalk(nm(callerNm), [](const NMMapEntry &e, void *data) {
    if (e.byte < MapEnd) *static_cast<uint32_t *>(data) = e.position;
    return 0;
  }, &site);
  ASSERT_NE(site, 0u);
  // The words lie inside instructions and may be unaligned, so they are copied with memcpy.
  auto word = [](uint32_t a) { uint32_t w; memcpy(&w, (void *)(uintptr_t)a, 4); return w; };
  EXPECT_EQ(word(site - 9), foo);
  EXPECT_EQ(site + word(site - 4), (uint32_t)(uintptr_t)glueSend0);
  icBind(site, c, callee + 36);
  EXPECT_EQ(word(site - 9), c);
  EXPECT_EQ(site + word(site - 4), callee + 36);
  // The answer is the number of sends unlinked. The selector must come back into the word at site
  // - 9, or the next send through the glue would look up a class oop as its selector.
  EXPECT_EQ(nmUnlinkAllSends(nm(callerNm)), 1);
  EXPECT_EQ(word(site - 9), foo);
  EXPECT_EQ(site + word(site - 4), (uint32_t)(uintptr_t)glueSend0);
}

}  // namespace

namespace {

TEST_F(Lookup, MapQueriesAtASendSite) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop foo = h.symbol("foo"), bar = h.symbol("bar"), other = h.symbol("other");
  oop caller = h.method({68, 112, 101}, 0, 0, {foo}, h.objectClass);
  h.setDictionary(c, {{bar, caller}, {foo, returnSelf()}});
  uint32_t callerNm = nmLookup(bar, c), callee = nmLookup(foo, c);
  uint32_t site = 0;
  nmMapWalk(nm(callerNm), [](const NMMapEntry &e, void *data) {
    if (e.byte < MapEnd) *static_cast<uint32_t *>(data) = e.position;
    return 0;
  }, &site);
  uint8_t bytes[4];
  const SendLinkRecord *record = nullptr;
  // the send0 entry, and the end byte: the map ends at the last send
  EXPECT_EQ(nmMapEntriesAt(nm(callerNm), site, bytes, 4, nullptr), 2);
  EXPECT_EQ(bytes[0] >> 5, 0);
  EXPECT_EQ(bytes[1], MapEnd);
  // Asked for a link record, the same query counts the send entry alone, not the end byte, and
  // points record at the first row of the table.
  EXPECT_EQ(nmMapEntriesAt(nm(callerNm), site, bytes, 4, &record), 1);
  EXPECT_EQ(record, &sendLinkTable[0]);
  // Positions must match exactly; one byte past the return address finds nothing.
  EXPECT_EQ(nmMapEntriesAt(nm(callerNm), site + 1, bytes, 4, nullptr), 0);
  EXPECT_TRUE(nmReferences(nm(callerNm), caller, 0));
  EXPECT_TRUE(nmReferences(nm(callerNm), bar, 0));
  EXPECT_TRUE(nmReferences(nm(callerNm), foo, 0));               // a literal of the method
  EXPECT_FALSE(nmReferences(nm(callerNm), other, 1));
  // a linked site names its target's selector
  nm(callee)->selector = other;
  icBind(site, c, callee + 36);
  EXPECT_TRUE(nmReferences(nm(callerNm), other, 1));
  EXPECT_FALSE(nmReferences(nm(callerNm), other, 0));
}

}  // namespace

namespace {

// An nMethod that refers to new objects is listed until a scavenge finds them all tenured. The
// limits must be set before the lookup, since translation decides then whether the nMethod goes on
// the list.
TEST_F(Lookup, TenuredReferencesLeaveTheNewReferenceList) {
  oop c = h.newClass(h.nil, FormatPointers);
  oop s = h.symbol("young"), lit = h.symbol("literal");
  oop m = h.method({28, 101}, 0, 0, {lit}, h.objectClass);
  h.setDictionary(c, {{s, m}});
  newSpaceLimit = 0xFFFFFFF0;   // everything counts as new
  futureSpace = {0, 0xFFFFFFF0, 0xFFFFFFF0};   // and survived the last scavenge
  uint32_t r = nmLookup(s, c);
  ASSERT_GE(r, 5u);
  EXPECT_TRUE(nm(r)->flags & NMFlagHasNewRef);
  // The list grows down from the top of the zone by 4 bytes an entry, so one entry puts it at top
  // - 4 and an empty list is at top again.
  EXPECT_EQ(nmZone.list, nmZone.top - 4);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>((uintptr_t)nmZone.list), r);
  EXPECT_FALSE(nmScavengeNewRefs());      // still new: stays listed
  EXPECT_EQ(nmZone.list, nmZone.top - 4);
  newSpaceLimit = 0;                  // tenured
  futureSpace = {0, 0, 0};
  EXPECT_FALSE(nmScavengeNewRefs());
  EXPECT_FALSE(nm(r)->flags & NMFlagHasNewRef);
  EXPECT_EQ(nmZone.list, nmZone.top);
}

}  // namespace

namespace {

// Checks that only the start address of an nMethod counts as registered, and that the bitmap of
// new classes follows the cache through a clean-up.
TEST_F(Lookup, RegistrationAndTheNewClassBitmap) {
  oop s = h.symbol("s"), t = h.symbol("t");
  oop c = h.newClass(h.nil, FormatPointers);
  h.setDictionary(c, {{s, returnSelf()}, {t, returnSelf()}});
  nmLookupToggle = 0;                 // earlier fills leave the probe order anywhere
  newSpaceLimit = 0xFFFFFFF0;         // the class counts as new
  uint32_t r = nmLookup(s, c), r2 = nmLookup(t, c);
  ASSERT_GE(r, 5u);
  EXPECT_EQ(nmIsRegistered(nm(r)), 1);
  // An address inside the nMethod, two bytes past its start, is refused.
  EXPECT_EQ(nmIsRegistered(reinterpret_cast<NMethodHeader *>((uintptr_t)(r + 2))), 0);
  EXPECT_EQ(nmRegisteredDiagnostic, 1u);
  uint32_t i = nmLookupIndex(c, s);
  LookupCacheEntry *cache = nmLookupCacheEntries();
  ASSERT_EQ(cache[i].nMethod, r);
  // One bit for each cache entry: entry 818, for example, is bit 2 of byte 102.
  EXPECT_TRUE(nmNewClassBitmap[i >> 3] & (1 << (i & 7)));
  // the second nMethod becomes a hole: its entry is emptied by the clean-up
  uint32_t j = cache[i].nMethod == r2 ? i : (i + NMLookupSecondProbe) & 2047;
  // Taken out of the hash before its space is freed, so the hash keeps no pointer to a hole.
  nmHashRemove(nm(r2));
  nmFree(nm(r2));
  // Must come before the clean-up, which judges by this limit whether the class is still new.
  newSpaceLimit = 0;                  // the class was tenured
  nmCleanLookupCache();
  EXPECT_EQ(cache[i].klass, c);       // kept, but no longer marked new
  EXPECT_FALSE(nmNewClassBitmap[i >> 3] & (1 << (i & 7)));
  EXPECT_EQ(cache[j].klass, 0u);
  EXPECT_FALSE(nmNewClassBitmap[j >> 3] & (1 << (j & 7)));
}

}  // namespace
