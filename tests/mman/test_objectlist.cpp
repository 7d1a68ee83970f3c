// Object lists against a vector model: appends, removals during scans,
// budgeted and resumed scans, segment reuse and forwarding.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmObjectList.h"
#include "mmSysOop.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "vmInterrupt.h"

namespace {

// The list's entries in scan order.
std::vector<oop> contents(oop list) {
  std::vector<oop> out;
  // list names the segment that takes appends, and its next link leads round to the start of the
  // scan. Empty segments are skipped; if nothing is filled, the search ends at list itself.
  oop first = objectListNext(list);
  while (first != list && objectListSegCount(first) == 0) first = objectListNext(first);
  oop seg = first;
  // The body runs before the test because a ring of one segment links to itself and would
  // otherwise end at once.
  do {
    for (uint32_t i = 0; i < objectListSegCount(seg); i++) out.push_back(objectListEntries(seg)[i]);
    seg = objectListNext(seg);
  } while (seg != first);
  return out;
}

// The keep-test of a scan: a set of values to reject, and the order of visits.
std::vector<oop> rejectSet, visited;
// Non-zero keeps the entry, zero removes it. The visit is recorded before the decision, so removed
// entries appear in visited too. Results go to file-level vectors, as the callback has no other
// argument to carry them.
int keepUnlessRejected(oop e, int *stop) {
  visited.push_back(e);
  return std::find(rejectSet.begin(), rejectSet.end(), e) == rejectSet.end();
}
// Entries handed to the removal action, in the order of their removal.
std::vector<oop> rejected;
void recordReject(oop e) { rejected.push_back(e); }

// The model of a scan from the start: the same visits and the same removals.
std::vector<oop> modelScan(std::vector<oop> &model, std::vector<oop> *visits) {
  std::vector<oop> gone;
  for (size_t i = 0; i < model.size();) {
    oop e = model[i];
    visits->push_back(e);
    if (std::find(rejectSet.begin(), rejectSet.end(), e) != rejectSet.end()) {
      gone.push_back(e);
      // The last value fills the hole and i stays put, so the moved value is tested next. From a,
      // b, c, d with a rejected comes d, b, c, and d is visited before b.
      model[i] = model.back();
      model.pop_back();
    } else {
      i++;
    }
  }
  return gone;
}

// SmallIntegers make each entry recognisable by its value without an object behind it.
oop value(uint32_t i) { return smallIntegerOop((int32_t)i); }

struct ObjectLists : ::testing::Test {
  TestHeap heap;
  // The vectors outlive a test, unlike the heap, so leftovers from an earlier test must be cleared
  // here.
  void SetUp() override { rejectSet.clear(), visited.clear(), rejected.clear(); }
};

TEST_F(ObjectLists, AppendGrowsByWholeSegments) {
  oop list = newObjectList();
  ASSERT_NE(list, 0u);
  EXPECT_EQ(objectListCapacity(list), 1000u);
  // Capacity moves in steps of 1000, so entry 1001 brings a second segment. n runs on through the
  // steps, which makes the totals cumulative.
  struct { uint32_t total, capacity; } steps[] = {{1000, 1000}, {1001, 2000}, {2000, 2000}, {2500, 3000}};
  uint32_t n = 0;
  for (auto &s : steps) {
    while (n < s.total) ASSERT_TRUE(objectListAppend(&list, value(n++)));
    EXPECT_EQ(objectListCount(list), s.total);
    EXPECT_EQ(objectListCapacity(list), s.capacity);
  }
  std::vector<oop> expected;
  for (uint32_t i = 0; i < n; i++) expected.push_back(value(i));
  EXPECT_EQ(contents(list), expected);
  EXPECT_TRUE(objectListContains(value(1777), list));
  EXPECT_FALSE(objectListContains(value(2500), list));
  EXPECT_TRUE(objectListHasSegment(list, objectListPrev(list)));
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectLists, EmptiedSegmentsAreReused) {
  oop list = newObjectList();
  for (uint32_t i = 0; i < 1001; i++) objectListAppend(&list, value(i));
  // With 1001 entries the second segment holds nothing but value 1000, so rejecting that one value
  // empties the current segment.
  oop second = list;
  rejectSet = {value(1000)};
  objectListFilter(&list, keepUnlessRejected, recordReject);
  EXPECT_EQ(rejected, std::vector<oop>{value(1000)});
  EXPECT_NE(list, second) << "the emptied current segment steps back";
  // The first segment is full with 1000 entries, so the append has to move on, and it must find
  // the emptied segment before it allocates another.
  objectListAppend(&list, value(5000));
  EXPECT_EQ(list, second) << "the emptied segment is reused";
  EXPECT_EQ(objectListCapacity(list), 2000u);

  // Removing everything keeps every segment linked and empty.
  rejectSet.clear();
  // contents copies the entries out first, so the set is complete before the filter starts to
  // change the list.
  for (oop e : contents(list)) rejectSet.push_back(e);
  objectListFilter(&list, keepUnlessRejected, emptyAction);
  EXPECT_EQ(objectListCount(list), 0u);
  EXPECT_EQ(objectListCapacity(list), 2000u);
  for (uint32_t i = 0; i < 1500; i++) objectListAppend(&list, value(i));
  EXPECT_EQ(objectListCapacity(list), 2000u) << "no new segment";
  EXPECT_EQ(objectListCount(list), 1500u);
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectLists, FilterAgainstTheModel) {
  // A fixed seed repeats the same removals on each run. The sizes lie around segment boundaries
  // and include the empty list.
  std::mt19937 rng(7);
  for (uint32_t size : {0u, 1u, 999u, 1000u, 1001u, 2999u, 3001u}) {
    oop list = newObjectList();
    std::vector<oop> model;
    for (uint32_t i = 0; i < size; i++) {
      objectListAppend(&list, value(i));
      model.push_back(value(i));
    }
    rejectSet.clear();
    for (uint32_t i = 0; i < size; i++)
      if (rng() % 3 == 0) rejectSet.push_back(value(i));
    visited.clear();
    rejected.clear();
    std::vector<oop> modelVisits;
    // Changes model in place, so afterwards it is the expected content of the list, while gone and
    // modelVisits hold the expected order of removals and visits.
    std::vector<oop> gone = modelScan(model, &modelVisits);
    objectListFilter(&list, keepUnlessRejected, recordReject);
    EXPECT_EQ(visited, modelVisits) << size;
    EXPECT_EQ(rejected, gone) << size;
    EXPECT_EQ(contents(list), model) << size;
    EXPECT_EQ(objectListCount(list), model.size());
  }
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectLists, ResumedScanWithBudgetOne) {
  for (uint32_t size : {1u, 5u, 1000u, 1001u, 2100u}) {
    oop list = newObjectList();
    std::vector<oop> model;
    for (uint32_t i = 0; i < size; i++) {
      objectListAppend(&list, value(i));
      model.push_back(value(i));
    }
    rejectSet.clear();
    for (uint32_t i = 0; i < size; i += 4) rejectSet.push_back(value(i));
    std::vector<oop> modelVisits;
    modelScan(model, &modelVisits);
    visited.clear();
    uint32_t pos = 0, total = 0, calls = 0;
    int done = 0, stop = 0;
    while (!done) {
      uint32_t count = 0;
      // The returned position is the start of the next call. For size 5 the values 0 and 4 are
      // rejected, and the visits run 0, 4, 3, 1, 2 as removals pull values in from the end.
      pos = objectListScan(&list, keepUnlessRejected, emptyAction, pos, 1, &done, &stop, &count);
      total += count;
      calls++;
      // Ends the test if a scan stops making progress, which would otherwise loop without end.
      ASSERT_LE(calls, size + 2);
      if (!done) {
        EXPECT_EQ(count, 1u);
      }
    }
    EXPECT_EQ(visited, modelVisits) << size << ": each entry exactly once";
    EXPECT_EQ(total, modelVisits.size());
    EXPECT_EQ(calls, modelVisits.size() + 1) << "done is reported by the call that passes the end";
    EXPECT_EQ(contents(list), model);
  }
}

// Sets the stop flag but still answers keep, so the flag alone ends the scan and no removal
// disturbs the position.
int stopAtSeven(oop e, int *stop) {
  visited.push_back(e);
  if (e == smallIntegerOop(7)) *stop = 1;
  return 1;
}

TEST_F(ObjectLists, StopFlagAndByteBudget) {
  oop list = newObjectList();
  for (uint32_t i = 0; i < 20; i++) objectListAppend(&list, value(i));
  int done, stop;
  uint32_t count = 0;
  uint32_t pos = objectListScan(&list, stopAtSeven, emptyAction, 0, 100, &done, &stop, &count);
  // Values 0 to 6 count as done. The entry that raised the flag is not counted and the position
  // still names it, so a scan resumed there would visit it again.
  EXPECT_EQ(pos, 7u);
  EXPECT_TRUE(stop);
  EXPECT_FALSE(done);
  EXPECT_EQ(count, 7u);

  // Byte budget: entries are objects of 100 bytes; a budget of 250 stops after three.
  oop objects = newObjectList();
  // Real objects are needed, since the byte budget measures the entries themselves. The running
  // total goes 100, 200, 300, and the third object takes it past 250.
  for (int i = 0; i < 10; i++) objectListAppend(&objects, heap.oldBytes(heap.byteArrayClass, 100));
  visited.clear();
  count = 0;
  pos = objectListScanBudgeted(&objects, keepUnlessRejected, emptyAction, 0, 0, 100, 250, &done, &stop, &count);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(done);
  // A pending reschedule ends a scan that checks interrupts, at the entry it would visit.
  vmInterruptSet(InterruptReschedule);
  count = 0;
  pos = objectListScanBudgeted(&objects, keepUnlessRejected, emptyAction, 4, 1, 100, -1, &done, &stop, &count);
  // Must happen before the second call, or that scan would end at position 4 as well.
  clearInterrupts();
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(count, 0u);
  // From position 4 six objects remain, 600 bytes in all, and the scan reaches the end, so a byte
  // budget of -1 sets no limit.
  pos = objectListScanBudgeted(&objects, keepUnlessRejected, emptyAction, 4, 1, 100, -1, &done, &stop, &count);
  EXPECT_TRUE(done);
  EXPECT_EQ(count, 6u);
}

TEST_F(ObjectLists, FilterAndEmptyAndRelease) {
  oop list = newObjectList();
  for (uint32_t i = 0; i < 2500; i++) objectListAppend(&list, value(i));
  // rejectSet is empty, so the test function keeps each entry, yet the list ends up empty: here
  // the answer does not save an entry. The three segments shrink to one that links to itself.
  objectListFilterAndEmpty(&list, keepUnlessRejected, emptyAction);
  EXPECT_EQ(objectListCount(list), 0u);
  EXPECT_EQ(objectListCapacity(list), 1000u);
  EXPECT_EQ(objectListNext(list), list);
  EXPECT_TRUE(verifyHeap());

  for (uint32_t i = 0; i < 2500; i++) objectListAppend(&list, value(i));
  rejectSet.clear();
  for (uint32_t i = 0; i < 2500; i++) rejectSet.push_back(value(i));
  // The filter empties the segments but leaves them linked. The append then gives the release one
  // segment to keep and empty ones to drop.
  objectListFilter(&list, keepUnlessRejected, emptyAction);
  objectListAppend(&list, value(1));
  objectListReleaseEmpty(&list);
  EXPECT_EQ(objectListCapacity(list), 1000u);
  EXPECT_EQ(contents(list), std::vector<oop>{value(1)});
  EXPECT_TRUE(verifyHeap());
}

TEST_F(ObjectLists, ForwardingReachesTheRingLinks) {
  oop list = newObjectList();
  for (uint32_t i = 0; i < 1500; i++) objectListAppend(&list, value(i));
  oop target = heap.oldObject(heap.arrayClass, 1);
  objectListAppend(&list, target);
  // Compaction moved the current segment's header and the entry's header.
  auto moveHeader = [&](oop from) {
    oop to = allocOldObject(heap.byteArrayClass, 0, AllocBytes, 0, true);
    *headerOf(to) = *headerOf(from);
    // Comes after the header was copied: the new header gets the old flags and body pointer, and
    // only the old one is marked and made to point to its successor.
    headerOf(from)->flags |= FlagIsMarked;
    headerOf(from)->dataPtr = to;
    return to;
  };
  // In a ring of two segments, both links of the first one name the current segment, so a single
  // moved header leaves next and prev stale together. The entries stay where they are, since only
  // the header moved.
  oop first = objectListNext(list);
  oop movedSeg = moveHeader(list), movedTarget = moveHeader(target);
  objectListFollowForwarded(&list);
  EXPECT_EQ(list, movedSeg);
  EXPECT_EQ(objectListNext(first), movedSeg);
  EXPECT_EQ(objectListPrev(first), movedSeg);
  EXPECT_EQ(objectListEntries(list)[objectListSegCount(list) - 1], movedTarget);
}

}  // namespace

