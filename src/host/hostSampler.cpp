/*
 * Puts a POSIX CPU-time timer and a SIGPROF handler behind three calls. hostSamplerCreate stores
 * the routine, installs onSample and makes the timer; hostSamplerSetPeriod then arms or stops it,
 * and hostSamplerPeriod reads the setting back from the kernel. samplerMade guards the use of
 * samplerTimer, so creation must come first, and a fork clears the flag in the child.
 */
#include "hostSampler.h"
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <ctime>
#include <ucontext.h>
#include "hostError.h"

static timer_t samplerTimer;
static bool samplerMade;
static HostSampleRoutine sampleRoutine;

// A child of fork inherits no timer.
static void forgetTimer() { samplerMade = false; }

// The kernel's clock id of a thread's CPU time (its per-thread, scheduler
// clock), as pthread_getcpuclockid makes it.
static clockid_t threadCpuClock(DWORD threadId) { return (clockid_t)((~threadId << 3) | 4 | 2); }

static void onSample(int signalNumber, siginfo_t *info, void *context) {
  // A SIGPROF raised by other means, such as kill, carries another si_code and is not taken as a
  // sample.
  if (info->si_code != SI_TIMER) return;
  HostSampleRoutine routine = __atomic_load_n(&sampleRoutine, __ATOMIC_SEQ_CST);
  if (routine) routine((DWORD)((ucontext_t *)context)->uc_mcontext.gregs[REG_EIP]);
}

BOOL hostSamplerCreate(DWORD threadId, HostSampleRoutine routine) {
  // Set before the handler goes in, so the first signal already finds it; atomic because onSample
  // may read it while another thread replaces it.
  __atomic_store_n(&sampleRoutine, routine, __ATOMIC_SEQ_CST);
  if (samplerMade) return TRUE;
  struct sigaction action = {};
  action.sa_sigaction = onSample;
  // Restarted calls keep the sampled thread's reads and writes whole.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGPROF;
  event._sigev_un._tid = (pid_t)threadId;
  if (sigaction(SIGPROF, &action, nullptr) != 0 || timer_create(threadCpuClock(threadId), &event, &samplerTimer) != 0) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  static pthread_once_t forkOnce = PTHREAD_ONCE_INIT;
  pthread_once(&forkOnce, [] { pthread_atfork(nullptr, nullptr, forgetTimer); });
  samplerMade = true;
  return TRUE;
}

BOOL hostSamplerSetPeriod(DWORD milliseconds) {
  if (!samplerMade) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  itimerspec period = {};
  period.it_interval.tv_sec = milliseconds / 1000;
  period.it_interval.tv_nsec = (long)(milliseconds % 1000) * 1000000;
  // The first expiry comes after one full period. 1500 ms gives 1 s and 500000000 ns; 0 leaves
  // it_value zero, which disarms the timer.
  period.it_value = period.it_interval;
  if (timer_settime(samplerTimer, 0, &period, nullptr) != 0) {
    hostSetErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD hostSamplerPeriod() {
  itimerspec period;
  if (!samplerMade || timer_gettime(samplerTimer, &period) != 0) return 0;
  if (period.it_value.tv_sec == 0 && period.it_value.tv_nsec == 0) return 0;
  return (DWORD)(period.it_interval.tv_sec * 1000 + period.it_interval.tv_nsec / 1000000);
}
