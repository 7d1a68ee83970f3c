// Socket watcher groups.  A group's events and descriptors change only while
// its watcher is out of its wait (state 2, reached by setting the control
// event) and before its semaphore is released again: the state word is the
// handshake, so no lock is needed.  Only the engine thread reads network
// events and touches descriptors and Semaphores.
#include "ntsock.h"
#include <cstdio>
#include <cstdlib>
#include "exError.h"
#include "exPrimUtil.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntsem.h"
#include "ntsockTrace.h"
#include "vmInterrupt.h"

// Passes network events from blocking watcher threads to the engine thread. A watcher waits,
// stores GroupPending, posts an interrupt and parks; ntSocketPollEvents then reads the events, and
// restart sends the watcher back to its wait. Adding or removing a socket joins the same cycle,
// with stopWaiting before the arrays change and restart after.
SocketGroup *socketGroups;
bool winsockStarted;

static const uint32_t PlatformNote = ErrorCausePlatform | ErrorSeverityNote;

// The sequentially consistent store and load also make the array changes written before a state
// visible to the thread that reads that state.
static uint32_t loadState(SocketGroup *g) { return __atomic_load_n(&g->state, __ATOMIC_SEQ_CST); }
static void storeState(SocketGroup *g, uint32_t s) { __atomic_store_n(&g->state, s, __ATOMIC_SEQ_CST); }

// The state is read afresh after each release. A new group starts as GroupPending, so its watcher
// goes straight to the semaphore until the first restart.
static DWORD ntSocketThread(LPVOID parameter) {
  SocketGroup *g = (SocketGroup *)parameter;
  for (;;) {
    uint32_t state = loadState(g);
    if (state == GroupStop) break;
    if (state == GroupWaiting) {
      // Any one event ends the wait, the control event at index 0 included. Which one it was
      // doesn't matter here, since processEvents asks each socket.
      WSAWaitForMultipleEvents(g->count + 1, g->events, FALSE, WSA_INFINITE, FALSE);
      // Stored before the interrupt, so that the engine thread finds the group pending when it
      // polls.
      storeState(g, GroupPending);
      vmInterruptSetAndWake(InterruptPlatformEvents, 2, 0);
    }
    WaitForSingleObject(g->semaphore, INFINITE);
  }
  return 0;
}

static void releaseGroup(SocketGroup *g) {
  if (!ReleaseSemaphore(g->semaphore, 1, nullptr)) reportError("couldn't signal a socket state semaphore", PlatformNote, nullptr, 0);
}

// Brings the watcher out of its wait: afterwards it is parked on its semaphore.
static void stopWaiting(SocketGroup *g) {
  while (loadState(g) == GroupWaiting) {
    if (!WSASetEvent(g->events[0])) {
      reportError("couldn't WSASetEvent a socket state event[0]", PlatformNote, nullptr, 0);
      return;
    }
    Sleep(0);
  }
}

// Reads and clears each socket's network events; marks and signals.
static void processEvents(SocketGroup *g) {
  // The control event is manual-reset: left set, it would end the next wait at once.
  WSAResetEvent(g->events[0]);
  for (uint32_t i = 1; i <= g->count; i++) {
    IoDescriptor *d = g->descriptors[i];
    WSANETWORKEVENTS ne;
    if (WSAEnumNetworkEvents(d->handle, g->events[i], &ne) != 0 || !ne.lNetworkEvents) continue;
    ntSocketTrace(SocketTraceCalls, "E(%x,%x)", d->handle, (unsigned)ne.lNetworkEvents);
    // FD_CLOSE is in both masks, so a closed connection wakes a waiting reader and a waiting
    // writer.
    if (ne.lNetworkEvents & (FD_READ | FD_ACCEPT | FD_OOB | FD_CLOSE)) {
      d->readable = 1;
      ntSocketTrace(SocketTraceMarks, "R");
      if (ne.lNetworkEvents & FD_CLOSE) {
        d->closed = 1;
        ntSocketTrace(SocketTraceMarks, "K");
      }
      // ntSemSignal also empties the slot, so a Semaphore must be stored again before a later
      // event can signal it.
      ntSemSignal(d->readSemaphore);
    }
    if (ne.lNetworkEvents & (FD_WRITE | FD_CONNECT | FD_CLOSE)) {
      d->writable = 1;
      ntSocketTrace(SocketTraceMarks, "W");
      ntSemSignal(d->writeSemaphore);
    }
  }
}

static void restart(SocketGroup *g) {
  // The state must change before the release; otherwise the watcher could wake, still see
  // GroupPending and park again with the release used up.
  storeState(g, GroupWaiting);
  releaseGroup(g);
}

static oop watchFailure(oop channel, const char *what, uint32_t error) {
  fprintf(stderr, "%s err: %u\n", what, error);
  if (channel) storeSlot(channel, 0, smallIntegerOop((int32_t)error));
  return errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)error));
}

