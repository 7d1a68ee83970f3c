// Sampling of one thread's instruction pointer.  A timer on that thread's
// CPU-time clock sends the thread itself SIGPROF (SIGEV_THREAD_ID) each
// period of CPU time it uses; the handler runs on the thread's signal stack
// and hands the interrupted EIP to the sampler's routine, which must be
// async-signal-safe.  A thread that waits uses no CPU time and is not
// sampled.  One sampler exists per process; a child of fork has none.
#pragma once
#include "hostTypes.h"

typedef void (*HostSampleRoutine)(DWORD eip);

// Makes the sampler, disarmed, for the thread (a GetCurrentThreadId value
// of a running thread).  A second call changes only the routine.  FALSE
// with the error when the timer cannot be made.
BOOL hostSamplerCreate(DWORD threadId, HostSampleRoutine routine);
// Arms the timer with the period in milliseconds, or disarms it with 0.
BOOL hostSamplerSetPeriod(DWORD milliseconds);
// The armed period in milliseconds, 0 when disarmed or not made.
DWORD hostSamplerPeriod();
