// Socket channels and their watcher threads.  Sockets are non-blocking; a
// watcher thread per group of at most 63 sockets waits for their network
// events, posts the input interrupt and parks; the engine thread then reads
// the events, marks the descriptors and signals the Semaphores attached.
#pragma once
#include <cstdint>
#include "hostSocket.h"
#include "hostThread.h"
#include "mmObject.h"
#include "ntio.h"

enum : uint32_t { SocketGroupSize = 63 };
enum SocketGroupState : uint32_t { GroupStop = 0, GroupWaiting = 1, GroupPending = 2 };

struct SocketGroup {
  SocketGroup *next;
  HANDLE semaphore;  // released to let the watcher continue
  HANDLE thread;
  DWORD threadId;
  volatile uint32_t state;
  uint32_t count;
  WSAEVENT events[SocketGroupSize + 1];          // 0: the control event
  IoDescriptor *descriptors[SocketGroupSize + 1];  // 1 to count
};

// Newest group first.
extern SocketGroup *socketGroups;
// Set by primitive 698 once Winsock answered version 2 or later.
extern bool winsockStarted;
// Registry slot of the socket address class (below 1: none yet).
extern int32_t socketAddressClassIndex;

// Gives a zeroed descriptor (from ntIoNewDescriptor) the socket functions
// and two external semaphore slots; false with *error 12 when none is free.
bool ntSocketInitDescriptor(IoDescriptor *d, uint32_t *error);
// A kind-1 descriptor, or null with *error.
IoDescriptor *ntSocketNewDescriptor(uint32_t *error);
// Frees the semaphore slots and the descriptor.
void ntSocketFreeDescriptor(IoDescriptor *d);

// 0, or an error object (the channel's slot 0 set when a channel is given).
oop ntSocketAddToGroup(oop channel, IoDescriptor *d);
oop ntSocketWatch(SocketGroup *group, oop channel, IoDescriptor *d);
void ntSocketUnwatch(IoDescriptor *d);
// The engine thread's look at every group whose watcher saw something.
void ntSocketPollEvents();
// At exit: closes every watched socket and ends the watchers.
void ntSocketShutdownAll();

// Registers the socket primitives and the exit step; called by ntIoInitialize.
void ntRegisterSocketPrimitives();
void ntRegisterSocketLookupPrimitives();
