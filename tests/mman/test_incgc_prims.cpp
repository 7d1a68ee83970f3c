// The incremental collector's primitives, its budgets at chunk granularity,
// abandoning and blowing away a cycle, and its fatal state reports.
#include "test_incgc_fixture.h"
#include "mmIncGCMark.h"
#include "primHarness.h"
#include "vmInterrupt.h"
#include <cstring>

using namespace incgctest;

namespace {

// Drives the collector through its numbered primitives and its direct entry points, and checks the
// state it rests in, its counters and the surviving nodes. A step with unlimited budgets marks to
// the end and stops in the sweeping state, while a step with budgets of 1 stays in marking; the
// tests use these two to reach the state they want. The collector's state, counters and interrupt
// flags are globals that outlive a row, so counters are compared with a value read just before the
// call under test.
struct IncGCPrims : IncGCFixture {
  void SetUp() override {
    IncGCFixture::SetUp();
    registerIncGCPrimitives();
  }
  // The bytes are the magnitude, least significant first: {0, 0, 0, 0x80} is 2^31, which still
  // fits a 32-bit budget, and {0, 0, 0, 0, 1} is 2^32, which does not.
  oop largePositive(std::initializer_list<uint8_t> bytes) {
    oop o = heap->oldBytes(heap->largePositiveClass, (uint32_t)bytes.size());
    uint32_t i = 0;
    for (uint8_t b : bytes) bytesOf(headerOf(o))[i++] = b;
    return o;
  }
  // More than one chunk of unreachable headers.
  void manyGarbageHeaders(uint32_t n) {
    // An empty Array costs a header and no body, so the table grows past a chunk while little body
    // space is used.
    for (uint32_t i = 0; i < n; i++) ASSERT_NE(heap->oldObject(heap->arrayClass, 0), 0u);
  }
  static TestHeapSizes roomy() {
    TestHeapSizes s;
    // At 12 bytes a header, 9000 headers alone take 27000 words.
    s.oldWords = 65536 * 2;
    return s;
  }
};

TEST_F(IncGCPrims, BadArgumentsFailWithIndex3AndGoodOnesStep) {
  oop t = heap->trueObj, f = heap->falseObj, nil = heap->nil;
  struct Row { const char *what; oop check, objects, bytes; bool fails; };
  const Row rows[] = {
    {"nil budgets", f, nil, nil, false},
    {"small budgets", t, smallIntegerOop(3), smallIntegerOop(0), false},
    {"four-byte budget", f, largePositive({0, 0, 0, 0x80}), nil, false},
    {"five-byte budget", f, largePositive({0, 0, 0, 0, 1}), nil, true},
    {"negative object budget", f, smallIntegerOop(-1), nil, true},
    {"negative byte budget", f, nil, smallIntegerOop(-5), true},
    {"check is nil", nil, nil, nil, true},
    {"check is an integer", smallIntegerOop(1), nil, nil, true},
    {"budget is a character", t, characterOop(65), nil, true},
    {"budget is an Array", t, heap->oldObject(heap->arrayClass, 1), nil, true},
  };
  // The steps collect: the arguments stay reachable.
  for (const Row &r : rows) frame.insert(frame.end(), {r.check, r.objects, r.bytes});
  for (uint32_t number : {324u, 449u}) {
    for (const Row &r : rows) {
      SCOPED_TRACE(std::string(r.what) + " " + std::to_string(number));
      // Rows follow one another without a new SetUp, so a good row moves the cycle on and the next
      // begins in whatever state it left. A failing row is therefore compared with the state read
      // here, not with a fixed one.
      uint8_t state = incGCState;
      PrimOutcome out = callPrimitiveNumber(number, nil, {r.check, r.objects, r.bytes});
      ASSERT_EQ(out.failed, r.fails) << heap->primErrorIndex(out.error);
      if (r.fails) {
        EXPECT_EQ(heap->primErrorIndex(out.error), PrimErrBadArgument);
        EXPECT_EQ(incGCState, state) << "no step taken";
      } else if (number == 324) {
        EXPECT_TRUE(out.result == t || out.result == f);
      } else {
        EXPECT_TRUE(isSmallInteger(out.result) && smallIntegerValue(out.result) >= 0);
      }
      ASSERT_TRUE(verifyHeap());
    }
  }
}

TEST_F(IncGCPrims, ACycleOverAnAlmostEmptyOldSpaceAnswersTrueOnceInAFewSteps) {
  uint64_t cycles = incGCCycleCount;
  std::string answers;
  for (int i = 0; i < 6; i++) {
    PrimOutcome out = callPrimitiveNumber(324, heap->nil, {heap->falseObj, heap->nil, heap->nil});
    ASSERT_FALSE(out.failed);
    answers += out.result == heap->trueObj ? 'T' : 'F';
    ASSERT_TRUE(verifyHeap());
  }
  // Start and mark to the end, then sweep; and the same again.
  EXPECT_EQ(answers, "FTFTFT");
  // Three answers of true in six calls stand for three completed cycles, and the counter must
  // agree.
  EXPECT_EQ(incGCCycleCount, cycles + 3);
}

TEST_F(IncGCPrims, AbandoningWorksOnlyWhileMarking) {
  struct Row { const char *what; int stepsFirst; bool unlimitedFirst; bool fails; uint8_t after; };
  const Row rows[] = {
    {"resting", 0, false, true, IncGCResting},
    {"marking", 1, false, false, IncGCResting},
    {"sweeping", 1, true, true, IncGCSweeping},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    oop a = oldNode(1, 1);
    frame = {a, oldNode(2, 3)};
    // One unlimited step is enough to reach sweeping, since a step that finishes marking does not
    // go on to sweep.
    for (int i = 0; i < r.stepsFirst; i++)
      incMarkSweep(r.unlimitedFirst ? IncGCUnlimited : 1, r.unlimitedFirst ? IncGCUnlimited : 1, 0);
    uint64_t aborts = incGCAbortCount;
    PrimOutcome out = callPrimitiveNumber(327, heap->nil);
    ASSERT_EQ(out.failed, r.fails);
    if (r.fails) { EXPECT_EQ(heap->primErrorIndex(out.error), PrimErrGeneric); }
    else EXPECT_EQ(out.result, heap->nil);
    EXPECT_EQ(incGCAbortCount, aborts + (r.fails ? 0 : 1));
    EXPECT_EQ(incGCState, r.after);
    ASSERT_TRUE(verifyHeap());
    if (r.after == IncGCResting) { EXPECT_EQ(markedOldHeaders(), 0u); }
    // After a successful abandon this runs a whole new cycle; in the sweeping row it completes the
    // sweep that the failed call left alone. Either way node 1 must survive.
    ASSERT_GT(runCycle(IncGCUnlimited, IncGCUnlimited), 0);
    EXPECT_EQ(liveNodes().count(1), 1u);
  }
}

TEST_F(IncGCPrims, AStepWithBudgetZeroStillDoesOneChunkOfHeaders) {
  rebuild(roomy());
  SetUp();
  // 9000 is more than the 8192 headers of one chunk, so a single step cannot reach the end of the
  // table and the state after it is still the unfinished one.
  manyGarbageHeaders(9000);
  frame = {oldNode(1, 1)};
  struct Row { const char *what; bool abandon; };
  for (Row r : {Row{"sweep", false}, Row{"unmark", true}}) {
    SCOPED_TRACE(r.what);
    // Mark to the end (state 's'), or mark a little and abandon (state 'a').
    incMarkSweep(r.abandon ? 1 : IncGCUnlimited, r.abandon ? 1 : IncGCUnlimited, 0);
    // A reference, so that the difference taken below reads the counter as it stands after the
    // step.
    const uint64_t &visited = r.abandon ? incGCStats.unmarkHeadersVisited : incGCStats.sweepHeadersVisited;
    uint64_t before = visited;
    if (r.abandon) {
      ASSERT_EQ(incGCState, IncGCMarking);
      uint64_t overflows = incGCOverflowCount;
      // The flag makes the next step give up the cycle. That same step already clears the marks of
      // one chunk, which the visited count below includes.
      incAbortFlag = 1;
      PrimOutcome out = callPrimitiveNumber(324, heap->nil, {heap->falseObj, smallIntegerOop(0), smallIntegerOop(0)});
      ASSERT_FALSE(out.failed);
      EXPECT_EQ(out.result, heap->falseObj);
      EXPECT_EQ(incGCOverflowCount, overflows + 1) << "a step that abandons the cycle";
      ASSERT_EQ(incGCState, IncGCAbandoning);
    } else {
      ASSERT_EQ(incGCState, IncGCSweeping);
      EXPECT_EQ(incMarkSweep(0, 0, 0), 0);
      EXPECT_EQ(incGCState, IncGCSweeping);
    }
    EXPECT_EQ(visited - before, 8192u);
    ASSERT_TRUE(verifyHeap());
    // Objects allocated while the sweep runs survive it, unmarked.
    uint64_t allocated = incGCStats.objectsAllocatedSweeping, allocatedBytes = incGCStats.bytesAllocatedSweeping;
    oop late = oldNode(2, 1);
    EXPECT_EQ(incGCStats.objectsAllocatedSweeping - allocated, r.abandon ? 0u : 1u);
    // A node with one reference has two slots of 4 bytes, its id and the reference, hence 8 bytes.
    // Allocations while marks are being undone are not counted.
    EXPECT_EQ(incGCStats.bytesAllocatedSweeping - allocatedBytes, r.abandon ? 0u : 8u);
    frame.push_back(late);
    while (incGCState != IncGCResting) {
      incMarkSweep(0, 0, 0);
      ASSERT_TRUE(verifyHeap());
    }
    EXPECT_EQ(liveNodes().count(2), 1u);
    EXPECT_EQ(liveNodes().count(1), 1u);
    EXPECT_EQ(markedOldHeaders(), 0u);
  }
}

TEST_F(IncGCPrims, BlowingAwayFinishesTheSweepOrUndoesTheMarks) {
  struct Row { const char *what; int steps; uint32_t budget; uint8_t before; bool garbageFreed; bool counted; };
  const Row rows[] = {
    {"resting", 0, 1, IncGCResting, false, false},
    {"marking", 3, 1, IncGCMarking, false, true},
    {"sweeping", 1, IncGCUnlimited, IncGCSweeping, true, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    oop kept = oldNode(1, 1);
    storeSlot(kept, 1, oldNode(2, 1));
    // Nothing refers to node 3. It disappears when blowing away completes a sweep and stays when
    // marking is undone, because nothing is freed on that path.
    oldNode(3, 1);
    frame = {kept};
    for (int i = 0; i < r.steps; i++) incMarkSweep(r.budget, r.budget, 0);
    ASSERT_EQ(incGCState, r.before);
    uint64_t aborts = incGCAbortCount;
    blowAwayIncGC();
    EXPECT_EQ(incGCState, IncGCResting);
    EXPECT_EQ(sweepCursor, 0xFFFFFFFFu);
    EXPECT_EQ(markedOldHeaders(), 0u);
    EXPECT_EQ(incGCAbortCount, aborts + (r.counted ? 1 : 0));
    // This holds in the sweeping row too, where node 3 was just freed, so the reset must come
    // after the sweep is finished.
    EXPECT_EQ(incGCStats.objectsFreed, 0u) << "statistics reset";
    std::map<int32_t, oop> live = liveNodes();
    EXPECT_EQ(live.count(1) + live.count(2), 2u);
    EXPECT_EQ(live.count(3), r.garbageFreed ? 0u : 1u);
    ASSERT_TRUE(verifyHeap());
  }
}

TEST_F(IncGCPrims, APendingRescheduleEndsAStepThatChecksInterrupts) {
  rebuild(roomy());
  SetUp();
  manyGarbageHeaders(9000);
  frame = {oldNode(1, 1)};
  struct Row { const char *what; bool sweeping; int check; uint8_t after; };
  const Row rows[] = {
    {"marking, checking", false, 1, IncGCMarking},
    {"marking, not checking", false, 0, IncGCSweeping},
    {"sweeping, checking", true, 1, IncGCSweeping},
    {"sweeping, not checking", true, 0, IncGCResting},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Brings the collector back to rest whatever the previous row left, for instance the sweeping
    // state after marking without checks.
    blowAwayIncGC();
    if (r.sweeping) { ASSERT_EQ(incMarkSweep(IncGCUnlimited, IncGCUnlimited, 0), 0); }
    ASSERT_EQ(incGCState, r.sweeping ? IncGCSweeping : IncGCResting);
    // Read after the marking step and after blowAwayIncGC, which resets the statistics; an earlier
    // value could not be subtracted.
    uint64_t visited = incGCStats.sweepHeadersVisited;
    vmInterruptSet(InterruptReschedule);
    incMarkSweep(IncGCUnlimited, IncGCUnlimited, r.check);
    // The interrupt is a global and would cut short steps of later rows and tests if it stayed
    // set.
    vmInterruptClear(InterruptReschedule);
    EXPECT_EQ(incGCState, r.after);
    if (r.sweeping && r.check) { EXPECT_EQ(incGCStats.sweepHeadersVisited - visited, 8192u) << "one chunk"; }
    ASSERT_TRUE(verifyHeap());
  }
  blowAwayIncGC();
}

TEST_F(IncGCPrims, EmptySegmentsUnderTheSweepOrUnmarkCursorAreNotReleased) {
  struct Row { const char *what; bool abandon; };
  for (Row r : {Row{"sweep", false}, Row{"unmark", true}}) {
    SCOPED_TRACE(r.what);
    SetUp();
    // Two empty segments big enough to be released, one of them kept.
    ASSERT_TRUE(addOldSegment(120000));
    ASSERT_TRUE(addOldSegment(130000));
    frame = {oldNode(1, 1)};
    oldNode(2, 1);
    if (r.abandon) {
      incMarkSweep(1, 1, 0);
      undoIncMark(0, 0, 0);
    } else {
      incMarkSweep(IncGCUnlimited, IncGCUnlimited, 0);
    }
    ASSERT_EQ(incGCState, r.abandon ? IncGCAbandoning : IncGCSweeping);
    // One chunk per step: the cursor rests in every segment once.
    for (int i = 0; i < 10 && incGCState != IncGCResting; i++) {
      // Asked before each step, while the cursor may rest in a segment that is empty. Releasing
      // that segment would leave the cursor in freed memory.
      releaseEmptyOldSegments(1u << 30);
      incMarkSweep(0, 0, 0);
      ASSERT_TRUE(verifyHeap());
    }
    EXPECT_EQ(incGCState, IncGCResting);
    releaseEmptyOldSegments(1u << 30);
    EXPECT_EQ(oldSegmentCount(), 2u) << "the spare one goes once no cursor holds it";
    EXPECT_EQ(liveNodes().count(1), 1u);
    // Undoing the marks frees nothing, so the unreferenced node 2 is still there; the sweep
    // removes it.
    EXPECT_EQ(liveNodes().count(2), r.abandon ? 1u : 0u);
  }
}

TEST_F(IncGCPrims, StatisticsArePrintedWhole) {
  incGCCycleCount = 5;
  // 2^33 does not fit 32 bits, so a count cut to 32 bits would print as 0.
  incGCOverflowCount = 1ull << 33;
  incGCAbortCount = 3;
  char buffer[128] = {};
  FILE *stream = fmemopen(buffer, sizeof buffer, "w");
  incGCPrintStatistics(stream);
  // Closing flushes the stream into the buffer, so it has to precede the comparison.
  fclose(stream);
  EXPECT_STREQ(buffer, "IGCs: 5, mark stack overflows: 8589934592, aborts: 3\n");
  incGCCycleCount = incGCOverflowCount = incGCAbortCount = 0;
}

TEST(IncGCDeath, InconsistentStatesAreFatal) {
  struct Row { const char *what; uint8_t state; void (*call)(); const char *message; };
  const Row rows[] = {
    {"step", 'x', [] { incMarkSweep(1, 1, 0); }, "incMarkSweep: incremental GC in unknown state"},
    {"undo", IncGCSweeping, [] { undoIncMark(0, 1, 1); }, "undoIncMark: incremental GC in wrong state"},
    {"blow away", 'q', [] { blowAwayIncGC(); }, "blowAwayIncGC: incremental GC in unknown state"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The statement runs in a child process, so the heap and the bad state made in it do not reach
    // later tests.
    EXPECT_EXIT({
      TestHeap heap;
      incGCState = r.state;
      r.call();
    }, ::testing::ExitedWithCode(9), r.message);
  }
}

}  // namespace
