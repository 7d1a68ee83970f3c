// The sampling profiler: a timer on the engine thread's CPU-time clock
// signals the engine thread itself each period; the handler, on its signal
// stack, hands the interrupted instruction pointer to the code profile's
// tick.  No sample is taken while profiling is paused or while the engine
// thread is in its blocking idle wait.  The timer takes the profile
// thread's place, so a state is acknowledged as soon as it is set.
#include "ntalarm.h"
#include "hostClock.h"
#include "hostSampler.h"
#include "hostThread.h"
#include "vmTranIface.h"

ProfileState profileState;

extern "C" char __executable_start, etext;

static void ntProfileSample(DWORD eip) {
  if (controlState(__atomic_load_n(&threadControl[AlarmProfile].request, __ATOMIC_SEQ_CST)) != ThreadRun ||
      __atomic_load_n(&alarmState.inWait, __ATOMIC_SEQ_CST))
    return;
  tProfileTick(eip);
}

void ntProfileSetRange(uint32_t zoneStart, uint32_t zoneSize) {
  profileState.zoneStart = zoneStart;
  profileState.zoneEnd = zoneStart + zoneSize;
  profileState.codeStart = (uint32_t)(uintptr_t)&__executable_start;
  profileState.codeEnd = (uint32_t)(uintptr_t)&etext;
  profileState.engineThreadId = GetCurrentThreadId();
}

void ntProfileInitialize() {
  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) alarmFatal("couldn't get timer resolution info");
  profileState.period = caps.wPeriodMin ? caps.wPeriodMin : 1;
  DWORD engine = profileState.engineThreadId ? profileState.engineThreadId : GetCurrentThreadId();
  if (!hostSamplerCreate(engine, ntProfileSample)) alarmFatal("couldn't create profile thread");
  profileState.made = true;
}

void ntProfileSetState(uint32_t state) {
  uint32_t word = controlRequest(AlarmProfile, state);
  if (!hostSamplerSetPeriod(state == ThreadRun ? profileState.period : 0)) alarmFatal("couldn't signal profile semaphore");
  __atomic_store_n(&threadControl[AlarmProfile].acknowledgement, word, __ATOMIC_SEQ_CST);
}

void ntProfileStart() {
  if (!profileState.made) ntProfileInitialize();
  if (profileState.made && !controlIs(AlarmProfile, ThreadRun)) ntProfileSetState(ThreadRun);
}

void ntProfilePauseOrStop(int stop) {
  uint32_t state = stop ? ThreadExit : ThreadPause;
  if (profileState.made && !controlIs(AlarmProfile, state)) ntProfileSetState(state);
}
