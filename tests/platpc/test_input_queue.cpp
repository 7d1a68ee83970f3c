// The engine's input queue and the host event queue in front of it: the
// records the image reads with 914, the ring of pages, expose merging, the
// input Semaphore's signals, and the drain of host records.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "exMessage.h"
#include "exOption.h"
#include "exStart.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "nthostevent.h"
#include "ntcallback.h"
#include "ntinput.h"
#include "ntpoll.h"
#include "hostMessage.h"
#include "hostThread.h"
#include "primHarness.h"
#include "testHeap.h"
#include "vmInterrupt.h"

namespace {

struct QueueHeap {
  QueueHeap() {
    allocateExtRegistrySlots();
    initInputQueue();
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    sysOopAtPut(semaphoreClass, SysOopSemaphoreClass);
    oop holderClass = heap.makeClass(heap.objectClass, FormatPointers | 1);
    receiver = heap.newObject(holderClass, 1);
    slotsOf(headerOf(receiver))[0] = heap.newBytes(heap.byteArrayClass, 4);
  }
  oop semaphore() {
    oop s = heap.newObject(semaphoreClass, 3);
    slotsOf(headerOf(s))[2] = smallIntegerOop(0);
    return s;
  }
  static int32_t signals(oop s) { return smallIntegerValue(slotsOf(headerOf(s))[2]); }
  oop eventArray(uint32_t slots = 11) {
    oop a = heap.newObject(heap.arrayClass, slots);
    if (slots >= 10) slotsOf(headerOf(a))[9] = heap.newBytes(heap.byteArrayClass, 20);
    return a;
  }
  PrimOutcome next(oop array) { return callPrimitiveNumber(914, receiver, {array}); }
  PrimOutcome registerSemaphore(oop s) { return callPrimitiveNumber(913, receiver, {s}); }
  TestHeap heap;
  oop semaphoreClass, receiver;
};

uint32_t expose(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t window, uint8_t tag) {
  uint32_t data[5] = {(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h, 0};
  uint32_t raw[5] = {0, window, 15, tag, 0};
  postInputEvent(smallIntegerOop(EventExpose), window, 0, data, smallIntegerOop(0), raw);
  return 0;
}

oop slot(oop array, int i) { return slotsOf(headerOf(array))[i - 1]; }

// A LargePositiveInteger's magnitude, lowest byte first.
std::vector<uint8_t> magnitude(oop n) {
  const uint8_t *b = bytesOf(headerOf(n));
  return std::vector<uint8_t>(b, b + byteSize(headerOf(n)));
}

// What 914 writes into the image's Array, slot by slot, for events of every
// shape.  Ids and times at 2^29 and above are LargePositiveIntegers
// (2^29 = 0x20000000, 3,000,000,000 = 0xB2D05E00).
TEST(InputQueue, NextEventFillsTheArray) {
  QueueHeap q;
  struct Case {
    const char *what;
    bool key;
    uint32_t window, time;
    std::vector<uint8_t> windowBytes, timeBytes;   // empty: a SmallInteger
  } cases[] = {
      {"button down", false, 3, 1000, {}, {}},
      {"key press", true, 7, 1010, {}, {}},
      {"id 2^29 - 1 is still small", false, 0x1FFFFFFF, 5, {}, {}},
      {"id 2^29", false, 0x20000000, 5, {0, 0, 0, 0x20}, {}},
      {"time 3,000,000,000", false, 1, 3000000000u, {}, {0x00, 0x5E, 0xD0, 0xB2}},
  };
  for (const Case &c : cases) {
    uint32_t raw[5] = {0, c.window, 0x201, 1, 0x00140010};
    if (c.key)
      postInputEventWithBlock(c.window, c.time, 10, 20, 110, 120, 1, 0x100, characterOop('a'), smallIntegerOop(0), raw);
    else {
      uint32_t data[5] = {10, 20, 110, 120, 1};
      postInputEvent(smallIntegerOop(EventButtonDown), c.window, c.time, data, smallIntegerOop(0x101), raw);
    }
    oop a = q.eventArray();
    PrimOutcome r = q.next(a);
    ASSERT_FALSE(r.failed) << c.what;
    EXPECT_EQ(r.result, q.heap.trueObj) << c.what;
    EXPECT_EQ(slot(a, 1), smallIntegerOop(c.key ? EventKeyPress : EventButtonDown)) << c.what;
    for (auto [i, value, bytes] : {std::tuple{2, c.window, c.windowBytes}, std::tuple{9, c.time, c.timeBytes}}) {
      if (bytes.empty()) {
        EXPECT_EQ(slot(a, i), smallIntegerOop((int32_t)value)) << c.what << " slot " << i;
      } else {
        ASSERT_TRUE(isPointerOop(slot(a, i))) << c.what;
        EXPECT_EQ(classOf(slot(a, i)), q.heap.largePositiveClass) << c.what;
        EXPECT_EQ(magnitude(slot(a, i)), bytes) << c.what;
      }
    }
    int32_t data[5] = {10, 20, 110, 120, c.key ? 0x100 : 1};
    for (int i = 0; i < 5; i++) EXPECT_EQ(slot(a, 3 + i), smallIntegerOop(data[i])) << c.what << " d" << i;
    EXPECT_EQ(slot(a, 8), c.key ? characterOop('a') : smallIntegerOop(0x101)) << c.what;
    EXPECT_EQ(slot(a, 11), smallIntegerOop(0)) << c.what;
    EXPECT_EQ(0, memcmp(bytesOf(headerOf(slot(a, 10))), raw, 20)) << c.what;
  }
}

// 914's refusals, and an empty queue that leaves the Array alone.
TEST(InputQueue, NextEventRefusals) {
  QueueHeap q;
  oop plain = q.heap.newObject(q.heap.makeClass(q.heap.objectClass, FormatPointers | 1), 1);
  oop ten = q.eventArray(10), bytes = q.heap.newBytes(q.heap.byteArrayClass, 44);
  PrimOutcome r = q.next(q.eventArray());
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.result, q.heap.falseObj) << "empty queue";
  postInputEvent(smallIntegerOop(EventMoved), 1, 2, nullptr, smallIntegerOop(0), nullptr);
  struct Case {
    const char *what;
    oop receiver, argument;
    int error;
  } cases[] = {
      {"an Array of 10 slots", q.receiver, ten, PrimErrBadArgument},
      {"a ByteArray", q.receiver, bytes, PrimErrBadArgument},
      {"a receiver without bytes", plain, q.eventArray(), 4},
  };
  for (const Case &c : cases) {
    r = callPrimitiveNumber(914, c.receiver, {c.argument});
    ASSERT_TRUE(r.failed) << c.what;
    EXPECT_EQ(q.heap.primErrorIndex(r.error), c.error) << c.what;
  }
  oop empty = q.eventArray();
  oop before = slot(empty, 1);
  EXPECT_EQ(q.next(empty).result, q.heap.trueObj) << "the refused reads left the event queued";
  EXPECT_NE(slot(empty, 1), before);
  oop untouched = q.eventArray();
  EXPECT_EQ(q.next(untouched).result, q.heap.falseObj);
  EXPECT_EQ(slot(untouched, 1), q.heap.nil);
}

// An event whose id needs a LargePositiveInteger that cannot be allocated
// fails with error 1 and stays queued.
TEST(InputQueue, FailedAllocationKeepsTheEvent) {
  QueueHeap q;
  postInputEvent(smallIntegerOop(EventMoved), 0x20000000, 2, nullptr, smallIntegerOop(0), nullptr);
  oop a = q.eventArray();
  std::vector<oop> fill;
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(q.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  PrimOutcome r = q.next(a);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(q.heap.primErrorIndex(r.error), PrimErrNoMemory);
  EXPECT_EQ(inputReadPage->readIndex, 0u) << "still queued";
}

// The first two pages hold 1024 events; 1100 make a third page; once read,
// the same three pages take the next 1100.
TEST(InputQueue, RingGrowsAndIsReused) {
  QueueHeap q;
  EXPECT_EQ(ntInputPageCount(), 2u);
  for (uint32_t i = 0; i < 600; i++) postInputEvent(smallIntegerOop(EventPointerMove), 1, i, nullptr, 3, nullptr);
  EXPECT_EQ(ntInputPageCount(), 2u) << "600 fit the first two pages";
  oop a = q.eventArray();
  while (q.next(a).result == q.heap.trueObj) {}
  for (int round = 0; round < 2; round++) {
    for (uint32_t i = 0; i < 1100; i++) {
      uint32_t data[5] = {i, 0, 0, 0, 0};
      postInputEvent(smallIntegerOop(EventPointerMove), 1, i, data, smallIntegerOop(0), nullptr);
    }
    EXPECT_EQ(ntInputPageCount(), 3u) << "round " << round;
    for (int32_t i = 0; i < 1100; i++) {
      ASSERT_EQ(q.next(a).result, q.heap.trueObj) << i;
      ASSERT_EQ(slot(a, 3), smallIntegerOop(i)) << "in order";
    }
    EXPECT_EQ(q.next(a).result, q.heap.falseObj);
  }
  EXPECT_EQ(ntInputPageCount(), 3u);
}

// The first queued expose of a window becomes a raw record keeping its
// platform bytes; the new one covers both rectangles.  Other windows'
// exposes stay.
TEST(InputQueue, ExposesOfOneWindowMerge) {
  QueueHeap q;
  expose(10, 20, 30, 40, 1, 0xA1);     // 10..40 x 20..60
  expose(0, 0, 5, 5, 2, 0xB1);
  expose(-5, 30, 20, 50, 1, 0xA2);     // -5..15 x 30..80
  struct Row {
    int32_t type, window, x, y, w, h;
    uint8_t tag;
  } rows[] = {
      {EventRaw, 1, 10, 20, 30, 40, 0xA1},
      {EventExpose, 2, 0, 0, 5, 5, 0xB1},
      {EventExpose, 1, -5, 20, 45, 60, 0xA2},
  };
  oop a = q.eventArray();
  for (const Row &row : rows) {
    ASSERT_EQ(q.next(a).result, q.heap.trueObj);
    EXPECT_EQ(slot(a, 1), smallIntegerOop(row.type)) << (int)row.tag;
    EXPECT_EQ(slot(a, 2), smallIntegerOop(row.window)) << (int)row.tag;
    int32_t r[4] = {row.x, row.y, row.w, row.h};
    for (int i = 0; i < 4; i++) EXPECT_EQ(slot(a, 3 + i), smallIntegerOop(r[i])) << (int)row.tag << " " << i;
    EXPECT_EQ(bytesOf(headerOf(slot(a, 10)))[12], row.tag);
  }
  // An expose in an empty queue merges nothing.
  expose(1, 1, 1, 1, 1, 0xC1);
  ASSERT_EQ(q.next(a).result, q.heap.trueObj);
  EXPECT_EQ(slot(a, 1), smallIntegerOop(EventExpose));
}

// Without a Semaphore events count as pending; 913 discards them with the
// queue, so the first signal comes with the first new event; nil stops
// the signals.
TEST(InputQueue, SemaphoreRegistrationAndSignals) {
  QueueHeap q;
  for (int i = 0; i < 3; i++) postInputEvent(smallIntegerOop(EventMoved), 1, 0, nullptr, smallIntegerOop(0), nullptr);
  EXPECT_EQ(inputPendingCount, 3u);
  oop s = q.semaphore();
  clearInterrupts();
  PrimOutcome r = q.registerSemaphore(s);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.result, s);
  EXPECT_TRUE(vmInterruptTest(InterruptPlatformEvents)) << "the first registration polls";
  EXPECT_EQ(inputPendingCount, 0u);
  EXPECT_EQ(QueueHeap::signals(s), 0);
  EXPECT_EQ(q.next(q.eventArray()).result, q.heap.falseObj) << "the queue was emptied";
  postInputEvent(smallIntegerOop(EventMoved), 1, 0, nullptr, smallIntegerOop(0), nullptr);
  postInputEvent(smallIntegerOop(EventMoved), 1, 0, nullptr, smallIntegerOop(0), nullptr);
  EXPECT_EQ(QueueHeap::signals(s), 2) << "one signal per event";
  struct Case {
    const char *what;
    oop argument;
    bool fails;
  } cases[] = {
      {"a SmallInteger", smallIntegerOop(1), true},
      {"an Array", q.eventArray(), true},
      {"nil", q.heap.nil, false},
  };
  for (const Case &c : cases) {
    r = q.registerSemaphore(c.argument);
    EXPECT_EQ(r.failed, c.fails) << c.what;
    if (c.fails) {
      EXPECT_EQ(q.heap.primErrorIndex(r.error), PrimErrBadArgument) << c.what;
    }
  }
  postInputEvent(smallIntegerOop(EventMoved), 1, 0, nullptr, smallIntegerOop(0), nullptr);
  EXPECT_EQ(QueueHeap::signals(s), 2) << "no Semaphore after nil";
  EXPECT_EQ(inputPendingCount, 1u);
  EXPECT_EQ(callPrimitiveNumber(915, q.receiver).result, smallIntegerOop(20));
}

// Host records reach the input queue in order: key records as (key, state)
// with the modifier word as d4, the others as (state, 0).
TEST(HostEventQueue, DrainConvertsInOrder) {
  QueueHeap q;
  ASSERT_TRUE(ntHostEventQueueInitialize());
  uint32_t raw[5] = {0, 4, 0x100, 0x70, 0};
  ntPostKeyEvent(4, 1000, 1, 2, 3, 4, 1, 0x200, smallIntegerOop(0x20020), 0, raw);
  int32_t wheel[5] = {5, 6, 7, 8, 0};
  ntPostWindowEvent(EventWheel, 4, 1010, 120, wheel, raw);
  ntDrainHostEvents(ntConvertHostEvent);
  EXPECT_EQ(ntHostEventCount(), 0u);
  oop a = q.eventArray();
  ASSERT_EQ(q.next(a).result, q.heap.trueObj);
  EXPECT_EQ(slot(a, 1), smallIntegerOop(EventKeyPress));
  EXPECT_EQ(slot(a, 7), smallIntegerOop(0x200));
  EXPECT_EQ(slot(a, 8), smallIntegerOop(0x20020));
  EXPECT_EQ(slot(a, 11), smallIntegerOop(0));
  ASSERT_EQ(q.next(a).result, q.heap.trueObj);
  EXPECT_EQ(slot(a, 1), smallIntegerOop(EventWheel));
  EXPECT_EQ(slot(a, 8), smallIntegerOop(120));
  EXPECT_EQ(slot(a, 9), smallIntegerOop(1010));
}

// A full host queue drops the 1025th record, and still posts interrupt 0.
TEST(HostEventQueue, FullQueueDropsAndStillInterrupts) {
  QueueHeap q;
  ASSERT_TRUE(ntHostEventQueueInitialize());
  for (int32_t i = 0; i < 1024; i++) {
    int32_t data[5] = {i, 0, 0, 0, 0};
    ntPostWindowEvent(EventPointerMove, 1, 0, 0, data, nullptr);
  }
  clearInterrupts();
  int32_t data[5] = {1024, 0, 0, 0, 0};
  ntPostWindowEvent(EventPointerMove, 1, 0, 0, data, nullptr);
  EXPECT_TRUE(vmInterruptTest(InterruptPlatformEvents));
  EXPECT_EQ(ntHostEventCount(), 1024u);
  ntDrainHostEvents(ntConvertHostEvent);
  oop a = q.eventArray();
  int32_t last = -1;
  while (q.next(a).result == q.heap.trueObj) last = smallIntegerValue(slot(a, 3));
  EXPECT_EQ(last, 1023);
}

} // namespace

