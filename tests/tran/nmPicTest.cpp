// Polymorphic inline caches: their bytes against the layout, the miss
// routines driven through a stand-alone stack page and a send site in a
// buffer, the rebuild that compaction runs, and the dead-target and
// reclaim rules.
#include <gtest/gtest.h>
#include <cstring>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmPic.h"
#include "nmLookup.h"
#include "nmHash.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "vmStack.h"
#include "vmGlueRoutines.h"
#include "glue.h"

namespace {

// Blocks, classes and code addresses are passed around here as 32-bit integers, and a pointer is
// made only where a header or byte is read.
NMethodHeader *header(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
// Copied with memcpy because many operands are unaligned, such as the one at byte 21 of a PIC.
uint32_t word(uint32_t a) { uint32_t w; memcpy(&w, reinterpret_cast<void *>((uintptr_t)a), 4); return w; }
void setWord(uint32_t a, uint32_t w) { memcpy(reinterpret_cast<void *>((uintptr_t)a), &w, 4); }
uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
uint32_t glue(void (*f)()) { return (uint32_t)(uintptr_t)f; }

// Classes C0..C15, each with its own method foo (answering self), an
// instance of each, and doesNotUnderstand:arguments: in Object.
struct World {
  oop foo, bar, dnu;
  oop classes[16], receivers[16];
  uint32_t methods[16];   // their nMethods
  uint32_t dnuMethod;

  void build() {
    tranHeap.reset();
    TranHeap &h = tranHeap;
    foo = h.symbol("foo");
    bar = h.symbol("bar");
    dnu = h.symbol("doesNotUnderstand:arguments:");
    // The selector must be in the registry, and Object must define it, before a PIC for a class
    // lacking the sent selector can be built.
    h.registry[SysOopDoesNotUnderstandSelector] = dnu;
    immediateClassTable[OopTagCharacter] = h.characterClass;
    immediateClassTable[OopTagSmallInteger] = h.smallIntegerClass;
    h.setDictionary(h.objectClass, {{dnu, h.method({96, 70, 101}, 2, 0, {}, h.objectClass)}});
    for (int k = 0; k < 16; k++) {
      classes[k] = h.newClass(h.objectClass, 0);
      h.setDictionary(classes[k], {{foo, h.method({96, 70, 101}, 0, 0, {}, classes[k])}});
      receivers[k] = h.allocate(classes[k], 0, true);
      // Results below 5 are not taken as nMethod addresses, hence the check that follows.
      methods[k] = nmLookup(foo, classes[k]);
      ASSERT_GE(methods[k], 5u);
    }
    dnuMethod = nmLookup(dnu, h.objectClass);
    ASSERT_GE(dnuMethod, 5u);
  }
};

// A send site "mov edx, class; call target" in a buffer, and a stack page
// whose top holds the site's return address.
alignas(4096) StackPage page;
uint8_t siteCode[2][16];

// The two instructions take 10 bytes, so the return address is s + 10. The class operand at s + 1
// is therefore ret - 9, and the call operand at s + 6 is ret - 4, stored relative to ret.
uint32_t siteFor(int which, oop klass, uint32_t target) {
  uint8_t *s = siteCode[which];
  s[0] = 0xBA;
  setWord(addr(s + 1), klass);
  s[5] = 0xE8;
  uint32_t ret = addr(s + 10);
  setWord(ret - 4, target - ret);
  return ret;
}
uint32_t siteTarget(uint32_t ret) { return ret + word(ret - 4); }

// The stack page as a glue routine leaves it: the site's return address on top.
void enterFromSite(uint32_t ret) {
  // A miss routine finds its send site through this slot and overwrites it with the address to
  // continue at, so this must run again before each miss.
  currentStack = &page;
  page.fp = pageAddr(&page, PageBaseWord);
  page.sp = pageAddr(&page, 1000);
  memWord(page.sp) = ret;
}
uint32_t continuation() { return memWord(page.sp); }

// Expected code from byte 20 on. The miss entry fills bytes 20 to 30, the doesNotUnderstand word
// 32 to 35, the class load starts at 36 and the first jump is at 50. For an immediate receiver the
// 7503 skips the class load, leaving the tag itself as the key.
std::string closedTemplate(uint32_t count, bool mnu, bool mnuFirst) {
  std::string t = "b9 {abs:pic} 68 {abs:" + std::string(mnu ? "gluePicDnu" : "gluePicMiss") + "} c3 00";
  t += " {abs:mnu}";
  t += " 89d8 83e003 7503 8b4304 3bc2 7505";
  // The first class has no key of its own in the PIC: it is compared with the class the site
  // loaded in edx. The 7505 before this skips the five-byte jump when they differ.
  t += mnuFirst ? " e9 {rel:mnuEntry}" : " e9 {rel:t0}";
  // Each further case takes 12 bytes, a compare and a conditional jump of six each. Two classes
  // thus end at 55 + 12 + 11 = 78, eight at 150.
  for (uint32_t i = 1; i < count; i++) t += " 81f8 {abs:k" + std::to_string(i) + "} 0f84 {rel:t" + std::to_string(i) + "}";
  t += " b9 {abs:pic} 68 {abs:gluePicMiss} c3";
  return t;
}

TEST(Pic, BytesOfClosedAndDoesNotUnderstandPics) {
  struct Row {
    const char *what;
    uint32_t count;
    bool mnuPic;
  } rows[] = {{"two classes", 2, false}, {"three classes", 3, false}, {"eight classes", 8, false},
              {"doesNotUnderstand PIC of one class", 1, true}};
  for (const Row &r : rows) {
    World w;
    w.build();
    // The closed PIC starts with two cases, the linked method's class C0 and the missing
    // receiver's class C1. No class defines bar, so the other PIC has only its doesNotUnderstand
    // case.
    uint32_t p = r.mnuPic ? picNewMnuPic(w.receivers[0], w.bar, 0) : picNewClosed(w.receivers[1], header(w.methods[0]));
    ASSERT_GE(p, 5u) << r.what;
    // Starts at 2 because creation already made cases 0 and 1.
    for (uint32_t k = 2; k < r.count; k++) picAppendCase(header(p), w.receivers[k], w.methods[k], false, 0);
    NMethodHeader *pic = header(p);
    // The block has its full size from the start, whatever the count, so cases can be appended in
    // place.
    EXPECT_EQ(pic->usedSize, (ClosedPICSize + 3) & ~3u) << r.what;
    // The class count sits in bits 12 to 15: three classes add 0x3000, and eight add 0x8000.
    EXPECT_EQ(pic->flags & 0xFFFF, NMFlagPic | (r.count << 12) | (r.mnuPic ? (uint32_t)NMFlagPicMnu : 0u)) << r.what;
    EXPECT_EQ((pic->flags & NMAgeMask) >> NMAgeShift, 7u) << r.what;
    EXPECT_EQ(pic->selector, r.mnuPic ? w.bar : w.foo) << r.what;
    std::map<std::string, uint32_t> names = {{"pic", p}, {"gluePicMiss", glue(gluePicMiss)}, {"gluePicDnu", glue(gluePicDnu)},
                                             {"mnu", r.mnuPic ? w.dnuMethod : 0}, {"mnuEntry", p + 20},
                                             {"t0", w.methods[0] + 50}};
    for (uint32_t k = 1; k < r.count; k++) {
      names["k" + std::to_string(k)] = w.classes[k];
      names["t" + std::to_string(k)] = w.methods[k] + 50;
    }
    std::vector<uint8_t> expected = expandTemplate(closedTemplate(r.count, r.mnuPic, r.mnuPic), p + 20, names);
    std::vector<uint8_t> actual(reinterpret_cast<uint8_t *>(p + 20), reinterpret_cast<uint8_t *>(p + 20 + expected.size()));
    actual[11] = 0;   // byte 31 is not used
    EXPECT_EQ(hexString(actual), hexString(expected)) << r.what;
    EXPECT_EQ(picCodeEnd(pic), p + 20 + expected.size()) << r.what;
    EXPECT_EQ(picHasDeadTarget(pic, 1), 0) << r.what;
  }
}

TEST(Pic, BytesOfTheOpenPic) {
  World w;
  w.build();
  uint32_t p = picOpenFor(w.foo, 0);
  ASSERT_GE(p, 5u);
  EXPECT_EQ(OpenPICSize, 168u);
  EXPECT_EQ(header(p)->usedSize, 168u);
  EXPECT_EQ(header(p)->flags & 0xFFFF, 0x48u);
  EXPECT_EQ(picOpenFor(w.foo, 0), p) << "a second site of the selector reuses its open PIC";
  // The low 11 bits pick one of 2048 cache entries of 8 bytes. The code adds the class's word at
  // offset 8, masks again and shifts by 3. A failed first probe adds 0x1998 bytes, 819 entries,
  // and wraps with 0x3FFF.
  uint32_t hash = headerOf(w.foo)->flags & 0x7FF;
  std::map<std::string, uint32_t> names = {{"pic", p}, {"miss", glue(glueOpenPicMiss)}, {"hash", hash},
                                           {"cache", nmLookupCache}, {"sel", w.foo}, {"table", addr(immediateClassTable)}};
  // Bytes 20-30, then 36-45, then 50-167 (31-35 and 46-49 are padding).
  struct Piece {
    // An immediate receiver jumps from byte 41 to 153, fetches its class from the table and
    // rejoins at 55. When both probes fail, control returns to the miss entry at 20.
    uint32_t from;
    const char *bytes;
  } pieces[] = {
      {20, "b9 {abs:pic} 68 {abs:miss} c3"},
      {36, "89da 83e203 756e 8b5304"},
      {50, "f6c201 75dd b9 {abs:hash} 034a08 81e1ff070000 c1e103 b8 {abs:cache} 03c1 3b5000 7510 8b4004 8b4010"
           " 81f8 {abs:sel} 7428 ebb0 81c198190000 81e1ff3f0000 b8 {abs:cache} 03c1 3b5000 75e6 8b4004 8b4010"
           " 81f8 {abs:sel} 75d8 b8 {abs:cache} 03c1 8b4004 83c032 ffe0 b8 {abs:table} 89da 83e203 8b1490 eb8f"},
  };
  for (const Piece &piece : pieces) {
    std::vector<uint8_t> expected = expandTemplate(piece.bytes, p + piece.from, names);
    uint8_t *at = reinterpret_cast<uint8_t *>(p + piece.from);
    EXPECT_EQ(hexString(at, at + expected.size()), hexString(expected)) << "from byte " << piece.from;
  }
}

TEST(Pic, MissesAddCasesUntilTheSiteMovesToTheOpenPic) {
  World w;
  w.build();
  // Site 0 was linked to C0's method; C1 missed and made the PIC.
  uint32_t p = picNewClosed(w.receivers[1], header(w.methods[0]));
  ASSERT_GE(p, 5u);
  uint32_t site = siteFor(0, w.classes[0], p + PICEntry);
  // The PIC begins with C0 and C1, so the miss of class k adds case k, up to the eighth case for
  // C7.
  for (int k = 2; k < 8; k++) {
    enterFromSite(site);
    picMissClosed(w.receivers[k], p);
    EXPECT_EQ(picClassCount(header(p)), (uint32_t)k + 1);
    EXPECT_EQ(continuation(), w.methods[k] + entryNoCheck);
    EXPECT_EQ(picTargetAt(header(p), k), w.methods[k] + entryNoCheck);
  }
  // Immediates are compared by their tags.
  TranHeap &h = tranHeap;
  h.setDictionary(h.smallIntegerClass, {{w.foo, h.method({96, 70, 101}, 0, 0, {}, h.smallIntegerClass)}});
  uint32_t q = picNewClosed(smallIntegerOop(5), header(w.methods[0]));
  ASSERT_GE(q, 5u);
  // The + 2 skips the compare's opcode bytes to reach its key operand.
  EXPECT_EQ(word(q + PICFirstTargetOffset + 2), 3u) << "a SmallInteger is case key 3";
  h.setDictionary(h.characterClass, {{w.foo, h.method({96, 70, 101}, 0, 0, {}, h.characterClass)}});
  uint32_t site1 = siteFor(1, w.classes[0], q + PICEntry);
  enterFromSite(site1);
  picMissClosed(characterOop(65), q);
  EXPECT_EQ(word(q + PICFirstTargetOffset + PICTypeCaseSize + 2), 1u) << "a Character is case key 1";
  // The ninth class moves site 0 to the selector's open PIC.
  enterFromSite(site);
  // Cases C0 to C7 fill the PIC, so C8 finds no room.
  picMissClosed(w.receivers[8], p);
  uint32_t open = continuation() - PICEntry;
  EXPECT_TRUE(picIsOpen(header(open)));
  EXPECT_EQ(siteTarget(site), open + PICEntry);
  EXPECT_EQ(word(site - 9), w.classes[0]) << "the site keeps its class";
  EXPECT_EQ(picClassCount(header(p)), 8u) << "the closed PIC stays until reclamation";
  // A second site of the same selector reuses that open PIC.
  for (int k = 3; k < 9; k++) {
    enterFromSite(site1);
    picMissClosed(w.receivers[k], q);
  }
  EXPECT_EQ(siteTarget(site1), open + PICEntry);
}

TEST(Pic, NewSpaceClassesAndNotUnderstoodSends) {
  World w;
  w.build();
  // A class in new space never gets a closed-PIC case.
  newSpaceLimit = 0xFFFFFFF0;
  // With the limit this high, the heap's classes count as new space, so an open PIC is made at
  // once.
  uint32_t p = picNewClosed(w.receivers[1], header(w.methods[0]));
  newSpaceLimit = 0;
  ASSERT_GE(p, 5u);
  EXPECT_TRUE(picIsOpen(header(p)));
  // The limit is back at 0, so the same call now makes a closed PIC with two cases.
  uint32_t q = picNewClosed(w.receivers[1], header(w.methods[0]));
  uint32_t site = siteFor(0, w.classes[0], q + PICEntry);
  newSpaceLimit = 0xFFFFFFF0;
  enterFromSite(site);
  // There is room for a third case, but the class is new, so the PIC stays as it was and only the
  // site changes.
  picMissClosed(w.receivers[2], q);
  newSpaceLimit = 0;
  EXPECT_EQ(picClassCount(header(q)), 2u);
  EXPECT_EQ(siteTarget(site), p + PICEntry) << "the site went to the open PIC";
  // A class that does not understand the selector gets a case to byte 20.
  TranHeap &h = tranHeap;
  oop stranger = h.allocate(h.newClass(h.objectClass, 0), 0, true);
  site = siteFor(1, w.classes[0], q + PICEntry);
  enterFromSite(site);
  picMissClosed(stranger, q);
  // The case jumps back into its own PIC, whose miss entry now pushes gluePicDnu. The tail for
  // unmatched classes is separate and still leads to gluePicMiss.
  EXPECT_EQ(picTargetAt(header(q), 2), q + PICMissEntry);
  EXPECT_NE(header(q)->flags & NMFlagPicMnu, 0u);
  EXPECT_EQ(picMnuCase(header(q)), w.dnuMethod);
  EXPECT_EQ(*reinterpret_cast<uint8_t *>(q + 20), 0xB9);
  EXPECT_EQ(word(q + 26), glue(gluePicDnu));
  EXPECT_EQ(continuation(), q + PICMissEntry);
  // A selector given new methods marks the doesNotUnderstand cases for a new lookup.
  picFlushSelector(w.foo);
  // The word held the doesNotUnderstand nMethod; 1 replaces it, and the age drops to 0.
  EXPECT_EQ(picMnuCase(header(q)), 1u);
  EXPECT_EQ(header(q)->flags & NMAgeMask, 0u);
}

// Compaction: every block's byte 20 holds its displacement while picRebuild runs.
TEST(Pic, RebuildKeepsLiveCasesForTheMovedPlaces) {
  World w;
  w.build();
  uint32_t p = picNewClosed(w.receivers[1], header(w.methods[0]));
  for (int k = 2; k < 4; k++) picAppendCase(header(p), w.receivers[k], w.methods[k], false, 0);
  // Case 2 loses its target, so it must disappear and case 3 must move up into its place.
  nmFree(header(w.methods[2]));
  // Moves toward lower addresses, written as wrapped unsigned numbers. They all differ, so using
  // one block's displacement for another would show.
  const uint32_t dPic = 0u - 64, d0 = 0u - 32, d1 = 0u - 96, d3 = 0u - 128;
  // This overwrites the first bytes of the miss entry, which must be whole again after the two
  // calls below.
  setWord(p + 20, dPic);
  setWord(w.methods[0] + 20, d0);
  setWord(w.methods[1] + 20, d1);
  setWord(w.methods[3] + 20, d3);
  EXPECT_EQ(picHasDeadTarget(header(p), 0), 0);
  // The freed target is reported only when the second argument is 1; with 0 the answer stays 0.
  EXPECT_EQ(picHasDeadTarget(header(p), 1), 1);
  picRebuild(header(p));
  picRelocateEntry(header(p));
  NMethodHeader *pic = header(p);
  EXPECT_EQ(picClassCount(pic), 3u);
  // Targets as they will be once the PIC has moved by dPic.
  auto movedTarget = [&](uint32_t i) { return picTargetAt(pic, i) - (0u - dPic); };
  // The PIC still lies at p, but its relative jumps are computed for p - 64. Read from here they
  // decode 64 too high, which movedTarget subtracts.
  EXPECT_EQ(movedTarget(0), w.methods[0] + d0 + entryNoCheck);
  EXPECT_EQ(movedTarget(1), w.methods[1] + d1 + entryNoCheck);
  // C3's key now stands in the slot that held C2's.
  EXPECT_EQ(word(p + PICFirstTargetOffset + PICTypeCaseSize + 2), w.classes[3]);
  EXPECT_EQ(movedTarget(2), w.methods[3] + d3 + entryNoCheck);
  EXPECT_EQ(word(p + 21), p + dPic) << "the miss entry names the new address";
  // With three classes left there are two compared cases, so the miss tail starts right after the
  // second.
  uint32_t tail = p + PICFirstTargetOffset + 2 * PICTypeCaseSize;
  EXPECT_EQ(*reinterpret_cast<uint8_t *>(tail), 0xB9);
  EXPECT_EQ(word(tail + 1), p + dPic);
  EXPECT_EQ(word(tail + 6), glue(gluePicMiss));
}

TEST(Pic, ReclaimRules) {
  enum Change { Nothing, FirstAgeZero, FirstUnlinked, CaseUnlinked, CaseClassUnmarked, SelectorUnmarked, MnuWordOne };
  struct Row {
    const char *what;
    Change change;
    int reclaimable;
  } rows[] = {
      {"every target live and marked", Nothing, 0},
      {"the first target has age 0", FirstAgeZero, 1},
      {"the first target is UNLINKED", FirstUnlinked, 1},
      {"a case's target is UNLINKED", CaseUnlinked, 1},
      {"a case's class was not marked", CaseClassUnmarked, 1},
      {"the selector was not marked", SelectorUnmarked, 1},
      {"the doesNotUnderstand word is 1", MnuWordOne, 1},
  };
  for (const Row &r : rows) {
    World w;
    w.build();
    uint32_t p = picNewClosed(w.receivers[1], header(w.methods[0]));
    TranHeap &h = tranHeap;
    oop stranger = h.allocate(h.newClass(h.objectClass, 0), 0, true);
    // Gives the PIC a doesNotUnderstand case as well, so the last row has a word to set to 1.
    picAppendCase(header(p), stranger, 0, true, w.dnuMethod);
    permSpaceEnd = 1;   // the heap counts as old space
    // C0 is left unmarked on purpose: the PIC holds no key for its first class, so the first row
    // still expects 0.
    for (oop o : {w.foo, w.classes[1], headerOf(stranger)->klass}) headerOf(o)->flags |= FlagIsMarked;
    switch (r.change) {
    case Nothing: break;
    // Age 0 in the first target alone is enough to make the PIC reclaimable.
    case FirstAgeZero: header(w.methods[0])->flags &= ~NMAgeMask; break;
    case FirstUnlinked: header(w.methods[0])->flags |= NMFlagUnlinked; break;
    case CaseUnlinked: header(w.methods[1])->flags |= NMFlagUnlinked; break;
    case CaseClassUnmarked: headerOf(w.classes[1])->flags &= ~FlagIsMarked; break;
    case SelectorUnmarked: headerOf(w.foo)->flags &= ~FlagIsMarked; break;
    // Also sets the PIC's age to 0, besides writing 1 into the word.
    case MnuWordOne: picFlushSelector(w.foo); break;
    }
    EXPECT_EQ(picIsReclaimable(header(p)), r.reclaimable) << r.what;
    // Restores the global, so the next world is built with the limit at 0.
    permSpaceEnd = 0;
  }
}

}  // namespace
