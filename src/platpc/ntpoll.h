// The engine thread's input: the event poll of interrupt 0 and the
// scheduler's idle step (the pump is ntpump.h's).
#pragma once

// Socket readiness first, then the engine thread's messages.
void ntPollEvents();
// The scheduler's idle step when no process is ready: the idle wait, then the pump.
void ntIdleWait();
