// Code cache reclamation on translated methods: the age rule and its three
// passes, a frame whose code moves and then runs on, the lookup cache and
// the PIC table after compaction, flushes and a scavenge, nmMakeRoom's
// target, and the verifier against a deliberately broken zone.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "nmPic.h"
#include "nmReclaim.h"
#include "nmVerify.h"
#include "tProfile.h"
#include "glue.h"
#include "vmStack.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "exOption.h"

extern "C" {
uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);
uint32_t tranCallFramed(uint32_t entry, oop receiver, uint32_t stackTop, uint32_t framePointer);
void tranSendStub0();
void tranSendStub1();
void tranSendStub2();
}

namespace {

uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
NMethodHeader *nm(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
void setAge(uint32_t b, uint32_t age) { nm(b)->flags = (nm(b)->flags & ~NMAgeMask) | age << NMAgeShift; }
uint32_t word(uint32_t a) { uint32_t w; memcpy(&w, (const void *)(uintptr_t)a, 4); return w; }
void putWord(uint32_t a, uint32_t w) { memcpy((void *)(uintptr_t)a, &w, 4); }

alignas(4096) uint8_t stackArea[4 * 4096];
alignas(16) uint8_t runStack[16 * 1024];

// The return addresses of an nMethod's send sites, in order.
std::vector<uint32_t> sendSites(uint32_t m) {
  std::vector<uint32_t> sites;
  nmMapWalk(nm(m), [](const NMMapEntry &e, void *data) {
    if (e.byte < MapEnd) static_cast<std::vector<uint32_t> *>(data)->push_back(e.position);
    return 0;
  }, &sites);
  return sites;
}

class Reclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    tranHeap.reset();
    stackLimit = 0;
    stackZoneInitialize(stackArea, 4);
    void (*stubs[3])() = {tranSendStub0, tranSendStub1, tranSendStub2};
    for (int k = 0; k < 3; k++) sendLinkTableStore[k].stub = addr((const void *)stubs[k]);
    nmReclaimCursor = {0, NMPicTable};
    receiver = h.allocate(h.objectClass, 4, true);
    slotsOf(headerOf(receiver))[0] = smallIntegerOop(21);
  }
  void TearDown() override {
    tranSendHook = nullptr;
    engineDebugOptions = 0;
    newSpaceLimit = 0;
    futureSpace = {0, 0, 0};
    stackZoneResetPages();
  }
  TranHeap &h = tranHeap;
  oop receiver = 0;

  uint32_t translate(const std::vector<uint8_t> &bytecodes, const std::vector<oop> &literals, oop selector = 0) {
    uint32_t r = nmTranslateMethod(h.method(bytecodes, 0, 0, literals, h.objectClass), selector);
    EXPECT_GE(r, 5u);
    return r;
  }
  bool registered(oop method, oop selector = 0) { return nmFindForMethod(method, selector) != nullptr; }
  void expectSound(const std::string &what) {
    EXPECT_EQ(nmVerifyCodeCache(), NMVerifySound) << what << ": " << nmVerifyReport;
  }
  // A closed PIC of selector whose one case (the site's own class) jumps to target's entryNoCheck.
  uint32_t closedPic(oop selector, uint32_t target) {
    NMethodHeader *p = nmAlloc(ClosedPICSize);
    uint8_t *b = reinterpret_cast<uint8_t *>(p);
    uint32_t a = addr(p);
    p->flags = (p->flags & NMAgeMask) | NMFlagPic | 1u << NMPicCountShift;
    p->vmethod = 0;
    b[13] = 0;
    static const uint8_t classLoad[14] = {0x89, 0xD8, 0x83, 0xE0, 0x03, 0x75, 0x03, 0x8B, 0x43, 0x04, 0x3B, 0xC2, 0x75, 0x05};
    memcpy(b + PICEntry, classLoad, sizeof classLoad);
    b[PICEntryNoCheck] = 0xE9;
    putWord(a + PICEntryNoCheck + 1, target + entryNoCheck - (a + PICFirstTargetOffset));
    b[PICFirstTargetOffset] = 0xB9;
    putWord(a + PICFirstTargetOffset + 1, a);
    b[PICFirstTargetOffset + 5] = 0x68;
    putWord(a + PICFirstTargetOffset + 6, addr((const void *)gluePicMiss));
    b[PICFirstTargetOffset + 10] = 0xC3;
    p->selector = selector;
    nmHashInsert(p);
    return a;
  }
};

