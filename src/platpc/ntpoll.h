// The engine thread's input: the event poll of interrupt 0 and the
// scheduler's idle step (the pump is ntpump.h's).
#pragma once

// Socket readiness, the host events, then the pump or its Semaphore.
void ntPollEvents();
// The scheduler's idle step when no process is ready: ends a pending
// end-session pause, waits, then pumps.
void ntIdleWait();