namespace {

// After the drain, a registered pump Semaphore is signalled only while no
// signal waits, and the engine leaves its messages to the image; before any
// thunk exists, -o bit 27 pumps instead, and so does a slot that holds no
// Semaphore.
TEST(PollEvents, PumpSemaphoreSignalledOnce) {
  QueueHeap q;
  ASSERT_TRUE(ntHostEventQueueInitialize());
  SetMessageQueue(20);
  oop s = q.semaphore();
  int32_t slot = sysOopAllocateIndex();
  ASSERT_GT(slot, 0);
  int32_t savedIndex = pumpSemaphoreIndex;
  int savedThunks = thunksExist;
  uint64_t savedOptions = engineDebugOptions;
  pumpSemaphoreIndex = slot;
  struct Step {
    const char *what;
    bool semaphoreInSlot;
    int32_t signalsBefore;
    int thunks;
    bool bit27;
    int32_t signalsAfter;
    bool pumped;
  } steps[] = {
      {"no signal waits: one", true, 0, 1, false, 1, false},
      {"a signal waits: none more", true, 1, 1, false, 1, false},
      {"without thunks, bit 27 pumps", true, 0, 0, true, 0, true},
      {"without thunks and bit 27 it signals", true, 0, 0, false, 1, false},
      {"no Semaphore in the slot: the engine pumps", false, 0, 1, false, 0, true},
  };
  for (const Step &step : steps) {
    sysOopAtPut(step.semaphoreInSlot ? s : q.heap.nil, (uint32_t)slot);
    slotsOf(headerOf(s))[2] = smallIntegerOop(step.signalsBefore);
    thunksExist = step.thunks;
    engineDebugOptions = step.bit27 ? savedOptions | (1u << 27) : savedOptions & ~(uint64_t)(1u << 27);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    ntPostWindowEvent(EventMoved, 1, 0, 0, nullptr, nullptr);
    ntPollEvents();
    EXPECT_EQ(QueueHeap::signals(s), step.signalsAfter) << step.what;
    EXPECT_EQ(ntHostEventCount(), 0u) << step.what;
    MSG m;
    EXPECT_EQ(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) == 0, step.pumped) << step.what;
  }
  pumpSemaphoreIndex = savedIndex;
  thunksExist = savedThunks;
  engineDebugOptions = savedOptions;
}

} // namespace
