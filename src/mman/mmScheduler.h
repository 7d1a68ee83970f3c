// The process scheduler and semaphores.  Processes, ready lists and
// semaphores are image objects; the engine only links and unlinks them and
// switches between the processes' contexts.  Engine thread only.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Slots the engine uses (the image depends on these indices).
enum : uint32_t {
  SchedReadyLists = 0, SchedActiveProcess = 1,
  ListFirstLink = 0, ListLastLink = 1,
  ProcNextLink = 0, ProcSuspendedContext = 1, ProcPriority = 2, ProcMyList = 3,
  SemaExcessSignals = 2,
  ProcSlots = 4, SemaSlots = 3,
};

// Debugging bit of -o: never idle-wait when no process is ready.
enum : uint64_t { DebugNoIdleWait = 0x2000 };

// Highest priority that may hold a ready process (a hint; 0 none).
extern uint32_t topReadyPriority;

// The first ready process of the highest priority, unlinked; dead ones
// (no suspended context) are released and skipped.  0 when none is ready.
oop wakeHighestPriority();
// The waiter of highest priority (first among equals), unlinked; nil when none.
oop removeHighestPriorityProcess(oop list);
void removeProcessFromList(oop process, oop list);
// Appends the process to the ready list of its priority.
void makeReady(oop process);
// Appends the process to a list (a ready list or a Semaphore) and sets its myList.
void linkProcessLast(oop process, oop list);
// A pointer object with at least n slots.
bool hasPointerSlots(oop o, uint32_t n);
// An instance of the Semaphore class (registry slot 13) or of a subclass.
bool isSemaphoreObject(oop o);
// Priority of a process, taken into 1..the number of ready lists.
uint32_t processPriority(oop process);
// Saves the active process's context (none with discard) and resumes the
// next ready process, idling while none is; never returns.
[[noreturn]] void transferToProcess(int discard);
// Start-up: runs the first process; never returns.
[[noreturn]] void activateFirstProcess();
// Signals a Semaphore from an engine routine; posts interrupt 8 when the
// woken process outranks the active one (or none is active).
void signalSemaphore(oop semaphore);
// The wait of the C-call layer: 0 when a surplus signal was consumed;
// otherwise the process waits and later resumes at the primitive's restart
// point with value.
uint32_t semaphoreWaitFromC(oop semaphore, oop value);
// Signal of primitive 85 and signalSemaphore: counts a surplus signal (0)
// or readies the waiter of highest priority to resume after its primitive.
oop semaphoreSignalOnce(oop semaphore);
// Interrupt 8: the active process goes behind its equals and the processor is handed on.
void preemptActiveProcess();
// Stores a new priority into the active process; answers the old one.
oop setActivePriority(oop priority);
// The number of ready lists, as a SmallInteger.
oop processorPriorityCount();
// Whether the scheduler object and its ready lists have the shape the engine relies on.
bool schedulerIsSound();

void registerSchedulerPrimitives();

// Of the threaded call-out pool: a Process died or was terminated, and the
// pool's record lets go of it.
void releaseThreadOfProcess(oop process);
