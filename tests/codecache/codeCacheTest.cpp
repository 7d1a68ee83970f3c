// The code cache allocator against a script of operations, with an
// invariant walker after every step; the permanent area and the
// new-reference list; the extended counts; the primitive table's sub-tables.
#include <gtest/gtest.h>
#include "nmCache.h"
#include "tPrim.h"
#include <cstring>
#include <vector>

alignas(16) static uint8_t area[16388 + 1000];

static uint32_t base() { return (uint32_t)(uintptr_t)area; }
static uint32_t off(uint32_t a) { return a - nmZone.bottom; }
static NMethodHeader *at(uint32_t offset) { return reinterpret_cast<NMethodHeader *>((uintptr_t)(nmZone.bottom + offset)); }

// The block area tiles [bottom, free) with blocks of at least 20 bytes, each
// a multiple of 4; the holes add up to the holes count; the list lies in
// [list, top) above the gap.  (A hole may lie below the lowest-hole hint: a
// split moves the hint to its rest even past a smaller hole it skipped.)
static void checkInvariants(const char *step) {
  SCOPED_TRACE(step);
  EXPECT_LE(nmZone.bottom, nmZone.lowestHole);
  EXPECT_LE(nmZone.lowestHole, nmZone.free);
  EXPECT_LE(nmZone.free + NMListGap, nmZone.list + 0u);
  EXPECT_LE(nmZone.list, nmZone.top);
  // The high bound is top, or top - 1 before the first permanent block.
  EXPECT_EQ(nmZone.highBound, nmZone.top == nmZone.zoneLimit + 1 ? nmZone.top - 1 : nmZone.top);
  uint32_t holes = 0;
  uint32_t p = nmZone.bottom;
  while (p < nmZone.free) {
    NMethodHeader *b = reinterpret_cast<NMethodHeader *>((uintptr_t)p);
    uint32_t size = nmBlockSize(b);
    ASSERT_GE(size, 20u) << "block at " << off(p);
    ASSERT_EQ(size % 4, 0u) << "block at " << off(p);
    if (!b->usedSize) holes += size;
    p += size;
  }
  EXPECT_EQ(p, nmZone.free);
  EXPECT_EQ(holes, nmZone.holes);
  for (uint32_t w = nmZone.list; w < nmZone.top; w += 4) {
    uint32_t m = *reinterpret_cast<uint32_t *>((uintptr_t)w);
    EXPECT_TRUE(m >= nmZone.bottom && m < nmZone.free) << "list entry";
  }
}

TEST(CodeCache, ZoneLayout) {
  ASSERT_EQ(base() % 16, 0u);
  ASSERT_TRUE(nmZoneInit(base(), sizeof area));
  EXPECT_EQ(area[0], 0xEB);
  EXPECT_EQ(area[1], 0x00);
  EXPECT_EQ(area[2], 0xC3);
  EXPECT_EQ(nmLookupCache, base() + 4);
  EXPECT_EQ(nmZone.bottom, base() + 4 + 16384);
  EXPECT_EQ(nmZone.top, base() + 17384);          // (end - 1) rounded down to 4
  EXPECT_EQ(nmZone.zoneLimit, nmZone.top - 1);
  EXPECT_EQ(nmZone.zoneSize, (uint32_t)sizeof area - 16388);
  EXPECT_EQ(off(nmZone.top), 996u);
  EXPECT_EQ((uint32_t)(uintptr_t)codePatchHook, base());
}

