// The poll thread: every 50 ms while it runs and the engine is busy, the
// input interrupt, so that a busy engine still looks at its input.  Long
// operations pause it with a nesting count; the idle wait pauses it while
// the engine sleeps.
#include "ntalarm.h"
#include "hostThread.h"
#include "vmInterrupt.h"

DWORD ntPollThread(LPVOID parameter) {
  for (uint32_t request = controlTake(AlarmPoll); controlState(request) != ThreadExit; request = controlTake(AlarmPoll)) {
    DWORD result = WaitForSingleObject(alarmState.semaphores[AlarmPoll], controlState(request) == ThreadRun ? 50 : INFINITE);
    if (result == WAIT_FAILED) alarmFatal("poll semaphore WaitForSingleObject failed");
    if (result == WAIT_TIMEOUT && __atomic_load_n(&threadControl[AlarmPoll].request, __ATOMIC_SEQ_CST) == request &&
        !__atomic_load_n(&alarmState.engineIdle, __ATOMIC_SEQ_CST))
      vmInterruptSetAndWake(InterruptPlatformEvents, 2, 0);
  }
  return 0;
}

void ntPollSetState(uint32_t state) { controlSet(AlarmPoll, state); }

void ntPollResume() {
  if (alarmState.threads[AlarmPoll] && !controlIs(AlarmPoll, ThreadRun)) ntPollSetState(ThreadRun);
}

// Compared with the state wanted, so that a paused thread can still be stopped.
void ntPollPauseOrStop(int stop) {
  uint32_t state = stop ? ThreadExit : ThreadPause;
  if (alarmState.threads[AlarmPoll] && !controlIs(AlarmPoll, state)) ntPollSetState(state);
}

void ntPollRequest(uint32_t state) {
  if (alarmState.threads[AlarmPoll] &&
      controlState(__atomic_load_n(&threadControl[AlarmPoll].request, __ATOMIC_SEQ_CST)) != state)
    controlPost(AlarmPoll, state);
}

void ntPollDisable() {
  if (++alarmState.pollPauseCount == 1) ntPollPauseOrStop(0);
}

void ntPollEnable() {
  if (--alarmState.pollPauseCount <= 0) {
    ntPollResume();
    alarmState.pollPauseCount = 0;
  }
}

void ntPollReset() {
  ntPollResume();
  alarmState.pollPauseCount = 0;
}
