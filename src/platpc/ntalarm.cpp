// The delay thread and the handshake of the alarm threads.  The due time is
// written only while the delay thread has acknowledged a pause, and is a
// 64-bit atomic besides, so the thread never reads half of one.  Arming
// does not wait for the thread: the next setter waits for the
// acknowledgement of its own, later request.
#include "ntalarm.h"
#include "exError.h"
#include "exExit.h"
#include "exTimer.h"
#include "hostThread.h"
#include "ntprofile.h"
#include "nttime.h"
#include "vmInterrupt.h"

static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0), "the due time is read without a lock");

// Delay paused, poll running, profiler paused; none has started yet.
static constexpr ThreadControlWords initialControl[AlarmThreadCount] = {
    {ThreadPause, ThreadExit}, {ThreadRun, ThreadExit}, {ThreadPause, ThreadExit}};
ThreadControlWords threadControl[AlarmThreadCount] = {initialControl[0], initialControl[1], initialControl[2]};
AlarmState alarmState;
void (*ntDelayDueHook)(uint64_t due);

static uint32_t requestSequence;

static const char *const signalFailures[AlarmThreadCount] = {
    "couldn't signal delay semaphore", "couldn't signal poll semaphore", "couldn't signal profile semaphore"};

static uint32_t load(const uint32_t *word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
static void store(uint32_t *word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }

void alarmFatal(const char *message) { reportError(message, ErrorCausePlatform | ErrorSeverityFatal, __FILE__, __LINE__); }

bool controlIs(AlarmThread thread, uint32_t state) {
  uint32_t request = load(&threadControl[thread].request);
  return controlState(request) == state && load(&threadControl[thread].acknowledgement) == request;
}

uint32_t controlRequest(AlarmThread thread, uint32_t state) {
  uint32_t word = __atomic_add_fetch(&requestSequence, 1, __ATOMIC_SEQ_CST) << 2 | state;
  store(&threadControl[thread].request, word);
  return word;
}

uint32_t controlPost(AlarmThread thread, uint32_t state) {
  uint32_t word = controlRequest(thread, state);
  if (!ReleaseSemaphore(alarmState.semaphores[thread], 1, nullptr)) alarmFatal(signalFailures[thread]);
  return word;
}

static bool threadEnded(AlarmThread thread) {
  return alarmState.threads[thread] && WaitForSingleObject(alarmState.threads[thread], 0) == WAIT_OBJECT_0;
}

void controlSet(AlarmThread thread, uint32_t state) {
  uint32_t word = controlPost(thread, state);
  // A fatal error on the thread itself exits through here: it is not in
  // its wait, and takes the request on its own.
  if (GetCurrentThreadId() == alarmState.threadIds[thread]) {
    store(&threadControl[thread].acknowledgement, word);
    return;
  }
  while (load(&threadControl[thread].acknowledgement) != word && !threadEnded(thread)) Sleep(0);
}

uint32_t controlTake(AlarmThread thread) {
  uint32_t word = load(&threadControl[thread].request);
  store(&threadControl[thread].acknowledgement, word);
  return word;
}

// Armed: until the due time, rounded up so that the post is not early, at
// least 1 ms, so that a due time passed is posted again about every
// millisecond until the engine re-arms or pauses.
static DWORD delayTimeout(uint32_t request) {
  if (controlState(request) != ThreadRun) return INFINITE;
  uint64_t now = ntMicrosecondClock(), due = __atomic_load_n(&alarmState.dueTime, __ATOMIC_SEQ_CST);
  if (ntDelayDueHook) ntDelayDueHook(due);
  uint64_t milliseconds = now < due ? (due - now + 999) / 1000 : 1;
  return milliseconds < 1 ? 1 : milliseconds >= INFINITE ? INFINITE - 1 : (DWORD)milliseconds;
}

static DWORD ntDelayThread(LPVOID parameter) {
  for (uint32_t request = controlTake(AlarmDelay); controlState(request) != ThreadExit;
       request = controlTake(AlarmDelay)) {
    DWORD result = WaitForSingleObject(alarmState.semaphores[AlarmDelay], delayTimeout(request));
    if (result == WAIT_FAILED) alarmFatal("delay semaphore WaitForSingleObject failed");
    // A request that changed meanwhile has its own due time.
    if (result == WAIT_TIMEOUT && load(&threadControl[AlarmDelay].request) == request)
      vmInterruptSetAndWake(InterruptTimer, 2, 0);
  }
  return 0;
}

static void stopProfile(bool onEngineThread) { ntProfilePauseOrStop(1); }
static void pauseDelay(bool onEngineThread) { ntAlarmPause(); }
static void shutDownAlarms(bool onEngineThread) { ntAlarmShutdown(); }

// The threads start once per process; a child of fork, which has lost
// them, starts its own.
static bool alarmThreadsRun() {
  return alarmState.threads[AlarmDelay] && WaitForSingleObject(alarmState.threads[AlarmDelay], 0) == WAIT_TIMEOUT;
}

// A start after a stop: the handles of threads that have ended, and their
// semaphores, are closed before the state is made anew.
static void closeEndedThreads() {
  bool anyLeft = false;
  for (int i = 0; i < AlarmThreadCount; i++) {
    HANDLE t = alarmState.threads[i];
    if (!t) continue;
    if (WaitForSingleObject(t, 0) != WAIT_OBJECT_0) {
      anyLeft = true;
      continue;
    }
    CloseHandle(t);
    if (alarmState.semaphores[i]) CloseHandle(alarmState.semaphores[i]);
  }
  if (!anyLeft && alarmState.wakeup) CloseHandle(alarmState.wakeup);
}

void ntAlarmInitialize() {
  if (alarmThreadsRun()) return;
  closeEndedThreads();
  alarmState = AlarmState{};
  profileState.made = false;
  for (int i = 0; i < AlarmThreadCount; i++) threadControl[i] = initialControl[i];
  DWORD priorityClass = (DWORD)ntIniGetInt(u"PriorityClass", 0) & 0x1E0;
  if (priorityClass && !SetPriorityClass(GetCurrentProcess(), priorityClass)) alarmFatal("SetPriorityClass failed");
  alarmState.semaphores[AlarmDelay] = CreateSemaphoreW(nullptr, 0, 65535, nullptr);
  alarmState.semaphores[AlarmPoll] = CreateSemaphoreW(nullptr, 0, 65535, nullptr);
  alarmState.wakeup = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  if (!alarmState.semaphores[AlarmDelay] || !alarmState.semaphores[AlarmPoll] || !alarmState.wakeup)
    alarmFatal("couldn't create alarm subsystem semaphores");
  alarmState.threads[AlarmDelay] = CreateThread(nullptr, 0, ntDelayThread, nullptr, 0, &alarmState.threadIds[AlarmDelay]);
  alarmState.threads[AlarmPoll] = CreateThread(nullptr, 0, ntPollThread, nullptr, 0, &alarmState.threadIds[AlarmPoll]);
  if (!alarmState.threads[AlarmDelay] || !alarmState.threads[AlarmPoll]) alarmFatal("couldn't create alarm subsystem threads");
  if (!SetThreadPriority(alarmState.threads[AlarmDelay], THREAD_PRIORITY_TIME_CRITICAL) ||
      !SetThreadPriority(alarmState.threads[AlarmPoll], THREAD_PRIORITY_ABOVE_NORMAL))
    alarmFatal("couldn't set alarm subsystem thread priorities");
  exitStepInstall(ExitStepProfile, stopProfile);
  exitStepInstall(ExitStepAlarmPause, pauseDelay);
  exitStepInstall(ExitStepAlarmShutdown, shutDownAlarms);
  if (!controlIs(AlarmPoll, ThreadRun)) ntPollSetState(ThreadRun);
}

int ntAlarmSchedule(uint64_t due, uint64_t *retryAt) {
  uint64_t now = ntMicrosecondClock();
  if (now >= due) {
    checkWakeupTimer();
    return 1;
  }
  if (due - now > AlarmLongestWait) {
    if (retryAt) *retryAt = now + AlarmLongestWait;
    return 0;
  }
  if (!controlIs(AlarmDelay, ThreadPause)) controlSet(AlarmDelay, ThreadPause);
  __atomic_store_n(&alarmState.dueTime, due, __ATOMIC_SEQ_CST);
  controlPost(AlarmDelay, ThreadRun);
  return 1;
}

static void setDelayState(uint32_t state) {
  if (alarmState.semaphores[AlarmDelay] && !controlIs(AlarmDelay, state)) controlSet(AlarmDelay, state);
}

void ntAlarmPause() { setDelayState(ThreadPause); }
void ntAlarmStop() { setDelayState(ThreadExit); }

void ntAlarmShutdown() {
  if (controlState(load(&threadControl[AlarmProfile].acknowledgement)) != ThreadExit) ntProfilePauseOrStop(1);
  if (controlState(load(&threadControl[AlarmPoll].acknowledgement)) != ThreadExit) ntPollPauseOrStop(1);
  ntAlarmStop();
}
