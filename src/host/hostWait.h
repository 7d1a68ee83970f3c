// The one wait primitive: every waitable object changes state under one
// lock and wakes every waiter, which then looks again at what it waits for.
#pragma once
#include "hostHandle.h"

struct HostWaitable : HostObject {
  bool (*isSignalled)(HostWaitable *object);
  void (*acquire)(HostWaitable *object);  // takes what a satisfied wait consumes; may be null
};

void hostWaitLock();
// Takes the lock unless another thread holds it; answers whether it did.
bool hostWaitTryLock();
void hostWaitUnlock();
// Wakes every waiter; called with the lock held after a state change.
void hostWaitWakeAll();
// Waits for the objects (all or any), or for extra(extraData) to turn true
// (answering WAIT_OBJECT_0 + count), at most milliseconds.
DWORD hostWaitObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds,
                      bool (*extra)(void *), void *extraData);

// A wait with an extra condition (a message wait) reports, with the lock
// held, each sleep (the block) and each wake-up (null), so that the window
// system can tell when every GUI thread sleeps with nothing to do.
struct HostWaitBlock {
  DWORD count;
  HostWaitable *const *objects;
  bool (*extra)(void *);
  void *extraData;
};
extern void (*hostWaitBlockHook)(const HostWaitBlock *block);
// Whether the wait would end now (without taking anything); lock held.
bool hostWaitBlockReady(const HostWaitBlock *block);
