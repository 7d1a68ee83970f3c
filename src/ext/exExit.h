// Every way out of the engine passes through vmExit.
#pragma once
#include "hostTypes.h"

// The steps of the exit, in the order they run.  The layers that need to
// shut something down install their step when they start.
enum ExitStep {
  ExitStepDump,           // crash dump to "stack.txt" (only with -xq)
  ExitStepProfile,        // stop the profile thread
  ExitStepAlarmPause,     // pause the delay thread
  ExitStepGraphics,       // release graphics resources
  ExitStepSockets,        // close sockets, stop their watcher threads
  ExitStepHandles,        // release registered handles, windows first
  ExitStepAlarmShutdown,  // stop the alarm threads
  ExitStepInputMethod,    // free the input-method library
  ExitStepCount
};
// A step is told whether the exiting thread is the engine thread.
typedef void (*ExitStepFunction)(bool onEngineThread);

void exitStepInstall(ExitStep step, ExitStepFunction function);
// Records the calling thread as the engine thread (the start-up's thread)
// in engineThreadId, which the C-call layer tests too.
void exitSetEngineThread();
// Whether the calling thread is the engine thread.
bool exitOnEngineThread();
extern DWORD engineThreadId;

// The engine exit: dump (with -xq), profile, delay thread and graphics
// steps, then ntExit.  Never returns.
[[noreturn]] void vmExit(int code);
// The platform exit: the socket, handle, alarm and input-method steps, then
// the C streams are flushed and the process ends with status code & 255, or
// 9 when the code is non-zero with a zero low byte.  Never returns.
[[noreturn]] void ntExit(int code);
// The exit status of a code.
int exitStatus(int code);
