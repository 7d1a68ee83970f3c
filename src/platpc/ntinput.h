// The engine's input queue: a growing ring of pages of event records, read
// by the image one at a time with primitive 914 after a signal of its input
// Semaphore per event.
#pragma once
#include <cstdint>
#include "nthostevent.h"

enum : uint32_t { InputRecordWords = 10, InputPageRecords = 512 };

// Words 0 type oop, 1 window id, 2 time, 3-7 data, 8-9 the pair (key value
// and state for keys, state and SmallInteger 0 otherwise).
struct InputEventRecord {
  uint32_t word[InputRecordWords];
};

struct InputQueuePage {
  InputQueuePage *previous, *next;
  uint32_t writeCount, readIndex;
  InputEventRecord records[InputPageRecords];
  uint8_t platformBytes[InputPageRecords][EventPlatformBytes];
};

extern InputQueuePage *inputWritePage, *inputReadPage;
extern int inputSemaphoreSet;
extern uint32_t inputPendingCount;

// Allocates the first two pages and registers 913-915.
void initInputQueue();
void ntConvertHostEvent(const HostEventRecord *h);
void postInputEvent(uint32_t type, uint32_t windowId, uint32_t time, const uint32_t *data, uint32_t state,
                    const uint32_t *raw);
void postInputEventWithBlock(uint32_t windowId, uint32_t time, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3,
                             int press, uint32_t modifiers, uint32_t key, uint32_t state, const uint32_t *raw);
void enqueueInputEvent(uint32_t type, uint32_t windowId, uint32_t time, const uint32_t *data, const uint32_t *pair,
                       const uint32_t *raw);
// Pages in the ring (tests).
uint32_t ntInputPageCount();
