// Engine exit.
#include "exExit.h"
#include "exOption.h"
#include "hostThread.h"
#include "hostSystem.h"

static ExitStepFunction exitSteps[ExitStepCount];
DWORD engineThreadId;
// Set when each exit begins: a step that reports a fatal error must not
// start the steps again.
static int vmExitStarted, ntExitStarted;

void exitStepInstall(ExitStep step, ExitStepFunction function) { exitSteps[step] = function; }

void exitSetEngineThread() { engineThreadId = GetCurrentThreadId(); }

bool exitOnEngineThread() { return GetCurrentThreadId() == engineThreadId; }

int exitStatus(int code) {
  int status = code & 255;
  return code != 0 && status == 0 ? 9 : status;
}

static void runSteps(int first, int last) {
  bool onEngineThread = exitOnEngineThread();
  for (int i = first; i <= last; i++)
    if (exitSteps[i] && (i != ExitStepDump || dumpOnExit)) exitSteps[i](onEngineThread);
}

// Other threads may still run: the platform's exit writes the pictures
// asked for, flushes the C streams and ends the process.
[[noreturn]] static void endProcess(int code) { ExitProcess((UINT)exitStatus(code)); }

void vmExit(int code) {
  if (__atomic_exchange_n(&vmExitStarted, 1, __ATOMIC_SEQ_CST) || __atomic_load_n(&ntExitStarted, __ATOMIC_SEQ_CST))
    endProcess(code);
  runSteps(ExitStepDump, ExitStepGraphics);
  ntExit(code);
}

void ntExit(int code) {
  if (__atomic_exchange_n(&ntExitStarted, 1, __ATOMIC_SEQ_CST)) endProcess(code);
  runSteps(ExitStepSockets, ExitStepInputMethod);
  endProcess(code);
}
