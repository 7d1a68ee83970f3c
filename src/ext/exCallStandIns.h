// Stand-ins for routines of other layers that the C-call layer calls.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "hostTypes.h"
#include "mmObject.h"

// The threaded call-out pool: a pooled thread's call block and record.
struct ThreadedCallBlock {
  ThreadedCallBlock *previous;   // the block of the enclosing callback, or null
  uint32_t thunk;
  uint32_t capacity;
  uint32_t function;
  uint32_t errorValue;
  uint8_t resultCode;
  uint32_t resultSize;
  uint32_t argumentBytes;
  uint8_t arguments[];           // afterwards the raw result
};
static_assert(__builtin_offsetof(ThreadedCallBlock, arguments) == 32, "argument bytes at 32");

struct tinfo {
  tinfo *next;
  uint32_t threadId;
  HANDLE threadHandle;
  HANDLE semaphore;
  uint8_t started, waiting, state, kind;
  uint32_t index;
  int32_t callOutCount;
  ThreadedCallBlock *block;
  uint32_t callInThunk;
  uint32_t callInStack;
};
// Releases a record's claim on its Process when it serves no call.
void clearProcessThreadEntries(tinfo *t);
