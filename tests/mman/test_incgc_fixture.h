// A heap for incremental-collector tests: the scavenger fixture's heap and
// frame slots (visited by both collectors), a Node class whose instances
// carry an id in slot 0, and an independent reachability computation.
#pragma once
#include <map>
#include <set>
#include <vector>
#include "test_scavenge_fixture.h"
#include "mmIncGC.h"
#include "mmOld.h"
#include "mmPerm.h"

namespace incgctest {

using namespace scavengetest;

inline std::vector<oop> *markFrame;
inline void frameOops(void (*fn)(oop)) {
  for (oop s : *markFrame) fn(s);
}

struct IncGCFixture : ScavengeFixture {
  oop nodeClass = 0, weakNodeClass = 0;

  void SetUp() override {
    ScavengeFixture::SetUp();
    markFrame = &frame;
    incGCStackRootsHook = frameOops;
    nodeClass = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable);
    weakNodeClass = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | FormatWeak | 1);
    sysOopRegister(nodeClass);
    sysOopRegister(weakNodeClass);
  }
  void TearDown() override {
    incGCState = IncGCResting;
    sweepCursor = 0xFFFFFFFF;
    incGCStackRootsHook = stackForEachOop;
    ScavengeFixture::TearDown();
  }

  // A node: slot 0 its id, then n reference slots (nil).
  oop oldNode(int32_t id, uint32_t n) { return tag(heap->oldObject(nodeClass, n + 1), id); }
  oop newNode(int32_t id, uint32_t n) { return tag(heap->newObject(nodeClass, n + 1), id); }
  oop permNode(int32_t id, uint32_t n) { return tag(heap->permObject(nodeClass, n + 1), id); }
  oop oldWeakNode(int32_t id, uint32_t n) {
    oop w = allocOldObject(weakNodeClass, 4 * (n + 1), AllocWeak, heap->nil, true);
    return tag(w, id);
  }
  static oop tag(oop o, int32_t id) {
    slotsOf(headerOf(o))[0] = smallIntegerOop(id);
    return o;
  }
  bool isNode(oop o) const {
    return isPointerOop(o) && (headerOf(o)->klass == nodeClass || headerOf(o)->klass == weakNodeClass);
  }

  // Ids of the nodes reachable from the registry, the frame and perm space,
  // weak nodes' indexed slots not followed; the Rt's storage holds no slots.
  std::set<int32_t> reachableIds() const {
    std::set<oop> seen;
    std::vector<oop> todo(frame.begin(), frame.end());
    todo.push_back(sysOopRegistry);
    for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12)
      if (headerOf(h)->klass != 0) todo.push_back(h);
    std::set<int32_t> ids;
    while (!todo.empty()) {
      oop o = todo.back();
      todo.pop_back();
      if (!isPointerOop(o) || !seen.insert(o).second) continue;
      const ObjectHeader *h = headerOf(o);
      if (!isMarriedContextClassWord(h->klass)) todo.push_back(h->klass);
      if (isNode(o)) ids.insert(smallIntegerValue(slotsOf(h)[0]));
      if (!hasPointers(h) || h->dataPtr == 0 || o == rtArray) continue;
      uint32_t n = slotCount(h);
      if (h->klass == weakNodeClass) n = 1;
      for (uint32_t i = 0; i < n; i++) todo.push_back(slotsOf(h)[i]);
    }
    return ids;
  }
  // Every live node of perm and old space, by id.
  std::map<int32_t, oop> liveNodes() const {
    std::map<int32_t, oop> nodes;
    auto visit = [&](uint32_t h) {
      if (isNode(h)) nodes[smallIntegerValue(slotsOf(headerOf(h))[0])] = h;
    };
    for (uint32_t h = permTableLow + 12; h <= permTableHigh; h += 12) visit(h);
    for (OldSegment *s = firstOldSegment; s; s = s->next)
      for (uint32_t h = s->tableLow + 12; h <= s->tableHigh; h += 12) visit(h);
    return nodes;
  }
  static std::set<int32_t> idsOf(const std::map<int32_t, oop> &nodes) {
    std::set<int32_t> ids;
    for (auto &n : nodes) ids.insert(n.first);
    return ids;
  }
  // Steps with the given budgets until a cycle completes; verifies the heap
  // after every step.  Answers the steps taken, 0 when it never completed.
  int runCycle(uint32_t objects, uint32_t bytes, int check = 0, int limit = 200000) {
    for (int steps = 1; steps <= limit; steps++) {
      int done = incMarkSweep(bytes, objects, check);
      if (!verifyHeap()) {
        ADD_FAILURE() << "heap broken after step " << steps << " in state " << (char)incGCState;
        return 0;
      }
      if (done) return steps;
    }
    return 0;
  }
  static uint32_t markedOldHeaders() {
    uint32_t n = 0;
    for (OldSegment *s = firstOldSegment; s; s = s->next)
      for (uint32_t h = s->tableLow + 12; h <= s->tableHigh; h += 12)
        if (headerOf(h)->flags & FlagIsMarked) n++;
    return n;
  }
};

}  // namespace incgctest
