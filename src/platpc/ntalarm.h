// The threads that watch time for the engine thread, and its idle wait.
// The delay thread posts the timer interrupt at the armed due time; the
// poll thread posts the input interrupt every 50 ms while the engine is
// busy; the profiler samples the engine thread's instruction pointer.
//
// Each obeys a request word and answers in an acknowledgement word: the
// state (0 run, for the delay thread armed; 1 paused; 2 exit) in the low two
// bits, the request's sequence number above them.  A thread copies the
// request into its acknowledgement when it starts and after every wait, so
// a setter waits for the acknowledgement of its own request, never for an
// earlier one's.
#pragma once
#include <cstdint>
#include "hostTypes.h"

enum AlarmThread { AlarmDelay, AlarmPoll, AlarmProfile, AlarmThreadCount };
enum : uint32_t { ThreadRun = 0, ThreadPause = 1, ThreadExit = 2, ThreadStateMask = 3 };

// Read and written with sequentially consistent atomics.
struct ThreadControlWords {
  uint32_t request;          // written by the setters
  uint32_t acknowledgement;  // written by the thread
};
extern ThreadControlWords threadControl[AlarmThreadCount];

inline uint32_t controlState(uint32_t word) { return word & ThreadStateMask; }

struct AlarmState {
  HANDLE semaphores[AlarmThreadCount];  // released to make a thread look at its request (none for the profiler)
  HANDLE threads[AlarmThreadCount];
  DWORD threadIds[AlarmThreadCount];
  HANDLE wakeup;               // ends the idle wait; maximum count 1
  alignas(8) uint64_t dueTime; // the delay thread's target, microseconds on the engine clock (atomic)
  int32_t pollPauseCount;      // nesting of ntPollDisable
  uint32_t engineIdle;         // 1 while the engine thread is in ntWaitForEvent (atomic)
  uint32_t inWait;             // 1 during the blocking wait itself: no samples then (atomic)
};
extern AlarmState alarmState;

// What the profiler samples: the code-cache zone, the engine's own code,
// the engine thread and the sampling period.
struct ProfileState {
  uint32_t zoneStart, zoneEnd;
  uint32_t codeStart, codeEnd;
  DWORD engineThreadId;
  uint32_t period;  // milliseconds of the engine thread's CPU time
  bool made;        // the sampling timer exists
};
extern ProfileState profileState;

// The longest finite wait: (2^32 - 2) milliseconds.
const uint64_t AlarmLongestWait = 4294967294000ull;

// Start-up (from ntTimeInitialize): priority class, semaphores, the delay
// and poll threads, the exit steps that stop them.
void ntAlarmInitialize();
// Arms the delay thread for due; a due time already reached serves the
// timer at once.  Answers 0 without arming, storing the retry time, when
// due lies beyond the longest wait.
int ntAlarmSchedule(uint64_t due, uint64_t *retryAt);
void ntAlarmPause();
void ntAlarmStop();
// Exit: stops the profiler, the poll thread and the delay thread.
void ntAlarmShutdown();

void ntPollSetState(uint32_t state);
void ntPollResume();
void ntPollPauseOrStop(int stop);
// Nesting-counted pause and resume of polling around long operations.
void ntPollDisable();
void ntPollEnable();
void ntPollReset();
// Asks for the state without waiting for the thread to take it: the idle
// wait's pause and resume, safe because the thread also looks at engineIdle.
void ntPollRequest(uint32_t state);
DWORD ntPollThread(LPVOID parameter);

// The engine thread's idle wait: until a message, a wake-up or the armed
// due time.
void ntWaitForEvent();
// Ends the idle wait when the engine is idle or force is set; tag is unused.
void ntWakeEngine(uint32_t tag, uint32_t force);

// Keeps the code-cache zone and the engine's code as the profiled ranges;
// the calling thread is the one sampled (the memory boot's).
void ntProfileSetRange(uint32_t zoneStart, uint32_t zoneSize);
void ntProfileInitialize();
void ntProfileStart();
void ntProfilePauseOrStop(int stop);
void ntProfileSetState(uint32_t state);

// The handshake.  controlIs: the request has the state and is acknowledged.
bool controlIs(AlarmThread thread, uint32_t state);
// Writes a new request with the state; answers it.
uint32_t controlRequest(AlarmThread thread, uint32_t state);
// Writes the request and releases the thread's semaphore; answers the request.
uint32_t controlPost(AlarmThread thread, uint32_t state);
// Writes the request and waits for its acknowledgement.  A thread that
// sets its own state acknowledges it itself; an ended thread is not waited for.
void controlSet(AlarmThread thread, uint32_t state);
// The thread's step after each wait: copies the request into the acknowledgement.
uint32_t controlTake(AlarmThread thread);
// A fatal platform error of this layer (code 0x2400).
void alarmFatal(const char *message);

// Test hooks: the due time as the delay thread reads it, and the result of
// each blocking idle wait.
extern void (*ntDelayDueHook)(uint64_t due);
extern void (*ntWaitForEventHook)(DWORD result);
