// The pump of the engine thread's own messages: callback events let the
// image pump (a pending message sends "callbackEventSelector" to
// "callbackEventClass"); the pump Semaphore's surplus is cleared when the
// image calls back after pumping.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Registry indices of the engine variables "callbackEventClass" and
// "callbackEventSelector", -1 until the image sets them.
extern int32_t callbackEventClassIndex, callbackEventSelectorIndex;

// Registers the two engine variables.
void ntCallbackEventsInstall();
// Every waiting message of the calling thread translated and dispatched.
void ntDispatchPendingMessages();
// Raises a callback event, or pumps: the answer of the event's send, or 0.
oop ntPumpMessages();
// The pump Semaphore's excess signals to 0, then ntPumpMessages.
void ntClearPumpSignals();