// Ages 7, 3, 1 and 0 against reclamations of growing targets: the passes
// with masks 7, 6 and 4 free ages 0, then 1, then 2 and 3, each only when
// the passes before did not reach the target; survivors' ages halve.
TEST_F(Reclaim, TheAgeRuleAndItsThreePasses) {
  struct Row {
    const char *what;
    int target;               // 0 none, 1 Z's size, 2 Z's and Y's, 3 the whole zone
    bool freed[4];            // W (7), X (3), Y (1), Z (0)
  } rows[] = {
    {"no target: ages only", 0, {false, false, false, false}},
    {"Z's size: the mask-7 pass reaches it", 1, {false, false, false, true}},
    {"Z's and Y's: the mask-6 pass reaches it", 2, {false, false, true, true}},
    {"the whole zone: the mask-4 pass frees age 3", 3, {false, true, true, true}},
  };
  const uint32_t ages[4] = {7, 3, 1, 0};
  for (const Row &row : rows) {
    SetUp();
    oop methods[4];
    uint32_t blocks[4];
    for (int k = 0; k < 4; k++) {
      methods[k] = h.method({68, 112, 101}, 0, 0, {h.symbol("s" + std::to_string(k))}, h.objectClass);
      blocks[k] = nmTranslateMethod(methods[k], 0);
      ASSERT_GE(blocks[k], 5u);
    }
    for (int k = 0; k < 4; k++) setAge(blocks[k], ages[k]);
    uint32_t n = row.target == 0 ? 0
                 : row.target == 1 ? nm(blocks[3])->usedSize
                 : row.target == 2 ? nm(blocks[3])->usedSize + nm(blocks[2])->usedSize
                                   : nmZone.zoneSize;
    nmReclaim(n);
    for (int k = 0; k < 4; k++) {
      NMethodHeader *now = nmFindForMethod(methods[k], 0);
      EXPECT_EQ(now == nullptr, row.freed[k]) << row.what << ", block " << k;
      if (now) {
        EXPECT_EQ((now->flags & NMAgeMask) >> NMAgeShift, ages[k] >> 1) << row.what << ", block " << k;
      }
    }
    expectSound(row.what);
    NMethodHeader *w = nmFindForMethod(methods[0], 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(tranCall(addr(w) + entryNoCheck, receiver, 0, 0, addr(runStack + sizeof runStack)), h.nil) << row.what;
  }
}

// A block never used again survives the first reclamation (7 to 3) and goes
// in the second's third pass; one looked up in between survives both.
TEST_F(Reclaim, ABlockNeverUsedAgainGoesInTheSecondReclamation) {
  oop unused = h.method({96}, 0, 0, {}, h.objectClass);
  oop c = h.newClass(h.nil, FormatPointers);
  oop sel = h.symbol("used");
  oop used = h.method({96}, 0, 0, {}, h.objectClass);
  h.setDictionary(c, {{sel, used}});
  ASSERT_GE(nmTranslateMethod(unused, 0), 5u);
  ASSERT_GE(nmLookup(sel, c), 5u);
  nmReclaim(nmZone.zoneSize);
  ASSERT_TRUE(registered(unused));
  EXPECT_EQ((nmFindForMethod(unused, 0)->flags & NMAgeMask) >> NMAgeShift, 3u);
  ASSERT_GE(nmLookupFillCache(sel, c, 0), 5u);
  nmReclaim(nmZone.zoneSize);
  EXPECT_FALSE(registered(unused));
  EXPECT_TRUE(registered(used, sel));
  expectSound("after the second reclamation");
}

struct FrameRecord {
  uint32_t nMethodBefore, resumeBefore, nMethodAfter, resumeAfter;
  NMVerifyFault verified;
  std::string report;
} frameRecord;

// Inside the send of "^self foo": the frame of the method is the top frame
// of the current page; its code, condemned, moves down over a freed block.
oop reclaimUnderTheFrame(oop, oop, uint32_t stubFrame) {
  StackPage *page = currentStack;
  page->fp = memWord(stubFrame);
  page->sp = stubFrame + 4;
  FrameRecord &r = frameRecord;
  r.nMethodBefore = memWord(page->fp + FRAME_NMETHOD);
  r.resumeBefore = memWord(page->sp);
  uint32_t oldEnd = r.nMethodBefore + nm(r.nMethodBefore)->usedSize;
  setAge(r.nMethodBefore, 0);
  nmReclaim(nmZone.zoneSize);
  r.nMethodAfter = memWord(page->fp + FRAME_NMETHOD);
  r.resumeAfter = memWord(page->sp);
  r.verified = nmVerifyCodeCache();
  r.report = nmVerifyReport;
  // nothing may run where the code was
  memset((void *)(uintptr_t)nmZone.free, 0xCC, oldEnd - nmZone.free);
  return smallIntegerOop(42);
}

TEST_F(Reclaim, AFrameKeepsItsCodeAndResumesWhereItMoved) {
  oop foo = h.symbol("foo");
  std::vector<uint8_t> long_;
  for (int k = 0; k < 20; k++) long_.insert(long_.end(), {68, 112, 102});
  long_.push_back(96);
  uint32_t below = translate(long_, {foo});
  uint32_t a = translate({68, 112, 101}, {foo});
  ASSERT_LT(below, a);
  ASSERT_GE(nm(below)->usedSize, nm(a)->usedSize);
  setAge(below, 0);
  StackPage *page = stackPageAllocate(0);
  tranSendHook = reclaimUnderTheFrame;
  oop answer = tranCallFramed(a + entryNoCheck, receiver, pageAddr(page, PageSenderWord), pageAddr(page, PageBaseWord));
  EXPECT_EQ(answer, smallIntegerOop(42));
  FrameRecord &r = frameRecord;
  EXPECT_EQ(r.nMethodBefore & ~3u, a);
  EXPECT_EQ(r.nMethodAfter & ~3u, below) << "the frame's nMethod moved with its code";
  EXPECT_EQ(r.resumeAfter - (r.nMethodAfter & ~3u), r.resumeBefore - a) << "the resume address moved with it";
  EXPECT_EQ(r.verified, NMVerifySound) << r.report;
}

// After compaction every lookup-cache entry holds the nMethod, moved, that
// its class runs for the selector, or is empty.
TEST_F(Reclaim, TheLookupCacheFollowsMovedCode) {
  std::vector<oop> classes, selectors;
  for (int s = 0; s < 6; s++) selectors.push_back(h.symbol("m" + std::to_string(s)));
  std::map<std::pair<oop, oop>, oop> defines;
  for (int c = 0; c < 5; c++) {
    oop k = h.newClass(h.nil, FormatPointers);
    std::vector<std::pair<oop, oop>> pairs;
    for (oop s : selectors) {
      oop m = h.method({68, 112, 101}, 0, 0, {s}, h.objectClass);
      pairs.push_back({s, m});
      defines[{k, s}] = m;
    }
    h.setDictionary(k, pairs);
    classes.push_back(k);
  }
  std::map<std::pair<oop, oop>, uint32_t> before;
  int i = 0;
  for (oop k : classes)
    for (oop s : selectors) {
      uint32_t r = nmLookup(s, k);
      ASSERT_GE(r, 5u);
      before[{k, s}] = r;
      if (i++ % 3 == 0) setAge(r, 0);   // a third go
    }
  nmReclaim(nmZone.zoneSize);
  int moved = 0;
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t e = 0; e < NMLookupCacheEntries; e++) {
    if (!cache[e].klass) continue;
    NMethodHeader *m = nm(cache[e].nMethod);
    ASSERT_TRUE(nmIsNMethod(cache[e].nMethod)) << "entry " << e;
    std::pair<oop, oop> key{cache[e].klass, m->selector};
    EXPECT_EQ(m->vmethod, defines[key]) << "entry " << e;
    moved += cache[e].nMethod != before[key];
  }
  EXPECT_GT(moved, 0);
  expectSound("after compaction");
  // every selector is still answered by a live nMethod
  for (oop k : classes)
    for (oop s : selectors) EXPECT_TRUE(nmIsNMethod(nmLookup(s, k)));
}

