// The chunk-table module on its own: takes, splits, releases, merges and
// packing checked against a model of the chunk list after every step.
#include <gtest/gtest.h>
#include "mmChunk.h"
#include <random>
#include <set>
#include <vector>

namespace {

// One entry of the expected chunk list: a size in words and an owner, where owner 0 means free.
// ChunkArea applies each take, release and settle to this list and to the real table, and check
// then compares the two entry by entry. The last entry stays free throughout, because take splits
// it rather than handing it out whole and settle credits the words of dropped descriptors to it.
struct ModelChunk {
  uint32_t size;
  uint32_t owner;
};

// Owners the next settle treats as dead. A test fills it with nonzero owners; settle consults it
// for the model, the table asks through resolveDead, and settle empties it at the end.
std::set<uint32_t> deadOwners;

ChunkOwnerFate resolveDead(uint32_t owner, uint32_t *) {
  return deadOwners.count(owner) ? ChunkOwnerDead : ChunkOwnerKeep;
}

struct ChunkArea {
  static const uint32_t Words = 4096;
  std::vector<uint32_t> memory = std::vector<uint32_t>(Words);
  std::vector<ObjectHeader> headers = std::vector<ObjectHeader>(2048);
  uint32_t nextHeader = 0;
  ChunkTable t{};
  std::vector<ModelChunk> model;
  uint32_t descriptors = 1;

  ChunkArea() {
    // Addresses are held in 32 bits and cast back to pointers later, so the vectors must lie in
    // the low 4 GB.
    uint32_t start = (uint32_t)(uintptr_t)memory.data();
    chunkTableInit(&t, start, start + 4 * Words);
    model.push_back({Words - ChunkDescriptorWords, 0});
  }

  // Builds the header that owns a taken chunk, so that chunk and header refer to each other. The
  // first word of the chunk holds the byte size of the body behind it: 10 words give 4 * 9 = 36,
  // and dataPtr skips that word. A run has at most 400 takes, so the wrap at 2048 headers never
  // reuses one.
  uint32_t newOwner(uint32_t chunk, uint32_t words) {
    ObjectHeader *h = &headers[nextHeader++ % headers.size()];
    h->dataPtr = chunk + 4;
    h->klass = 0x1000;
    h->flags = SizeLarge << FlagSizeShift;
    *reinterpret_cast<uint32_t *>((uintptr_t)chunk) = 4 * (words - 1);
    return (uint32_t)(uintptr_t)h;
  }

  // Takes n words of the first fitting free chunk when the table rules of
  // large space allow it; answers whether it did.
  bool take(uint32_t n) {
    size_t i = 0;
    while (i < model.size() && !(model[i].owner == 0 && model[i].size >= n)) i++;
    if (i == model.size()) return false;
    bool isLast = i + 1 == model.size();
    bool exact = model[i].size == n && !isLast;
    // A split costs 5 words of the last chunk for the new descriptor. If the last chunk is also
    // the one being split it must hold n as well: n = 10 needs 15 words and then leaves an empty
    // last chunk.
    if (!exact && model.back().size < (isLast ? n + 5 : 5)) return false;
    ChunkDescriptor *c = chunkFindFree(&t, n);
    EXPECT_NE(c, nullptr);
    // the owner is made after the take: it needs the chunk address
    uint32_t chunk = chunkTake(&t, c, n, ChunkProvisionalOwner);
    c->owner = newOwner(chunk, n);
    if (exact) {
      model[i].owner = c->owner;
    } else {
      model.back().size -= 5;
      descriptors++;
      // Computed after the 5 words are gone, since model[i] may be the last chunk: 100 words and n
      // = 10 leave 85.
      uint32_t rest = model[i].size - n;
      model[i] = {n, c->owner};
      model.insert(model.begin() + (long)i + 1, {rest, 0});
    }
    return true;
  }

  // Frees one chunk without merging it with free neighbours; they stay separate entries until
  // settle.
  void release(size_t i) {
    ChunkDescriptor *c = t.first;
    for (size_t k = 0; k < i; k++) c = c->next;
    chunkRelease(&t, c);
    model[i].owner = 0;
  }

  void settle() {
    std::vector<ModelChunk> merged;
    for (ModelChunk m : model) {
      if (deadOwners.count(m.owner)) m.owner = 0;
      if (m.owner == 0 && !merged.empty() && merged.back().owner == 0) {
        merged.back().size += m.size;
        descriptors--;
      } else {
        merged.push_back(m);
      }
    }
    uint32_t dropped = (uint32_t)(model.size() - merged.size());
    // Each merge gives up one descriptor, and its 5 words return to the last chunk.
    merged.back().size += 5 * dropped;
    model = merged;
    chunkTableSettleOwners(&t, resolveDead, true);
    deadOwners.clear();
  }

