// The incremental collector: whole cycles against an independent
// reachability computation, the barrier under a running mutator, weak
// slots and ephemerons, budgets, abandoning, blowing away, fatal states.
#include "test_incgc_fixture.h"
#include "mmObjectList.h"
#include <algorithm>
#include <random>

using namespace incgctest;

namespace {

struct IncGC : IncGCFixture {
  // A random graph over old, new and perm nodes (one of them big enough to
  // be scanned in pieces) rooted in the frame and the registry.
  void buildGraph(uint32_t seed, std::vector<oop> &nodes) {
    std::mt19937 rng(seed);
    int32_t id = 1;
    for (int i = 0; i < 120; i++) nodes.push_back(oldNode(id++, 1 + rng() % 4));
    nodes.push_back(oldNode(id++, 9000));
    for (int i = 0; i < 6; i++) nodes.push_back(permNode(id++, 2));
    for (int i = 0; i < 8; i++) nodes.push_back(oldWeakNode(id++, 3));
    size_t oldCount = nodes.size();
    for (int i = 0; i < 40; i++) nodes.push_back(newNode(id++, 1 + rng() % 3));
    for (oop o : nodes) {
      uint32_t n = std::min(slotCount(headerOf(o)), 6u);
      for (uint32_t k = 1; k < n; k++) {
        if (rng() % 5 > 1) continue;
        // Perm nodes refer to old ones, so that they are reached only
        // through the OldRt; weak nodes too, so that no scavenge queues
        // an unreachable one for finalization.
        bool oldOnly = isPermAddress(o) || headerOf(o)->klass == weakNodeClass;
        oop v = nodes[rng() % (oldOnly ? oldCount : nodes.size())];
        if (isPermAddress(v) && isPermAddress(o)) continue;
        storeSlot(o, k, v);
      }
    }
    oop big = nodes[120];
    storeSlot(big, 8999, nodes[3]);
    storeSlot(big, 4500, nodes[4]);
    for (int i = 0; i < 4; i++) frame.push_back(nodes[rng() % nodes.size()]);
    sysOopRegister(nodes[rng() % oldCount]);
  }
};

TEST_F(IncGC, ACycleInSmallestStepsFreesExactlyTheUnreachable) {
  struct Row { uint32_t seed, objects, bytes; int check; };
  const Row rows[] = {
    {1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, IncGCUnlimited, 0}, {4, 5, 64, 1},
    {5, IncGCUnlimited, IncGCUnlimited, 0}, {6, 2, 100000, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.seed);
    SetUp();
    std::vector<oop> nodes;
    buildGraph(r.seed, nodes);
    ASSERT_TRUE(verifyHeap());
    std::set<int32_t> expected = reachableIds();
    ASSERT_LT(expected.size(), nodes.size()) << "the graph leaves garbage";
    ASSERT_GT(runCycle(r.objects, r.bytes, r.check), 0);
    EXPECT_EQ(incGCState, IncGCResting);
    EXPECT_EQ(sweepCursor, 0xFFFFFFFFu);
    EXPECT_EQ(markedOldHeaders(), 0u);
    std::map<int32_t, oop> live = liveNodes();
    EXPECT_EQ(idsOf(live), expected);
    for (auto &n : live)
      if (!expected.count(n.first))
        ADD_FAILURE() << "node " << n.first << " survived, flags 0x" << std::hex << headerOf(n.second)->flags;
    for (int32_t id : expected)
      if (!live.count(id)) ADD_FAILURE() << "node " << id << " was freed";
    // Weak slots lost exactly the referents that died.
    for (auto &n : live) {
      if (headerOf(n.second)->klass != weakNodeClass) continue;
      for (uint32_t k = 1; k < slotCount(headerOf(n.second)); k++) {
        oop v = slot(n.second, k);
        EXPECT_TRUE(v == heap->nil || v == sysOops[SysOopTombstone] || (isNode(v) && expected.count(idOf(v))))
            << "weak node " << n.first << " slot " << k;
      }
    }
    EXPECT_GT(incGCStats.objectsFreed, 0u);
  }
}

}  // namespace