// A block of the given size and age that stands for a block nMethod: its
// map is only the end byte.
uint32_t fakeBlock(uint32_t size, uint32_t age) {
  NMethodHeader *b = nmAlloc(size);
  if (!b) return 0;
  b->link = 0;
  b->selector = 0;
  b->vmethod = tranHeap.allocate(tranHeap.objectClass, 0, true);
  b->flags = nmCountFlags(0, 0, 12) | NMFlagBlock;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(b);
  memset(bytes + NM_CODE, 0x90, size - NM_CODE);
  putWord(addr(b) + NM_CODE, nmFirstCodeWord(b));
  bytes[size - 1] = MapEnd;
  setAge(addr(b), age);
  nmHashInsert(b);
  return addr(b);
}

// With the zone a third empty, the target is max(zone / 3, zone / 4 +
// request) minus the free bytes: a small request only compacts, a large
// one still frees about what its share of a quarter asks.
TEST_F(Reclaim, MakeRoomAtAThirdEmpty) {
  struct Row {
    const char *what;
    uint32_t extra;   // request = zone / 12 + extra, or 100 when 0
  } rows[] = {{"a small request", 0}, {"a request beyond a twelfth of the zone", 40000}};
  for (const Row &row : rows) {
    SetUp();
    uint32_t zone = nmZone.zoneSize;
    uint32_t third = (zone / 3) & ~3u;
    while (nmZone.top - nmZone.free > third + 8000) ASSERT_TRUE(fakeBlock(4000, 0));
    ASSERT_TRUE(fakeBlock(nmZone.top - nmZone.free - third, 0));
    uint32_t freeBefore = nmZone.holes + (nmZone.top - nmZone.free);
    ASSERT_EQ(freeBefore, third);
    uint32_t request = row.extra ? zone / 12 + row.extra : 100;
    nmZone.request = request;
    int64_t want = zone / 3 > zone / 4 + request ? zone / 3 : zone / 4 + request;
    int64_t target = want - freeBefore;
    EXPECT_EQ(nmMakeRoom(), 1) << row.what;
    uint32_t freed = nmZone.holes + (nmZone.top - nmZone.free) - freeBefore;
    EXPECT_GE((int64_t)freed, target) << row.what;
    EXPECT_LT((int64_t)freed, target + 8000) << row.what << ": freeing stops at the target";
    if (row.extra) {
      EXPECT_GT(freed, 0u) << row.what;
    }
    EXPECT_EQ(nmZone.holes, 0u) << row.what << ": compacted";
    expectSound(row.what);
  }
}