namespace {

TEST(ObjectListLifetime, FreeingBodiesAndRings) {
  TestHeap heap;
  // Crosses the two ways of freeing with a list of one segment and a list of three, 2500 entries
  // at 1000 each.
  struct { bool ring; uint32_t entries; } cases[] = {{false, 10}, {false, 2500}, {true, 10}, {true, 2500}};
  for (auto &c : cases) {
    oop list = newObjectList();
    for (uint32_t i = 0; i < c.entries; i++) objectListAppend(&list, value(i));
    uint32_t freeWords = oldFreeWords, headers = freeHeaderCount;
    uint32_t segments = objectListCapacity(list) / ObjectListEntries;
    markObjectListSegments(list);
    oop seg = list;
    // Goes round the ring once, checks each mark and removes it again, so the lists are freed with
    // unmarked headers.
    do {
      EXPECT_TRUE(headerOf(seg)->flags & FlagIsMarked);
      headerOf(seg)->flags &= ~FlagIsMarked;
      seg = objectListNext(seg);
    } while (seg != list);
    if (c.ring) {
      freeObjectListRing(list);
      EXPECT_EQ(freeHeaderCount, headers + segments) << "headers freed too";
    } else {
      // Takes the address of list and clears it, since the segment it named has no body left.
      freeObjectListBodies(&list);
      EXPECT_EQ(list, 0u);
      EXPECT_EQ(freeHeaderCount, headers) << "headers are left to the collectors";
    }
    // A lower bound, because more than the entries' words may return, such as a size word in front
    // of a body.
    EXPECT_GE(oldFreeWords, freeWords + segments * (ObjectListSegmentBytes / 4)) << c.entries;
    EXPECT_TRUE(verifyHeap());
  }
}

TEST(ObjectListLifetime, PopSegmentStepsBack) {
  TestHeap heap;
  oop list = newObjectList();
  for (uint32_t i = 0; i < 1500; i++) objectListAppend(&list, value(i));
  oop second = list;
  // Only list moves: it steps back to the full first segment, and the popped one stays linked as
  // its next.
  objectListPopSegment(&list);
  EXPECT_NE(list, second);
  EXPECT_EQ(objectListSegCount(list), 1000u);
  EXPECT_EQ(objectListNext(list), second);
}

TEST(OldRtLifetime, DropUnmarkedAndCompact) {
  TestHeap heap;
  std::vector<oop> perms;
  for (int i = 0; i < 1200; i++) perms.push_back(heap.permObject(heap.arrayClass, 1));
  uint32_t listed = objectListCount(oldRt);
  // At least 1200, as the heap's own set-up may have listed other objects. That many entries need
  // two segments or more.
  EXPECT_GE(listed, 1200u);
  // Takes the mark from indexes 0, 3, 6 and so on, 400 of the 1200 objects; dropping must remove
  // these and keep the rest.
  for (size_t i = 0; i < perms.size(); i++)
    if (i % 3 == 0) headerOf(perms[i])->flags &= ~FlagIsMarked;
  oldRtDropUnmarked();
  for (size_t i = 0; i < perms.size(); i++) {
    EXPECT_EQ(objectListContains(perms[i], oldRt), i % 3 != 0) << i;
    EXPECT_EQ((headerOf(perms[i])->flags & FlagIsInOldRt) != 0, i % 3 != 0) << i;
    // Puts the mark back on the dropped objects, so that the second round starts with all of them
    // marked.
    headerOf(perms[i])->flags |= FlagIsMarked;
  }
  uint32_t capacity = objectListCapacity(oldRt);
  for (oop p : perms) headerOf(p)->flags &= ~FlagIsMarked;
  oldRtDropUnmarked();
  for (oop p : perms) headerOf(p)->flags |= FlagIsMarked;
  // Dropping leaves emptied segments linked, so the capacity falls only here, down to a single
  // segment.
  oldRtCompact();
  EXPECT_LT(objectListCapacity(oldRt), capacity) << "empty segments released";
  EXPECT_EQ(objectListCapacity(oldRt), 1000u);
  for (oop p : perms) storeSlot(p, 0, heap.nil);   // each may enter again
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
