// The one wait primitive: every waitable object changes state under one
// lock and wakes every waiter, which then looks again at what it waits for.
#pragma once
#include "hostHandle.h"

struct HostWaitable : HostObject {
  bool (*isSignalled)(HostWaitable *object);
  void (*acquire)(HostWaitable *object);  // takes what a satisfied wait consumes; may be null
};

void hostWaitLock();
void hostWaitUnlock();
// Wakes every waiter; called with the lock held after a state change.
void hostWaitWakeAll();
// Waits for the objects (all or any), or for extra(extraData) to turn true
// (answering WAIT_OBJECT_0 + count), at most milliseconds.
DWORD hostWaitObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds,
                      bool (*extra)(void *), void *extraData);