// nmFlushAll: no PIC is left, in the table or the zone; every site calls its
// send stub with its selector; the lookup cache still answers live code.
TEST_F(Reclaim, FlushAllEmptiesThePicTableAndUnlinksEverySite) {
  oop foo = h.symbol("foo"), bar = h.symbol("bar");
  oop c = h.newClass(h.nil, FormatPointers);
  oop mb = h.method({0, 200, 101}, 0, 0, {}, h.objectClass);
  h.setDictionary(c, {{foo, mb}});
  uint32_t a = translate({68, 112, 102, 68, 113, 101}, {foo, bar});
  uint32_t b = nmLookup(foo, c);
  ASSERT_GE(b, 5u);
  uint32_t pic = closedPic(bar, b);
  std::vector<uint32_t> sites = sendSites(a);
  ASSERT_EQ(sites.size(), 2u);
  icBind(sites[0], c, b + entry);
  icBind(sites[1], c, pic + entry);
  expectSound("linked");
  nmFlushAll();
  for (uint32_t i = 0; i <= nmHashTables[NMPicTable].mask; i++) EXPECT_EQ(nmHashTables[NMPicTable].buckets[i], 0u);
  EXPECT_EQ(nm(pic)->usedSize, 0u);
  const oop selectors[2] = {foo, bar};
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(word(sites[k] - 9), selectors[k]) << "site " << k;
    EXPECT_EQ(sites[k] + word(sites[k] - 4), sendLinkTable[0].stub) << "site " << k;
  }
  EXPECT_EQ(nmLookup(foo, c), b);
  expectSound("flushed");
  nmFlushLookupCache();
  nmFlushAll();
  expectSound("flushed again after the cache");
}

