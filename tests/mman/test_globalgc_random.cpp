// A randomised run: allocate in every space, store, drop references and
// collect (138, 406, compaction only), checked after every collection
// against a reachability model kept by the test alone.
#include "test_globalgc_fixture.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include <map>
#include <random>
#include <set>
#include <cstring>

using namespace globalgctest;

namespace {

// KindCount is the exclusive bound for the random choice in allocate. A kind added before it also
// needs a case in that switch, or o stays 0 and nothing is made.
enum Kind { OldPointers, NewPointers, OldBytes, LargeBytes, FixedBytes, Weak, KindCount };
// Negative, so that ref >= 0 alone tells a node reference, node ids starting at 1.
const int32_t NilRef = -1, TombRef = -2, IntRef = -3;
const uint32_t RootSlots = 32;

// refs[i] mirrors slot i + 1, as slot 0 holds the node's id. The oop in at can go stale when a
// collection moves objects, until checkHeap reads it again.
struct Node {
  Kind kind;
  std::vector<int32_t> refs;   // slots 1.. of pointer nodes
  oop at;
};

struct RandomGlobalGC : GlobalGCFixture {
  std::mt19937 rng;
  std::map<int32_t, Node> nodes;
  int32_t rootsSlot = -1;
  oop permRoots = 0;
  std::vector<int32_t> rootIds, permRootIds;
  oop weakClass = 0;
  int32_t nextId = 1;

  // Needs n of at least 1; with 0 the upper bound would wrap round.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  static bool isPointerKind(Kind k) { return k == OldPointers || k == NewPointers || k == Weak; }

  void start(uint32_t seed) {
    rebuild(TestHeapSizes());
    rng.seed(seed);
    nodes.clear();
    nextId = 1;
    weakClass = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | FormatWeak | 1);
    // Registered so that the class outlives the times when no weak node exists.
    root(weakClass);
    rootsSlot = root(heap->oldObject(heap->arrayClass, RootSlots));
    permRoots = heap->permObject(heap->arrayClass, 4);
    rootIds.assign(RootSlots, NilRef);
    permRootIds.assign(4, NilRef);
  }

  // TombRef has no case here: anyRef never answers it, and nodes.at would throw.
  oop oopFor(int32_t ref) const {
    if (ref == NilRef) return heap->nil;
    if (ref == IntRef) return smallIntegerOop(12345);
    return nodes.at(ref).at;
  }

  // Picks among all modelled nodes, reachable or not, so a dropped node can be linked in again
  // until a collection erases it.
  int32_t anyRef() {
    uint32_t r = pick(10);
    if (nodes.empty() || r == 0) return NilRef;
    if (r == 1) return IntRef;
    auto it = nodes.begin();
    std::advance(it, pick((uint32_t)nodes.size()));
    return it->first;
  }

  static void setByteId(oop o, int32_t id) { memcpy(bytesOf(headerOf(o)), &id, 4); }
  static int32_t byteId(oop o) {
    int32_t id;
    memcpy(&id, bytesOf(headerOf(o)), 4);
    return id;
  }
  static int32_t realId(const Node &n, oop o) { return isPointerKind(n.kind) ? idOf(o) : byteId(o); }

  void allocate() {
    Kind k = (Kind)pick(KindCount);
    int32_t id = nextId;
    oop o = 0;
    // With n = 4 a pointer node has its id in slot 0 and three references, 16 bytes in all. In a
    // weak node slot 0 is the one named slot, so every modelled reference is weak.
    uint32_t n = 2 + pick(5);
    if (k == OldPointers && pick(20) == 0) n = 5000;   // scanned in pieces
    switch (k) {
    case OldPointers: o = heap->oldObject(heap->arrayClass, n); break;
    case NewPointers: o = allocNewObject(heap->arrayClass, 0, 4 * n, AllocPointers, heap->nil); break;
    case Weak: o = allocOldObject(weakClass, 4 * n, AllocWeak, heap->nil, true); break;
    case OldBytes: o = heap->oldBytes(heap->byteArrayClass, 4 + pick(3000)); break;
    case LargeBytes: o = allocLargeObject(heap->byteArrayClass, 3000 + pick(3000), AllocBytes, 0); break;
    case FixedBytes: o = allocFixedObject(heap->byteArrayClass, 8 + pick(200), AllocBytes, 0); break;
    default: break;
    }
    // A failed allocation uses up no id and leaves the model unchanged.
    if (!o) return;
    nextId++;
    Node node{k, {}, o};
    if (isPointerKind(k)) {
      slotsOf(headerOf(o))[0] = smallIntegerOop(id);
      node.refs.assign(n - 1, NilRef);
    } else {
      setByteId(o, id);
    }
    // Must precede the stores below, because oopFor looks the id up in nodes.
    nodes[id] = node;
    // Reachable from a root slot or from another node, for a while.
    if (pick(2)) storeRoot(pick(RootSlots), id);
    else storeInto(id);
  }

  void storeRoot(uint32_t i, int32_t ref) {
    // The root array may itself move, so its oop is read from the registry for each store.
    put(at(rootsSlot), i, oopFor(ref));
    rootIds[i] = ref;
  }

  void store() {
    int32_t target = anyRef();
    uint32_t where = pick(12);
    if (where < 2) {
      storeRoot(pick(RootSlots), target);
      return;
    }
    // Once 406 has cleared permRoots, this share of the stores goes to storeInto instead.
    if (where == 2 && permRoots) {
      uint32_t i = pick(4);
      put(permRoots, i, oopFor(target));
      permRootIds[i] = target;
      return;
    }
    storeInto(target);
  }

