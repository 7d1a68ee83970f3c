/*
 * Chooses between two ways of handling waiting window messages. With both callback variables set
 * to usable objects, a waiting message is left in the queue and the image is sent the event;
 * otherwise the messages are dispatched here.
 */
#include "ntpump.h"
#include "exMessage.h"
#include "exVariable.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "hostMessage.h"

int32_t callbackEventClassIndex = -1, callbackEventSelectorIndex = -1;

static oop anyValue(oop, RegisteredVariable *) { return 0; }

// The numbers 18 and 21 match the lengths of the two names, so a renamed variable needs its number
// changed too.
static RegisteredVariable eventClassVariable = {"callbackEventClass", (uint32_t)(uintptr_t)&callbackEventClassIndex,
                                                anyValue, 18, VarRegistryIndexAt, 0};
static RegisteredVariable eventSelectorVariable = {
    "callbackEventSelector", (uint32_t)(uintptr_t)&callbackEventSelectorIndex, anyValue, 21, VarRegistryIndexAt, 0};

void ntCallbackEventsInstall() {
  registerEngineVariable(&eventClassVariable);
  registerEngineVariable(&eventSelectorVariable);
}

// Whether a message waits in the engine thread's queue.
static bool ntMessagePending() {
  MSG message;
  return PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD) != 0;
}

void ntDispatchPendingMessages() {
  MSG message;
  // Runs until the queue is empty, so messages posted by a handler during the loop are dispatched
  // as well.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

oop ntPumpMessages() {
  // The index tests come first because -1 must not be used to index sysOops.
  if (callbackEventClassIndex > 0 && callbackEventSelectorIndex > 0 &&
      sysOops[callbackEventClassIndex] != nilObject() && sysOops[callbackEventSelectorIndex] != nilObject()) {
    if (!ntMessagePending()) return 0;
    return sendMessageNoArguments(sysOops[callbackEventClassIndex], sysOops[callbackEventSelectorIndex], nullptr, 0);
  }
  ntDispatchPendingMessages();
  return 0;
}

void ntClearPumpSignals() {
  if (pumpSemaphoreIndex > 0 && hasPointerSlots(sysOops[pumpSemaphoreIndex], SemaSlots))
    slotsOf(headerOf(sysOops[pumpSemaphoreIndex]))[SemaExcessSignals] = smallIntegerOop(0);
  ntPumpMessages();
}