// A scavenge that frees an nMethod whose literal died empties the lookup
// cache entry of an old class too, which the new-class bitmap never marked.
TEST_F(Reclaim, AScavengeEmptiesEveryCacheEntryOfFreedCode) {
  oop literal = h.allocate(h.objectClass, 4, true);
  newSpaceLimit = literal + 1;                    // new space: up to the literal
  futureSpace = {0, literal, literal};            // what lies below it survived
  oop c = h.newClass(h.nil, FormatPointers);
  oop sel = h.symbol("young");
  oop m = h.method({28, 101}, 0, 0, {literal}, h.objectClass);
  h.setDictionary(c, {{sel, m}});
  uint32_t r = nmLookup(sel, c);
  ASSERT_GE(r, 5u);
  ASSERT_TRUE(nm(r)->flags & NMFlagHasNewRef);
  nmAfterScavenge();   // the literal was not copied: it died
  EXPECT_EQ(nm(r)->usedSize, 0u);
  LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t e = 0; e < NMLookupCacheEntries; e++)
    EXPECT_FALSE(cache[e].klass && cache[e].nMethod == r) << "entry " << e << " answers the freed block";
  expectSound("after the scavenge");
}

// The verifier names each kind of fault in a zone broken one way at a time.
struct Scene {
  uint32_t a, b, pic, fp, site;
  StackPage *page;
  LookupCacheEntry *entry;
};

// While profiling, compaction takes every block's counters with it: the
// samples of a method that moves down over a freed one stay with its code,
// and the counters it leaves behind are cleared.  Without a profile the
// counters stay where they are.
TEST_F(Reclaim, ProfileCountersMoveWithTheirCode) {
  oop methods[3];
  uint32_t blocks[3];
  for (int k = 0; k < 3; k++) {
    blocks[k] = translate({68, 112, 101}, {h.symbol("p" + std::to_string(k))});
    methods[k] = nm(blocks[k])->vmethod;
  }
  uint32_t freed = nm(blocks[1])->usedSize, last = nm(blocks[2])->usedSize;
  std::vector<uint32_t> zone(nmZone.zoneSize / 4), glue((glueAddress(glueAreaEnd) - glueAddress(glueAreaStart)) / 4);
  auto counterOf = [&](uint32_t a) { return zone[(a - nmZone.bottom) / 4]; };
  tProfileBegin({nmZone.bottom, nmZone.bottom + nmZone.zoneSize, zone.data()},
                {glueAddress(glueAreaStart), glueAddress(glueAreaEnd), glue.data()}, 0);
  for (int i = 0; i < 5; i++) tProfileTick(blocks[2] + NM_CODE + 5);
  for (int i = 0; i < 2; i++) tProfileTick(blocks[2] + last - 1);
  tProfileTick(blocks[0] + NM_CODE);
  tProfileTick(blocks[1] + NM_CODE);
  setAge(blocks[1], 0);
  nmReclaim(freed);
  NMethodHeader *moved = nmFindForMethod(methods[2], 0);
  ASSERT_TRUE(moved);
  ASSERT_EQ(addr(moved), blocks[2] - freed);
  EXPECT_EQ(counterOf(addr(moved) + NM_CODE + 5), 5u);
  EXPECT_EQ(counterOf(addr(moved) + last - 1), 2u);
  EXPECT_EQ(counterOf(blocks[0] + NM_CODE), 1u);
  uint64_t total = 0;
  for (uint32_t c : zone) total += c;
  EXPECT_EQ(total, 8u) << "the freed block's sample went with it, the moved block's left none behind";
  expectSound("compacted while profiling");
  tProfileEnd();
  std::vector<uint32_t> kept = zone;
  setAge(addr(moved), 0);
  nmReclaim(last);
  EXPECT_EQ(zone, kept) << "not profiling";
  tProfile = TProfile{};
}


