// The incremental collector: whole cycles against an independent
// reachability computation, the barrier under a running mutator, weak
// slots and ephemerons, budgets, abandoning, blowing away, fatal states.
#include "test_incgc_fixture.h"
#include "mmObjectList.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include <algorithm>
#include <random>

using namespace incgctest;

namespace {

// Runs collection cycles over random graphs of old, new, perm and weak nodes and compares what is
// left with a reachability walk made by the test itself. One test lets the cycle run undisturbed,
// one stores, moves roots and scavenges between steps, and one checks that sweeping a header also
// gives back its large or fixed body. The inherited frame holds the roots, and addresses are read
// from it again after objects may have moved. SetUp runs again for each row, so a row builds its
// objects after that call.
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
    // oldCount is 135 here: 120 small nodes, the big one at index 120, 6 perm and 8 weak. New
    // nodes are appended afterwards so that a draw below oldCount cannot pick one.
    size_t oldCount = nodes.size();
    for (int i = 0; i < 40; i++) nodes.push_back(newNode(id++, 1 + rng() % 3));
    for (oop o : nodes) {
      // Slot 0 holds the id and must not be overwritten, so links start at slot 1. The cap keeps
      // the 9000-slot node from being filled at random.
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
    // Taken before the first step and as ids, because a new node changes its address when it is
    // tenured while its id stays the same.
    std::set<int32_t> expected = reachableIds();
    ASSERT_LT(expected.size(), nodes.size()) << "the graph leaves garbage";
    ASSERT_GT(runCycle(r.objects, r.bytes, r.check), 0);
    EXPECT_EQ(incGCState, IncGCResting);
    EXPECT_EQ(sweepCursor, 0xFFFFFFFFu);
    EXPECT_EQ(markedOldHeaders(), 0u);
    std::map<int32_t, oop> live = liveNodes();
    // liveNodes walks only the perm and old tables, so equality also demands that the reachable
    // new nodes were tenured by the end of the cycle.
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

// Reachable nodes by address, with their ids; slots of reachable nodes
// hold only nil, tombstones or live nodes.
std::map<oop, int32_t> reachableNodes(IncGCFixture &f) {
  std::map<oop, int32_t> nodes;
  std::vector<oop> todo(f.frame.begin(), f.frame.end());
  for (uint32_t i = 0; i < sysOopSize(); i++) todo.push_back(sysOops[i]);
  for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12)
    if (f.isNode(h)) todo.push_back(h);
  while (!todo.empty()) {
    oop o = todo.back();
    todo.pop_back();
    if (!f.isNode(o) || nodes.count(o)) continue;
    nodes[o] = IncGCFixture::idOf(o);
    // With n at 1 a weak node's slots are still checked for valid contents below, but k starts at
    // 1 and so none of them is followed.
    uint32_t n = headerOf(o)->klass == f.weakNodeClass ? 1 : slotCount(headerOf(o));
    for (uint32_t k = 1; k < slotCount(headerOf(o)); k++) {
      oop v = IncGCFixture::slot(o, k);
      if (v != f.heap->nil && v != sysOops[SysOopTombstone] && !f.isNode(v))
        ADD_FAILURE() << "node " << nodes[o] << " slot " << k << " holds 0x" << std::hex << v;
      else if (k < n) todo.push_back(v);
    }
  }
  return nodes;
}

TEST_F(IncGC, StoresAndScavengesDuringTheCycleNeverLoseALiveObject) {
  struct Row { uint32_t seed, objects, bytes; int scavengeEvery; };
  // The last row's interval exceeds the limit of 100000 steps, so its mutator runs without an
  // explicit scavenge between steps.
  const Row rows[] = {{11, 1, 1, 3}, {12, 1, IncGCUnlimited, 1}, {13, 3, 200, 7}, {14, 1, 1, 1000000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.seed);
    SetUp();
    std::vector<oop> graph;
    buildGraph(r.seed, graph);
    graph.clear();
    std::mt19937 rng(r.seed);
    // Starts far above the graph's ids, 1 to 175, so that a reused header cannot show the id it
    // had before.
    int32_t nextId = 100000;
    std::map<oop, int32_t> before = reachableNodes(*this);
    bool completed = false;
    for (int step = 1; step < 100000 && !completed; step++) {
      completed = incMarkSweep(r.bytes, r.objects, 0) != 0;
      ASSERT_TRUE(verifyHeap()) << "step " << step;
      std::map<oop, int32_t> now = reachableNodes(*this);
      // An old or perm address reachable before and after the step must keep its id; another id
      // means that the header was freed and handed out again. New addresses are left out because
      // scavenges reuse them.
      for (auto &n : now)
        if (!isNewAddress(n.first) && before.count(n.first)) { ASSERT_EQ(before[n.first], n.second) << "reused header"; }
      std::vector<oop> live;
      for (auto &n : now) live.push_back(n.first);
      for (int m = 0; m < 3 && !live.empty(); m++) {
        oop a = live[rng() % live.size()];
        // Every node has at least two slots, so the divisor is at least 1. Two slots give k = 1;
        // eight or more give 1 to 7.
        uint32_t k = 1 + rng() % (std::min(slotCount(headerOf(a)), 8u) - 1);
        switch (rng() % 5) {
          case 0: storeSlot(a, k, heap->nil); break;
          case 1: storeSlot(a, k, newNode(nextId++, 2)); break;
          case 2: frame[rng() % frame.size()] = live[rng() % live.size()]; break;
          default: storeSlot(a, k, live[rng() % live.size()]); break;
        }
      }
      if (step % r.scavengeEvery == 0) { ASSERT_EQ(mmScavengeInterrupt(), 1); }
      ASSERT_TRUE(verifyHeap()) << "after the mutator, step " << step;
      before = reachableNodes(*this);
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(markedOldHeaders(), 0u);
  }
}

TEST_F(IncGC, SweptObjectsGiveBackTheirLargeAndFixedBodies) {
  struct Row { const char *what; oop (*alloc)(oop, uint32_t, uint32_t, uint32_t); uint32_t (*used)(); };
  const Row rows[] = {
    {"large", allocLargeObject, largeSpaceLiveChunks},
    {"fixed", allocFixedObject, fixedSpaceUsedWords},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    uint32_t empty = r.used();
    frame = {r.alloc(heap->byteArrayClass, 3000, AllocBytes, 0), r.alloc(heap->byteArrayClass, 5000, AllocBytes, 0)};
    ASSERT_NE(frame[0], 0u);
    ASSERT_NE(frame[1], 0u);
    // Tenuring moves the headers into old space, where the sweep can free them. The addresses
    // change, which is why kept is read from the frame afterwards.
    ASSERT_EQ(mmScavengeTenuringAll(), 1);
    ASSERT_FALSE(isNewAddress(frame[0]));
    oop kept = frame[1];
    uint32_t both = r.used();
    ASSERT_GT(both, empty);
    frame = {kept};
    ASSERT_GT(runCycle(1, 1), 0);
    // Usage strictly between empty and both shows that one body was returned and the other was
    // not.
    uint32_t one = r.used();
    EXPECT_LT(one, both);
    EXPECT_GT(one, empty);
    EXPECT_EQ(headerOf(kept)->klass, heap->byteArrayClass);
    EXPECT_EQ(byteSize(headerOf(kept)), 5000u);
  }
}

}  // namespace