  // Stores target into a random slot of a random pointer node.
  void storeInto(int32_t target) {
    // Unreachable nodes count as holders too, while the target itself is left out, so no node
    // refers directly to itself.
    std::vector<int32_t> holders;
    for (auto &[id, n] : nodes)
      if (isPointerKind(n.kind) && id != target) holders.push_back(id);
    if (holders.empty()) return;
    Node &h = nodes[holders[pick((uint32_t)holders.size())]];
    uint32_t i = pick((uint32_t)h.refs.size());
    put(h.at, i + 1, oopFor(target));
    h.refs[i] = target;
  }

  // Marks what the model reaches; weak nodes' indexed slots do not count.
  std::set<int32_t> reachable(bool permIsRoot) {
    std::set<int32_t> seen;
    std::vector<int32_t> work;
    auto visit = [&](int32_t ref) {
      // Only the first visit queues a node, which ends the walk on cycles.
      if (ref >= 0 && seen.insert(ref).second) work.push_back(ref);
    };
    for (int32_t r : rootIds) visit(r);
    if (permIsRoot)
      for (int32_t r : permRootIds) visit(r);
    while (!work.empty()) {
      Node &n = nodes[work.back()];
      work.pop_back();
      if (n.kind == Weak) continue;
      for (int32_t r : n.refs) visit(r);
    }
    return seen;
  }

  // Applies a collection to the model, then checks the heap against it.
  void collectAndCheck(int kind) {
    bool withPerm = kind == 1;
    if (kind == 2) {
      // Unreachable nodes stay in the model here and checkHeap does not refresh them, so later
      // stores through them rely on compaction keeping oops.
      compactOldSpaceOnly();
      EXPECT_TRUE(verifyHeap());
    } else {
      ASSERT_FALSE(withPerm ? gc406().failed : gc138().failed);
      // 138 treats perm slots as roots, 406 does not. This must run before permRootIds is reset
      // below.
      std::set<int32_t> live = reachable(!withPerm && permRoots);
      for (auto it = nodes.begin(); it != nodes.end();) {
        if (live.count(it->first)) {
          // If a live weak node has refs {3, 9} and only 3 is live, they become {3, TombRef}.
          if (it->second.kind == Weak)
            for (int32_t &r : it->second.refs)
              if (r >= 0 && !live.count(r)) r = TombRef;
          ++it;
        } else {
          it = nodes.erase(it);
        }
      }
      if (withPerm) {
        permRoots = 0;   // nothing refers to it: freed with perm space
        permRootIds.assign(4, NilRef);
      }
      EXPECT_EQ(oldFreeWords, 0u);
    }
    checkHeap();
  }

  // Follows the model from the roots through the heap, re-reading each
  // node's oop and checking every edge.
  void checkHeap() {
    // The oop first seen for each id in this walk; any later edge to that id must hold the same
    // oop.
    std::map<int32_t, oop> found;
    std::vector<std::pair<int32_t, oop>> work;
    auto expect = [&](int32_t ref, oop actual, const char *where) {
      if (ref == NilRef) {
        EXPECT_EQ(actual, heap->nil) << where;
      } else if (ref == IntRef) {
        EXPECT_EQ(actual, smallIntegerOop(12345)) << where;
      } else if (ref == TombRef) {
        EXPECT_EQ(actual, sysOops[SysOopTombstone]) << where;
      } else {
        auto f = found.find(ref);
        if (f != found.end()) {
          EXPECT_EQ(actual, f->second) << where << " id " << ref;
          return;
        }
        // Stops before realId reads memory through an immediate. It leaves only the lambda, so the
        // walk goes on with other edges.
        ASSERT_TRUE(isPointerOop(actual)) << where << " id " << ref;
        EXPECT_EQ(realId(nodes.at(ref), actual), ref) << where;
        found[ref] = actual;
        work.push_back({ref, actual});
      }
    };
    for (uint32_t i = 0; i < RootSlots; i++) expect(rootIds[i], slot(at(rootsSlot), i), "root");
    if (permRoots)
      for (uint32_t i = 0; i < 4; i++) expect(permRootIds[i], slot(permRoots, i), "perm root");
    while (!work.empty()) {
      auto [id, o] = work.back();
      work.pop_back();
      Node &n = nodes.at(id);
      // Later stores go through this oop.
      n.at = o;
      for (uint32_t i = 0; i < n.refs.size(); i++) {
        // Weak slots of a node are checked only for tombstones and survivors still in the model.
        if (n.kind == Weak && n.refs[i] >= 0 && !nodes.count(n.refs[i])) continue;
        expect(n.refs[i], slot(o, i + 1), "slot");
      }
    }
    // Catches nodes the walk missed, for example after a failed assertion above.
    for (int32_t id : reachable(permRoots != 0))
      if (!found.count(id)) ADD_FAILURE() << "model node " << id << " not reached";
  }
};

TEST_F(RandomGlobalGC, AgreesWithAReachabilityModel) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    start(seed);
    // Seeds 3, 6, 9 and 12 run with mark stack limits of 7, 10, 13 and 16 words to force overflow.
    // It is set for every seed because rebuild does not reset it.
    globalMarkStackMaxWords = seed % 3 == 0 ? 4 + seed : 0;
    for (int step = 0; step < 800 && !HasFailure(); step++) {
      uint32_t op = pick(100);
      // Out of 100: 35 allocations, 58 stores, 4 runs of 138, 1 of 406 and 2 compactions.
      if (op < 35) allocate();
      else if (op < 93) store();
      else if (op < 97) collectAndCheck(0);
      else if (op < 98) collectAndCheck(1);
      else collectAndCheck(2);
    }
    // Checks the operations made since the last collection.
    if (!HasFailure()) collectAndCheck(0);
  }
}

}  // namespace
