// The engine thread's input: the event poll of interrupt 0, the pump of its
// own posted messages, and the scheduler's idle step.
#pragma once

// Socket readiness first, then the engine thread's messages.
void ntPollEvents();
// Removes and dispatches every message waiting for the engine thread.
void ntPumpMessages();
// The scheduler's idle step when no process is ready: the idle wait, then the pump.
void ntIdleWait();