  // A failed ASSERT leaves only this function, so a caller that loops has to test HasFailure
  // itself. The size comparison must come before the loop that indexes both lists.
  void check(const char *step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(chunkTableVerify(&t, "chunk test", SizeLarge));
    std::vector<ModelChunk> actual;
    for (ChunkDescriptor *c = t.first; c; c = c->next) actual.push_back({(uint32_t)c->size, c->owner});
    ASSERT_EQ(actual.size(), model.size());
    uint32_t freeWords = 0;
    for (size_t i = 0; i < model.size(); i++) {
      EXPECT_EQ(actual[i].size, model[i].size) << "chunk " << i;
      EXPECT_EQ(actual[i].owner, model[i].owner) << "chunk " << i;
      if (!model[i].owner) freeWords += model[i].size;
    }
    EXPECT_EQ(t.freeWords, freeWords);
    EXPECT_EQ(chunkTableDescriptors(&t), descriptors);
  }
};

TEST(ChunkTable, ModelledRandomRun) {
  for (uint32_t seed = 1; seed <= 20; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ChunkArea a;
    a.check("init");
    for (int step = 0; step < 400; step++) {
      uint32_t op = rng() % 10;
      if (op < 5) {
        // The result is ignored: a refused take leaves model and table alone, and the check must
        // still pass. One op in five of these asks for 1 to 8 words, the others for up to 120.
        a.take(1 + rng() % (op == 0 ? 8 : 120));
        a.check("take");
      } else if (op < 8) {
        std::vector<size_t> owned;
        for (size_t i = 0; i < a.model.size(); i++)
          if (a.model[i].owner) owned.push_back(i);
        if (owned.empty()) continue;
        a.release(owned[rng() % owned.size()]);
        a.check("release");
      } else {
        for (const ModelChunk &m : a.model)
          if (m.owner && rng() % 3 == 0) deadOwners.insert(m.owner);
        a.settle();
        a.check("settle");
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ChunkTable, PackMovesLowDescriptorsIntoHoles) {
  ChunkArea a;
  for (uint32_t n : {10u, 20u, 30u, 40u, 50u}) ASSERT_TRUE(a.take(n));
  a.check("five takes");
  // Kill the second and third: they merge into one chunk and two
  // descriptors are dropped, their words go back to the last chunk.
  ChunkDescriptor *c = a.t.first->next;
  deadOwners = {c->owner, c->next->owner};
  uint32_t lastBefore = (uint32_t)a.t.last->size;
  a.settle();
  a.check("settled");
  // Chunks of 20 and 30 words become one of 50, so the list is one entry shorter and the last
  // chunk gains 5 words.
  EXPECT_EQ((uint32_t)a.t.last->size, lastBefore + 5);
  EXPECT_EQ(a.t.first->next->size, 50);
  EXPECT_EQ(a.t.first->next->owner, 0u);
}

TEST(ChunkTable, ReleaseRecomputesFirstFree) {
  ChunkArea a;
  for (uint32_t n : {8u, 8u, 8u}) ASSERT_TRUE(a.take(n));
  EXPECT_EQ(a.t.firstFree, a.t.last);
  a.release(1);
  a.check("middle released");
  EXPECT_EQ(a.t.firstFree, a.t.first->next);
  // Two free chunks of 8 words now lie side by side, and the search has to start at the lower one.
  a.release(0);
  EXPECT_EQ(a.t.firstFree, a.t.first);
  // An exact fit in a free chunk that is not the last needs no descriptor.
  uint32_t before = chunkTableDescriptors(&a.t);
  ASSERT_TRUE(a.take(8));
  EXPECT_EQ(chunkTableDescriptors(&a.t), before);
  EXPECT_EQ(a.t.firstFree, a.t.first->next);
  a.check("exact refill");
}

TEST(ChunkTable, VerifierNamesBrokenInvariants) {
  struct Case {
    const char *what;
    void (*breakIt)(ChunkTable *t);
  };
  const Case cases[] = {
      {"freeWords off by one", [](ChunkTable *t) { t->freeWords++; }},
      {"firstFree stale", [](ChunkTable *t) { t->firstFree = t->last; }},
      {"gap between chunks", [](ChunkTable *t) { t->first->size--; }},
      {"broken back link", [](ChunkTable *t) { t->first->next->prev = nullptr; }},
      {"owner points elsewhere", [](ChunkTable *t) { headerOf(t->first->owner)->dataPtr += 4; }},
      {"owner has wrong size code", [](ChunkTable *t) { setSizeCode(headerOf(t->first->owner), SizeFixed); }},
      {"size word too big for chunk", [](ChunkTable *t) { *reinterpret_cast<uint32_t *>((uintptr_t)t->first->body) += 8; }},
      {"last chunk owned", [](ChunkTable *t) { t->last->owner = t->first->owner; }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ChunkArea a;
    ASSERT_TRUE(a.take(6));
    ASSERT_TRUE(a.take(6));
    // Leaves an owned chunk, a free one and the free last chunk, so that firstFree differs from
    // last and the owner cases have a header to damage.
    a.release(1);
    // Passing here ties the later failure to the one change made by breakIt.
    ASSERT_TRUE(chunkTableVerify(&a.t, "before", SizeLarge));
    k.breakIt(&a.t);
    EXPECT_FALSE(chunkTableVerify(&a.t, "after", SizeLarge));
  }
}

}  // namespace