TEST_F(Reclaim, TheVerifierFindsEachKindOfFault) {
  struct Row {
    const char *what;
    void (*breakIt)(Scene &);
    NMVerifyFault expected;
  } rows[] = {
    {"sound", [](Scene &) {}, NMVerifySound},
    {"lowest hole past free", [](Scene &) { nmZone.lowestHole = nmZone.free + 4; }, NMVerifyZoneState},
    {"hole count", [](Scene &) { nmZone.holes += 4; }, NMVerifyTiling},
    {"a block of 6 bytes", [](Scene &s) { nm(s.pic)->usedSize = 6; }, NMVerifyTiling},
    {"first code word", [](Scene &s) { putWord(s.a + NM_CODE, 0); }, NMVerifyHeader},
    {"a site calling into the gap", [](Scene &s) { icSetTarget(s.site, nmZone.free + 64); }, NMVerifySendSite},
    {"a block freed without its unlinks", [](Scene &s) { nmFree(nm(s.b)); }, NMVerifySendSite},
    {"a PIC case into the middle of code",
     [](Scene &s) { putWord(s.pic + PICEntryNoCheck + 1, s.a + 7 - (s.pic + PICFirstTargetOffset)); }, NMVerifyPicCase},
    {"a PIC's miss tail naming another block", [](Scene &s) { putWord(s.pic + PICFirstTargetOffset + 1, s.b); },
     NMVerifyPicCase},
    {"a frame running no block", [](Scene &s) { memWord(s.fp + FRAME_NMETHOD) = s.b + 4; }, NMVerifyFrame},
    {"a frame resuming in other code", [](Scene &s) { memWord(s.page->sp) = s.b + 30; }, NMVerifyFrame},
    {"a cache entry holding a PIC", [](Scene &s) { s.entry->nMethod = s.pic; }, NMVerifyLookupCache},
    {"a chain that loops", [](Scene &s) { nm(s.b)->link = s.b; }, NMVerifyHashChain},
    {"a chain in the wrong table", [](Scene &s) { nm(s.pic)->link = s.a; }, NMVerifyHashChain},
    {"a listed block without a new reference", [](Scene &s) { nm(s.a)->flags &= ~NMFlagHasNewRef; }, NMVerifyNewRefList},
  };
  for (const Row &row : rows) {
    SetUp();
    oop foo = h.symbol("foo"), bar = h.symbol("bar");
    oop c = h.newClass(h.nil, FormatPointers);
    oop mb = h.method({0, 200, 101}, 0, 0, {}, h.objectClass);
    h.setDictionary(c, {{foo, mb}});
    Scene s{};
    s.a = translate({68, 112, 102, 68, 113, 101}, {foo, bar});
    s.b = nmLookup(foo, c);
    ASSERT_GT(s.b, s.a);
    s.pic = closedPic(bar, s.b);
    s.site = sendSites(s.a)[0];
    icBind(s.site, c, s.b + entry);
    icBind(sendSites(s.a)[1], c, s.pic + entry);
    nm(s.a)->flags |= NMFlagHasNewRef;
    ASSERT_TRUE(nmListAdd(nm(s.a)));
    s.page = stackPageAllocate(0);
    s.fp = pageAddr(s.page, PageBaseWord) - 8;
    memWord(s.fp) = pageAddr(s.page, PageBaseWord);
    memWord(s.fp + FRAME_NMETHOD) = s.a;
    s.page->fp = s.fp;
    s.page->sp = s.fp - 16;
    memWord(s.page->sp) = sendSites(s.a)[0];
    for (uint32_t e = 0; e < NMLookupCacheEntries; e++)
      if (nmLookupCacheEntries()[e].klass == c) s.entry = &nmLookupCacheEntries()[e];
    ASSERT_TRUE(s.entry);
    row.breakIt(s);
    EXPECT_EQ(nmVerifyCodeCache(), row.expected) << row.what << ": " << nmVerifyReport;
    stackZoneResetPages();
  }
}

// Behind debugging bit 33 a code-cache event that leaves a fault stops the
// engine with an internal error naming the event.
TEST_F(Reclaim, TheDebugBitReportsAFaultAfterAnEvent) {
  uint32_t a = translate({96}, {});
  nm(a)->flags |= NMFlagHasNewRef;
  ASSERT_TRUE(nmListAdd(nm(a)));
  engineDebugOptions = NMDebugVerifyCodeCache;
  nmReclaim(0);   // sound: nothing is reported
  nm(a)->flags &= ~NMFlagHasNewRef;
  EXPECT_DEATH(nmReclaim(0), "Code cache inconsistent after reclamation");
}

}  // namespace
