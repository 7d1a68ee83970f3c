// A randomised run: allocate, store, drop roots and scavenge, checked after
// every scavenge against a reachability model kept by the test alone.
#include "test_scavenge_fixture.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "mmPerm.h"
#include <map>
#include <random>
#include <set>
#include <cstring>

using namespace scavengetest;

namespace {

// Mirrors the heap in a map of nodes, each with an id that is also written into the heap object,
// so an object can be recognised after it moves. Random operations change the heap and the model
// in step; scavengeAndCheck then predicts the survivors with reachable, runs one kind of scavenge,
// and walks the real heap from the roots to compare. The model's addresses hold until the next
// scavenge and are renewed at the end of that walk, so the prediction must come first.
enum Kind { Pointers, Bytes, LargeBytes, WeakArray };
const int32_t NilRef = -1, TombRef = -2, IntRef = -3;

// refs[i] describes slot i + 1, because slot 0 holds the id: an Array of 4 slots has 3 refs. Byte
// nodes have none.
struct Node {
  Kind kind;
  std::vector<int32_t> refs;   // slots 1.. of pointer nodes: ids, NilRef, TombRef or IntRef
  oop at;                      // current address
};

struct RandomScavenge : ScavengeFixture {
  std::mt19937 rng;
  std::map<int32_t, Node> nodes;
  std::vector<int32_t> stackIds;              // parallel to frame: ids or IntRef
  oop oldRoots = 0, permRoots = 0;
  std::vector<int32_t> oldRootIds, permRootIds;
  int32_t nextId = 1;

  // n must be at least 1, since n - 1 would wrap at 0. A seed is sure to repeat its sequence only
  // with the same standard library, as the distribution's algorithm is left to the library.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

  void start(uint32_t seed) {
    rebuild(TestHeapSizes());
    rng.seed(seed);
    nodes.clear();
    nextId = 1;
    oldRoots = heap->oldObject(heap->arrayClass, 8);
    permRoots = heap->permObject(heap->arrayClass, 4);
    oldRootIds.assign(8, NilRef);
    permRootIds.assign(4, NilRef);
    frame.assign(16, smallIntegerOop(0));
    stackIds.assign(16, IntRef);
  }

  // Does not accept TombRef, which is not in nodes and would make at() throw; callers pass ids,
  // NilRef or IntRef.
  oop oopFor(int32_t ref) const {
    if (ref == NilRef) return heap->nil;
    if (ref == IntRef) return smallIntegerOop(12345);
    return nodes.at(ref).at;
  }

  // May pick a node that has already become unreachable. That works because its memory stays in
  // place until the next scavenge, and storing it into a reachable object makes it live again.
  int32_t anyNode() {
    if (nodes.empty() || pick(8) == 0) return NilRef;
    auto it = nodes.begin();
    std::advance(it, pick((uint32_t)nodes.size()));
    return it->first;
  }

  void allocate() {
    int32_t id = nextId++;
    Node n;
    // Of 20 outcomes, 11 give Arrays (the last of them, 10, in old space), 3 small byte objects, 1
    // a large one and 5 weak arrays.
    uint32_t r = pick(20);
    oop o;
    if (r < 11) {
      n.kind = Pointers;
      uint32_t slots = 1 + pick(6);
      o = r == 10 ? heap->oldObject(heap->arrayClass, slots) : heap->newObject(heap->arrayClass, slots);
      n.refs.assign(slots - 1, NilRef);
    } else if (r < 14) {
      n.kind = Bytes;
      o = heap->newBytes(heap->byteArrayClass, 4 + pick(40));
    } else if (r < 15) {
      n.kind = LargeBytes;
      o = allocLargeObject(heap->byteArrayClass, 200 + pick(2000), AllocBytes, 0);
    } else {
      n.kind = WeakArray;
      uint32_t slots = 1 + pick(5);
      o = allocNewObject(heap->weakArrayClass, 0, 4 * slots, AllocWeak, heap->nil);
      n.refs.assign(slots - 1, NilRef);
    }
    ASSERT_NE(o, 0u);
    if (n.kind == Pointers || n.kind == WeakArray) slotsOf(headerOf(o))[0] = smallIntegerOop(id);
    else memcpy(bytesOf(headerOf(o)), &id, 4);
    n.at = o;
    nodes[id] = n;
    uint32_t s = pick((uint32_t)frame.size());
    // The new node replaces whatever root was in this slot, so allocation alone can also produce
    // garbage.
    frame[s] = o;
    stackIds[s] = id;
  }