TEST(CodeCache, AllocationScript) {
  ASSERT_TRUE(nmZoneInit(base(), sizeof area));
  memset(area + 16388, 0xAB, 996);
  struct Step {
    char op;            // a alloc, f free, s shrink, p permanent, l list add
    uint32_t arg;       // size, or block offset for f, s, l
    uint32_t arg2;      // new size for s
    int64_t result;     // a/p: block offset from bottom (-1 for 0); others unused
    uint32_t free, holes, lowest;   // offsets from bottom after the step
  } steps[] = {
    {'a', 100, 0, 0, 100, 0, 0},
    {'a', 50, 0, 100, 152, 0, 0},          // rounded to 52
    {'a', 200, 0, 152, 352, 0, 0},
    {'a', 40, 0, 352, 392, 0, 0},
    {'f', 100, 0, 0, 392, 52, 0},
    {'a', 560, 0, 392, 952, 52, 0},        // 952 + 20 + 24 = 996: no bump is possible from here on
    {'a', 80, 0, -1, 952, 52, 0},          // the 52-byte hole is too small: no room
    {'a', 52, 0, 100, 952, 0, 100},        // exact fit
    {'f', 0, 0, 0, 952, 100, 0},
    {'f', 152, 0, 0, 952, 300, 0},
    {'a', 60, 0, 0, 952, 240, 60},         // split: the hint moves to the rest (40 at 60)
    {'a', 20, 0, 152, 952, 220, 172},      // 40 = 20 + 20 is neither taken nor split
    {'f', 152, 0, 0, 952, 240, 152},
    {'a', 100, 0, 152, 952, 140, 252},     // 20 at 152 merged with 180 at 172, then split
    {'f', 392, 0, 0, 392, 140, 252},       // the last block: free retreats
    {'f', 352, 0, 0, 352, 140, 252},       // ... but not over the hole below it
    {'a', 200, 0, 352, 552, 140, 252},     // bump again
    {'s', 352, 100, 0, 452, 140, 252},     // shrink the last block
    {'s', 0, 48, 0, 452, 140, 252},        // 12 bytes of slack stay inside
    {'s', 152, 60, 0, 452, 180, 252},      // 40 bytes become a hole at 212
  };
  uint32_t lastRequest = 0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    const Step &s = steps[i];
    std::string name = std::string("step ") + std::to_string(i) + " " + s.op + std::to_string(s.arg);
    SCOPED_TRACE(name);
    switch (s.op) {
      case 'a': {
        NMethodHeader *b = nmAlloc(s.arg);
        lastRequest = s.arg;
        if (s.result < 0) {
          EXPECT_EQ(b, nullptr);
        } else {
          ASSERT_NE(b, nullptr);
          EXPECT_EQ(off((uint32_t)(uintptr_t)b), (uint32_t)s.result);
          EXPECT_EQ(b->usedSize, (s.arg + 3) & ~3u);
          EXPECT_EQ(b->flags & 0xFF, 0u);
          EXPECT_EQ(b->flags & NMAgeMask, NMAgeMask);
          b->vmethod = 0x1003;
        }
        break;
      }
      case 'f': nmFree(at(s.arg)); break;
      case 's': nmShrink(at(s.arg), s.arg2); break;
    }
    EXPECT_EQ(nmZone.request, lastRequest);
    EXPECT_EQ(off(nmZone.free), s.free);
    EXPECT_EQ(nmZone.holes, s.holes);
    EXPECT_EQ(off(nmZone.lowestHole), s.lowest);
    checkInvariants(name.c_str());
  }
  EXPECT_EQ(at(0)->usedSize, 60u);
  EXPECT_EQ(at(152)->usedSize, 60u);
  uint32_t position;
  EXPECT_EQ(nmFindContaining(nmZone.bottom + 215, &position), at(212));
  EXPECT_EQ(at(212)->usedSize, 0u);
  EXPECT_EQ(nmFindContaining(nmZone.bottom + 451, nullptr), at(352));
  EXPECT_EQ(nmFindContaining(nmZone.bottom + 452, nullptr), nullptr);

  struct IsCase { uint32_t offset; int expect; } is[] = {
    {0, 1}, {60, 0}, {100, 1}, {152, 1}, {212, 0}, {252, 0}, {352, 1}, {2, 0}, {452, 0}, {4, 0},
  };
  for (auto &c : is) EXPECT_EQ(nmIsNMethod(nmZone.bottom + c.offset), c.expect) << "offset " << c.offset;

  // The new-reference list and the permanent area.
  ASSERT_TRUE(nmListAdd(at(352)));
  ASSERT_TRUE(nmListAdd(at(0)));
  uint32_t top = nmZone.top;
  uint8_t *perm = nmAllocPermanent(99);
  ASSERT_NE(perm, nullptr);
  EXPECT_EQ((uint32_t)(uintptr_t)perm, top - 100);
  EXPECT_EQ(nmZone.top, top - 100);
  EXPECT_EQ(nmZone.highBound, nmZone.top);
  EXPECT_EQ(nmZone.list, top - 108);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>((uintptr_t)(nmZone.top - 4)), nmZone.bottom + 352);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>((uintptr_t)(nmZone.top - 8)), nmZone.bottom + 0);
  checkInvariants("after a permanent block");
  EXPECT_EQ(nmAllocPermanent(500), nullptr);     // would reach within 24 bytes of the blocks
  EXPECT_EQ(nmZone.request, 500u);
  EXPECT_EQ(nmZone.top, top - 100);
  EXPECT_EQ(nmIsNMethod(nmZone.top), 0);
  EXPECT_EQ(nmFindContaining(nmZone.bottom + 2, &position), at(0));
  // Filtering keeps order and packs against the top.
  nmListFilter([](uint32_t e) -> uint32_t { return e == nmZone.bottom ? 0 : e; });
  EXPECT_EQ(nmZone.list, nmZone.top - 4);
  EXPECT_EQ(*reinterpret_cast<uint32_t *>((uintptr_t)nmZone.list), nmZone.bottom + 352);
  EXPECT_EQ(nmFindContaining(nmZone.bottom + 360, &position), at(352));
}

