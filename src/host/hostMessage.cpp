#include "hostMessage.h"
#include <cstdlib>
#include <ctime>
#include "hostError.h"
#include "hostThread.h"
#include "hostWait.h"

struct QueuedMessage {
  QueuedMessage *next;
  MSG message;
};

struct MessageQueue {
  MessageQueue *next;  // all queues, newest first
  DWORD threadId;
  QueuedMessage *first, *last;
  DWORD count;  // written under the wait lock, read without it by the owner
  bool fresh;   // a message arrived since the thread last looked; as count
};

// Guarded by the wait lock.
static MessageQueue *queues;
static thread_local MessageQueue *ownQueue;

static MessageQueue *queueOfThread(DWORD threadId) {
  for (MessageQueue *q = queues; q; q = q->next)
    if (q->threadId == threadId) return q;
  return nullptr;
}

// A thread's queue ends with the thread, so a later thread of the same id
// starts without one.
static void dropOwnQueue() {
  hostWaitLock();
  MessageQueue **link = &queues;
  while (*link && *link != ownQueue) link = &(*link)->next;
  if (*link) *link = ownQueue->next;
  hostWaitUnlock();
  for (QueuedMessage *m = ownQueue->first, *next; m; m = next) {
    next = m->next;
    free(m);
  }
  free(ownQueue);
  ownQueue = nullptr;
}

struct QueueOwner {
  ~QueueOwner() {
    if (ownQueue) dropOwnQueue();
  }
};
static thread_local QueueOwner queueOwner;

// The calling thread's queue, made on first use; null when out of memory.
// Called with the wait lock held.
static MessageQueue *ensureOwnQueue() {
  if (ownQueue) return ownQueue;
  (void)&queueOwner;
  DWORD id = GetCurrentThreadId();
  MessageQueue *q = queueOfThread(id);
  if (!q) {
    q = (MessageQueue *)calloc(1, sizeof(MessageQueue));
    if (!q) return nullptr;
    q->threadId = id;
    q->next = queues;
    queues = q;
  }
  return ownQueue = q;
}

BOOL SetMessageQueue(int size) {
  hostWaitLock();
  bool made = ensureOwnQueue() != nullptr;
  hostWaitUnlock();
  if (!made) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return made;
}

static DWORD nowMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (DWORD)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  QueuedMessage *m = (QueuedMessage *)calloc(1, sizeof(QueuedMessage));
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  m->message = {nullptr, message, wParam, lParam, nowMilliseconds(), {0, 0}};
  hostWaitLock();
  MessageQueue *q = queueOfThread(threadId);
  DWORD error = !q ? (DWORD)ERROR_INVALID_THREAD_ID : q->count >= HostMessageQueueLimit ? (DWORD)ERROR_NOT_ENOUGH_QUOTA : (DWORD)ERROR_SUCCESS;
  if (!error) {
    if (q->last) q->last->next = m;
    else q->first = m;
    q->last = m;
    __atomic_store_n(&q->count, q->count + 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&q->fresh, true, __ATOMIC_SEQ_CST);
    hostWaitWakeAll();
  }
  hostWaitUnlock();
  if (error) {
    free(m);
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

static bool passes(const MSG &m, HWND window, UINT first, UINT last) {
  bool windowMatches = window == nullptr || (window == (HWND)(LONG_PTR)-1 ? m.hwnd == nullptr : m.hwnd == window);
  bool rangeMatches = (first == 0 && last == 0) || (m.message >= first && m.message <= last);
  return windowMatches && rangeMatches;
}

BOOL PeekMessageW(MSG *message, HWND window, UINT first, UINT last, UINT removeFlags) {
  // An empty queue with nothing new is answered without the lock: a thread
  // that looks at its queue in a loop must not keep the lock from threads
  // that wake up.
  MessageQueue *own = ownQueue;
  if (own && __atomic_load_n(&own->count, __ATOMIC_SEQ_CST) == 0 && !__atomic_load_n(&own->fresh, __ATOMIC_SEQ_CST))
    return FALSE;
  hostWaitLock();
  MessageQueue *q = ensureOwnQueue();
  QueuedMessage *found = nullptr, *previous = nullptr;
  if (q) {
    __atomic_store_n(&q->fresh, false, __ATOMIC_SEQ_CST);
    for (QueuedMessage *m = q->first; m; previous = m, m = m->next)
      if (passes(m->message, window, first, last)) {
        found = m;
        break;
      }
  }
  if (found) {
    if (message) *message = found->message;
    if (removeFlags & PM_REMOVE) {
      if (previous) previous->next = found->next;
      else q->first = found->next;
      if (q->last == found) q->last = previous;
      __atomic_store_n(&q->count, q->count - 1, __ATOMIC_SEQ_CST);
    }
  }
  hostWaitUnlock();
  if (found && (removeFlags & PM_REMOVE)) free(found);
  return found != nullptr;
}

static bool freshMessage(void *queue) { return ((MessageQueue *)queue)->fresh; }

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  if (waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  hostWaitLock();
  MessageQueue *q = ensureOwnQueue();
  hostWaitUnlock();
  bool messages = q && (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE));
  return hostWaitObjects(count, handles, FALSE, milliseconds, messages ? freshMessage : nullptr, q);
}

BOOL TranslateMessage(const MSG *message) { return FALSE; }
LRESULT DispatchMessageW(const MSG *message) { return 0; }