  void store() {
    int32_t x = anyNode();
    if (x < 0 || nodes[x].refs.empty()) return;
    int32_t v = pick(6) == 0 ? IntRef : anyNode();
    uint32_t i = pick((uint32_t)nodes[x].refs.size());
    // Uses storeSlot rather than a raw write, since an old node may come to refer to a new one and
    // the scavenger has to find that reference.
    storeSlot(nodes[x].at, i + 1, oopFor(v));
    nodes[x].refs[i] = v;
  }

  void rootStore() {
    int32_t v = anyNode();
    switch (pick(3)) {
    case 0: { uint32_t s = pick((uint32_t)frame.size()); frame[s] = oopFor(v == NilRef ? IntRef : v); stackIds[s] = v == NilRef ? IntRef : v; break; }
    case 1: { uint32_t s = pick(8); storeSlot(oldRoots, s, oopFor(v)); oldRootIds[s] = v; break; }
    default: { uint32_t s = pick(4); storeSlot(permRoots, s, oopFor(v)); permRootIds[s] = v; break; }
    }
  }

  void dropRoot() {
    uint32_t s = pick((uint32_t)frame.size());
    frame[s] = smallIntegerOop(0);
    stackIds[s] = IntRef;
  }

  // Strong reachability in the model: roots are the frame, both root
  // arrays and every old node (old objects are not collected here); with
  // weak references held strongly also what the finalization queue holds.
  std::set<int32_t> reachable(bool weakProcessed) {
    std::set<int32_t> seen;
    std::vector<int32_t> work;
    auto visit = [&](int32_t id) {
      if (id >= 0 && seen.insert(id).second) work.push_back(id);
    };
    for (int32_t id : stackIds) visit(id);
    for (int32_t id : oldRootIds) visit(id);
    for (int32_t id : permRootIds) visit(id);
    for (auto &[id, n] : nodes)
      if (isOldAddress(n.at)) visit(id);
    if (!weakProcessed) {
      std::map<oop, int32_t> byAddress;
      for (auto &[id, n] : nodes) byAddress[n.at] = id;
      oop q = sysOops[SysOopFinalizationQueue];
      for (uint32_t i = 0, n = slotCount(headerOf(q)); i < n; i++) {
        auto it = byAddress.find(slot(q, i));
        if (it != byAddress.end()) visit(it->second);
      }
    }
    while (!work.empty()) {
      int32_t id = work.back();
      work.pop_back();
      const Node &n = nodes.at(id);
      // The weak array itself survives, but what it refers to must be reached some other way.
      if (n.kind == WeakArray && weakProcessed) continue;
      for (int32_t r : n.refs) visit(r);
    }
    return seen;
  }

  int32_t idAt(oop o, Kind kind) const {
    if (kind == Pointers || kind == WeakArray) return smallIntegerValue(slotsOf(headerOf(o))[0]);
    int32_t id;
    memcpy(&id, bytesOf(headerOf(o)), 4);
    return id;
  }

  // Reads a reference as the model would write it.
  int32_t refAt(oop v) const {
    if (v == heap->nil) return NilRef;
    if (v == sysOops[SysOopTombstone]) return TombRef;
    if (isSmallInteger(v)) return IntRef;
    return -100;   // resolved by the caller
  }