// The event is created and selected before the watcher is disturbed, so a failure leaves the group
// unchanged. The caller must pass a group with room for one more socket.
oop ntSocketWatch(SocketGroup *g, oop channel, IoDescriptor *d) {
  WSAEVENT e = WSACreateEvent();
  if (!e) return watchFailure(channel, "WSACreateEvent", (uint32_t)WSAGetLastError());
  if (WSAEventSelect(d->handle, e, FD_ALL_EVENTS) != 0) {
    uint32_t error = (uint32_t)WSAGetLastError();
    WSACloseEvent(e);
    return watchFailure(channel, "WSAEventSelect", error);
  }
  ntSocketTrace(SocketTraceCalls, "\nWSAEventSelect(%x,%x)", d->handle, (unsigned)(uintptr_t)e);
  stopWaiting(g);
  processEvents(g);
  // Sockets are numbered from 1, which lets a groupIndex of 0 mean unwatched.
  uint32_t i = ++g->count;
  g->events[i] = e;
  g->descriptors[i] = d;
  d->groupIndex = (int32_t)i;
  d->event = (uint32_t)(uintptr_t)e;
  restart(g);
  Sleep(0);
  return 0;
}

static SocketGroup *newGroup(oop channel) {
  SocketGroup *g = (SocketGroup *)calloc(1, sizeof *g);
  if (!g) return nullptr;
  // Each step runs only if the one before succeeded, so a null thread stands for a failure
  // anywhere in the chain.
  g->events[0] = WSACreateEvent();
  g->state = GroupPending;
  if (g->events[0]) g->semaphore = CreateSemaphoreW(nullptr, 0, 65535, nullptr);
  // The watcher needs little stack: the smallest the host gives.
  if (g->semaphore) g->thread = CreateThread(nullptr, 1, ntSocketThread, g, 0, &g->threadId);
  if (!g->thread) {
    // Read before the report and the clean-up, which may change the last error.
    uint32_t error = GetLastError();
    reportError("couldn't create a socket subsystem semaphore or thread", PlatformNote, nullptr, 0);
    if (channel) storeSlot(channel, 0, smallIntegerOop((int32_t)error));
    if (g->semaphore) CloseHandle(g->semaphore);
    if (g->events[0]) WSACloseEvent(g->events[0]);
    free(g);
    return nullptr;
  }
  if (!SetThreadPriority(g->thread, THREAD_PRIORITY_ABOVE_NORMAL))
    reportError("couldn't set a socket subsystem thread's priority", PlatformNote, nullptr, 0);
  g->next = socketGroups;
  socketGroups = g;
  return g;
}

oop ntSocketAddToGroup(oop channel, IoDescriptor *d) {
  if (d->groupIndex) return 0;
  SocketGroup *g = socketGroups;
  while (g && g->count >= SocketGroupSize) g = g->next;
  if (!g && !(g = newGroup(channel))) {
    uint32_t error = GetLastError();
    return errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)error));
  }
  return ntSocketWatch(g, channel, d);
}

void ntSocketUnwatch(IoDescriptor *d) {
  int32_t i = d->groupIndex;
  if (i <= 0) return;
  // An index repeats from group to group, so the descriptor itself must match too.
  SocketGroup *g = socketGroups;
  while (g && !((uint32_t)i <= g->count && g->descriptors[i] == d)) g = g->next;
  if (!g) return;
  stopWaiting(g);
  WSAResetEvent(g->events[0]);
  // Cancels the socket's link to the event before that event is closed.
  WSAEventSelect(d->handle, nullptr, 0);
  WSACloseEvent(g->events[i]);
  d->event = 0;
  d->groupIndex = 0;
  uint32_t last = g->count;
  // The wait needs events 0 to count without gaps, so the last socket fills the hole. Removing 2
  // of 5 moves socket 5 to index 2, updates its groupIndex and leaves a count of 4.
  if ((uint32_t)i != last) {
    g->events[i] = g->events[last];
    g->descriptors[i] = g->descriptors[last];
    g->descriptors[i]->groupIndex = i;
  }
  g->events[last] = nullptr;
  g->descriptors[last] = nullptr;
  g->count--;
  restart(g);
}

void ntSocketPollEvents() {
  for (SocketGroup *g = socketGroups; g; g = g->next) {
    // Other groups are skipped because their watchers may still be using the event array.
    if (loadState(g) != GroupPending) continue;
    processEvents(g);
    restart(g);
  }
}

void ntSocketShutdownAll() {
  if (!winsockStarted) return;
  for (SocketGroup *g = socketGroups; g; g = g->next) {
    stopWaiting(g);
    for (uint32_t i = 1; i <= g->count; i++) {
      shutdown(g->descriptors[i]->handle, SD_BOTH);
      closesocket(g->descriptors[i]->handle);
    }
    // GroupStop is stored before the release, so the woken watcher reads it and leaves its loop.
    storeState(g, GroupStop);
    releaseGroup(g);
  }
}