TEST(CodeCache, ListStopsAtTheGap) {
  ASSERT_TRUE(nmZoneInit(base(), sizeof area));
  NMethodHeader *b = nmAlloc(952);     // free + 24 = list - 20
  ASSERT_NE(b, nullptr);
  int added = 0;
  while (nmListAdd(b)) added++;
  EXPECT_EQ(added, 6);                 // a word is added while list >= free + 24
  EXPECT_EQ(nmZone.list, nmZone.free + 20);
}

TEST(CodeCache, ExtendedCounts) {
  ASSERT_TRUE(nmZoneInit(base(), sizeof area));
  struct Case { uint32_t args, temps, frame; uint32_t field; } cases[] = {
    {3, 3, 14, 14}, {4, 0, 12, 15}, {0, 4, 12, 15}, {1, 1, 15, 15}, {2, 0, 0, 0}, {15, 20, 40, 15},
  };
  for (auto &c : cases) {
    NMethodHeader *b = nmAlloc(64);
    b->flags = (b->flags & NMAgeMask) | NMFlagBlock | nmCountFlags(c.args, c.temps, c.frame);
    if (nmNeedsExtended(c.args, c.temps, c.frame)) nmSetExtendedCounts(b, c.args, c.temps, c.frame);
    EXPECT_EQ((b->flags & NMFrameMask) >> NMFrameShift, c.field);
    EXPECT_EQ(nmExtNumArgs(b), c.args);
    EXPECT_EQ(nmExtNumTemps(b), c.temps);
    EXPECT_EQ(nmExtFrameSize(b), c.frame);
    if (c.field == 15) {
      EXPECT_EQ(reinterpret_cast<uint8_t *>(b)[63], c.args);
    }
  }
}

TEST(CodeCache, ZoneTooSmallFails) {
  EXPECT_EQ(nmZoneInit(base(), 2), 0);
  EXPECT_EQ(nmZoneInit(base(), 1000), 0);
  EXPECT_EQ(nmZoneInit(base(), 16388 + 20), 0);
  EXPECT_EQ(nmZoneInit(base(), 16388 + 24), 1);
}

TEST(PrimitiveTable, SubTablesFromThePermanentArea) {
  ASSERT_TRUE(nmZoneInit(base(), sizeof area));
  tPrimTableInit();
  uint32_t top = nmZone.top;
  PrimitiveTableEntry *def = tPrimEntry(65536);
  EXPECT_EQ(def->handler, 0u);
  EXPECT_EQ(def->kind, PrimKindExternal);
  EXPECT_EQ(tPrimEntry(300), def);
  // A sub-table is 256 entries of 8 bytes; the area here holds none: a
  // bigger zone is needed.
  static uint8_t big[16388 + 8192] __attribute__((aligned(16)));
  ASSERT_TRUE(nmZoneInit((uint32_t)(uintptr_t)big, sizeof big));
  tPrimTableInit();
  top = nmZone.top;
  int h;
  PrimitiveTableEntry *e = tPrimDefineEntry(300, &h, 2, PrimKindCall, 0);
  EXPECT_EQ(nmZone.top, top - 2048);
  EXPECT_EQ((uint32_t)(uintptr_t)e, nmZone.top + 44 * 8);
  EXPECT_EQ(tPrimEntry(300), e);
  EXPECT_EQ(e->handler, (uint32_t)(uintptr_t)&h);
  EXPECT_EQ(e->nArgs, 2);
  for (uint32_t n : {256u, 299u, 301u, 511u}) {
    PrimitiveTableEntry *o = tPrimEntry(n);
    EXPECT_NE(o, tPrimEntry(65536)) << n;
    EXPECT_EQ(o->handler, 0u) << n;
    EXPECT_EQ(o->kind, PrimKindExternal) << n;
  }
  EXPECT_EQ(tPrimEntry(512), tPrimEntry(65536));
  tPrimDefineUser(10000, &h, 3);
  EXPECT_EQ(tPrimEntry(10000)->kind, PrimKindUser);
  EXPECT_EQ(nmZone.top, top - 4096);
  tPrimDefineExternal(301, &h);
  EXPECT_EQ(tPrimEntry(301)->kind, PrimKindExternal);
  EXPECT_EQ(tPrimEntry(301)->nArgs, 0);
  EXPECT_EQ(nmZone.top, top - 4096);
  EXPECT_EQ(tPrimDefineEntry(65536, &h, 0, 0, 0), nullptr);
}
