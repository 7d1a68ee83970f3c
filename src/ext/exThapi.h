// The threaded call-out pool.  A Process calls C on a pooled thread: the
// call is marshalled on the engine thread into the thread's call block,
// the Process waits on a Semaphore, the worker calls and posts interrupt 4,
// and the service converts the result into the Process's context and
// signals it.  The same records carry call-ins from threads other than the
// engine thread (workers, and threads the engine never made): the thread
// waits while the engine thread runs the callback in a Process.  Object
// memory is touched only on the engine thread; records change only under
// threadListLock.
#pragma once
#include <cstdint>
#include "hostTypes.h"
#include "mmObject.h"

// A pooled thread's call: the C function, the result's code and size and
// the argument bytes; afterwards the raw result in the argument area (a
// callback's answer for call-ins).  Grown in multiples of 128 bytes;
// blocks of nested callbacks are chained through previous.
struct ThreadedCallBlock {
  ThreadedCallBlock *previous;   // the block of the enclosing callback, or null
  uint32_t thunk;                // for a callback block: its CallThunk
  uint32_t capacity;             // bytes
  uint32_t function;
  uint32_t errorValue;           // recorded after the call
  uint8_t resultCode;
  uint8_t faulted;               // the callee raised an exception: code and address in the result words
  uint32_t resultSize;
  uint32_t argumentBytes;
  uint8_t arguments[];
};
static_assert(__builtin_offsetof(ThreadedCallBlock, arguments) == 32, "argument bytes at 32");

enum TinfoState : uint8_t {
  TinfoNascent, TinfoQuiescent, TinfoCalling, TinfoReturning, TinfoCallingBack, TinfoReturningBack, TinfoDying,
  TinfoDead,
};
// Bit 0 set: tied to one Process.
enum TinfoKind : uint8_t { TinfoFreelance = 0, TinfoTied = 1, TinfoForeign = 2, TinfoForeignTied = 3 };

// One per thread; never freed, reused through the unattached list.
struct tinfo {
  tinfo *next;
  uint32_t threadId;
  HANDLE threadHandle;           // of an engine-made thread
  HANDLE semaphore;              // the thread waits on it
  uint8_t started, waiting, state, kind;   // read across threads atomically
  uint32_t index;                // slot in soopTable and poopTable
  int32_t callOutCount;          // calls and callbacks in progress
  ThreadedCallBlock *block;
  uint32_t callInThunk;
  uint32_t callInStack;          // -1 marks a callback that failed
  uint8_t orphaned;              // its Process died during a call: retire when it returns
};

// The pool's codes reaching the image as the argument of error 11.
enum : int32_t { ThapiNoThread = -57, ThapiNotTied = -61 };
enum { PrimErrCallThread = 11 };

// Registry slot of soopTable; poopTable is the next one.  -1 until set up.
extern int32_t NBAPITableIndex;

// Start-up: makes and registers both tables, records the engine thread and
// makes the pool ready.  A second call does nothing.
void thapiInitialize();
bool thapiReady();

// A record for the Process's call, its block at least size bytes (0: no
// block); a negative CallOutStatus code when none can be had.
int32_t thapiAcquireThread(oop process, uint32_t size, tinfo **out);
// Starts the prepared call of the record's block.
void wakeThread(tinfo *t);
// The Semaphore of the record's entry in soopTable.
oop thapiSemaphoreOf(tinfo *t);
// Releases a record's claim on its Process when it serves no call and is not tied.
void clearProcessThreadEntries(tinfo *t);
// The service of interrupt 4 (engine thread).
void thapiServiceInterrupt();
// For a threaded call re-entered: the Semaphore of the record serving the
// active Process (interrupt 4 posted), or ThapiNoThread, or -45 when its
// Semaphore entry is empty.
oop thapiFindProcessSemaphore(int32_t *code);
// A call-in off the engine thread: waits until the engine has run it.
// 1, or 0 when it could not be run.
int thapiAttachForeignThread(uint32_t thunk, ThreadedCallBlock **cell, uint32_t sp);
// Primitive 1051: hands answer to the thread waiting for process's callback.
int32_t thapiReturnFromCallback(oop process, oop answer);
// A Process died or was terminated: its record lets go of it.
void releaseThreadOfProcess(oop process);
// Shows "THAPI: ..." on standard error and goes on.
void thapiReportError(const char *function, int error, int line);

// The controls of primitives 1054 to 1056.
bool thapiProcessIsTied(oop process);
int32_t thapiTieProcess(oop process);
int32_t thapiUntieProcess(oop process);
struct ThapiStatistics {
  int32_t threadLimit, retainedLimit, busyThreads, threads, foreignThreads, created, killed, processors;
};
ThapiStatistics thapiStatistics();
// Values below 0 keep the current ones; false when retained would exceed the limit.
bool thapiSetLimits(int32_t threadLimit, int32_t retainedLimit);

// Registers 1051 to 1056.
void registerThreadPoolPrimitives();