  void scavengeAndCheck() {
    uint32_t variant = pick(5);
    tenureThreshold = pick(3) == 0 ? pick(300) : 10240;
    bool weakProcessed = variant != 1;
    std::set<int32_t> live = reachable(weakProcessed);
    // Weak slots of surviving weak arrays lose their dead referents.
    if (weakProcessed)
      for (int32_t id : live)
        for (int32_t &r : nodes.at(id).refs)
          if (nodes.at(id).kind == WeakArray && r >= 0 && !live.count(r)) r = TombRef;
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (!live.count(it->first)) it = nodes.erase(it);
      else ++it;
    }
    int r = 0;
    switch (variant) {
    case 0: r = mmScavengeInterrupt(); break;
    case 1: r = mmScavengeKeepingWeak(); break;
    case 2: r = mmScavengeTenuringAll(); break;
    case 3: tenureByAgeRequested = 1; r = mmScavengeInterrupt(); break;
    default: r = mmScavengeWith(0, nullptr, 0); break;
    }
    ASSERT_EQ(r, 1);
    ASSERT_TRUE(verifyHeap());
    // Follow the heap from the roots, renewing every live node's address.
    std::map<int32_t, oop> found;
    std::vector<std::pair<int32_t, oop>> work;
    // A failed assertion here leaves just the lambda, and the walk goes on. The existence check
    // must come first, as nodes.at would throw on an erased id. The first visit fixes the node's
    // address; a later visit through another reference must see the same address, or the object
    // was copied twice.
    auto visit = [&](int32_t id, oop o) {
      ASSERT_TRUE(nodes.count(id)) << "reference to dead node " << id;
      ASSERT_EQ(idAt(o, nodes.at(id).kind), id);
      if (found.emplace(id, o).second) work.push_back({id, o});
      else ASSERT_EQ(found[id], o) << "two copies of node " << id;
    };
    for (size_t s = 0; s < frame.size(); s++)
      if (stackIds[s] >= 0) visit(stackIds[s], frame[s]);
    for (uint32_t s = 0; s < 8; s++)
      if (oldRootIds[s] >= 0) visit(oldRootIds[s], slot(oldRoots, s));
    for (uint32_t s = 0; s < 4; s++)
      if (permRootIds[s] >= 0) visit(permRootIds[s], slot(permRoots, s));
    // Old nodes do not move, so their addresses from before the scavenge still hold. Nodes tenured
    // just now are reached through references instead.
    for (auto &[id, n] : nodes)
      if (isOldAddress(n.at)) visit(id, n.at);
    oop q = sysOops[SysOopFinalizationQueue];
    for (uint32_t i = 0, n = slotCount(headerOf(q)); i < n; i++) {
      oop v = slot(q, i);
      if (isPointerOop(v) && classOf(v) == heap->weakArrayClass && nodes.count(idAt(v, WeakArray)))
        visit(idAt(v, WeakArray), v);
    }
    while (!work.empty()) {
      auto [id, o] = work.back();
      work.pop_back();
      Node &n = nodes.at(id);
      for (size_t i = 0; i < n.refs.size(); i++) {
        oop v = slot(o, (uint32_t)i + 1);
        int32_t want = n.refs[i];
        if (want < 0) {
          // refAt gives -100 for other pointers, which matches no marker. A cleared weak slot must
          // therefore hold the tombstone, not nil or a stale address.
          ASSERT_EQ(refAt(v), want) << "node " << id << " slot " << i + 1;
        } else {
          ASSERT_TRUE(isPointerOop(v)) << "node " << id << " slot " << i + 1;
          visit(want, v);
        }
      }
    }
    uint32_t newLive = 0;
    for (auto &[id, o] : found) {
      nodes.at(id).at = o;
      newLive += isNewAddress(o);
    }
    // visit accepts just the ids in nodes, so equal sizes mean that every predicted survivor was
    // found.
    ASSERT_EQ(found.size(), nodes.size());
    // Nothing unreachable was copied.
    ASSERT_EQ(pastObjects(), newLive);
  }
};

TEST_F(RandomScavenge, AgreesWithTheReachabilityModel) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    start(seed);
    // A fatal assertion in a helper returns from that helper alone, so the loop has to test for
    // failure itself.
    for (int step = 0; step < 1500 && !HasFatalFailure(); step++) {
      uint32_t op = pick(100);
      if (op < 35) allocate();
      else if (op < 70) store();
      else if (op < 85) rootStore();
      else if (op < 97) dropRoot();
      else scavengeAndCheck();
      // Scavenges early, with up to 4096 bytes left below the soft limit, so that the next small
      // allocation does not run into it.
      if (edenAllocPtr + 4096 > edenSoftLimit) scavengeAndCheck();
    }
    if (HasFatalFailure()) return;
    scavengeAndCheck();
  }
}

}  // namespace
