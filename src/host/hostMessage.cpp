/*
 * Keeps a linked list of per-thread queues and moves messages through them: posts and sends append
 * under the wait lock and wake all waiters, and the receiving thread drains its own queue in a
 * single look that GetMessageW and PeekMessageW share. Window procedures run with the lock
 * released, so code that calls one must expect the queue to have changed afterwards. A sender
 * waits on a record in its own stack frame until the receiver marks it done, and serves its own
 * incoming sends meanwhile. A thread-exit destructor and a fork handler keep the list free of
 * queues whose threads are gone.
 */
#include "hostMessage.h"
#include <pthread.h>
#include <cstdlib>
#include "hostError.h"
#include "hostThread.h"
#include "hostWindowState.h"

// Guarded by the wait lock.
static MessageQueue *queues;
// Lets a thread reach its queue without searching the list; only the owning thread reads or sets
// it.
static thread_local MessageQueue *ownQueue;

// Lock held by the caller, since the list may change otherwise. Null means the thread has no queue
// yet.
MessageQueue *queueOfThread(DWORD threadId) {
  for (MessageQueue *q = queues; q; q = q->next)
    if (q->threadId == threadId) return q;
  return nullptr;
}

static void freeList(MessageList *list) {
  for (QueuedMessage *m = list->first, *next; m; m = next) {
    next = m->next;
    free(m);
  }
  list->first = list->last = nullptr;
}

// A thread's queue ends with the thread, so a later thread of the same id
// starts without one.  Senders still waiting get 0.
static void dropOwnQueue() {
  hostWaitLock();
  MessageQueue **link = &queues;
  while (*link && *link != ownQueue) link = &(*link)->next;
  if (*link) *link = ownQueue->next;
  // The next link is read first because a notify record is freed here. A waiting sender's record
  // belongs to that sender, so it is only marked done, and its result stays at the initial 0.
  for (SentMessage *s = ownQueue->sent, *next; s; s = next) {
    next = s->next;
    if (s->notify) free(s);
    else s->done = true;
  }
  hostWindowsOfThreadGone(ownQueue->threadId);
  hostWaitWakeAll();
  hostWaitUnlock();
  // The queue is already off the list, so no other thread can find it and the rest needs no lock.
  freeList(&ownQueue->posted);
  freeList(&ownQueue->input);
  free(ownQueue);
  ownQueue = nullptr;
}

// Its destructor runs at thread exit, which is what ties the queue's life to the thread's.
struct QueueOwner {
  ~QueueOwner() {
    if (ownQueue) dropOwnQueue();
  }
};
static thread_local QueueOwner queueOwner;

// Lock held. Naming queueOwner makes the thread construct it, and so registers its destructor;
// without that use the queue would outlive its thread. The search by id comes before allocation
// because hostQueueFor may already have made a queue for this thread, which is then adopted with
// its messages.
static MessageQueue *ensureOwnQueue() {
  if (ownQueue) return ownQueue;
  (void)&queueOwner;
  DWORD id = GetCurrentThreadId();
  MessageQueue *q = queueOfThread(id);
  if (!q) {
    q = (MessageQueue *)calloc(1, sizeof(MessageQueue));
    if (!q) return nullptr;
    q->threadId = id;
    q->group = id;
    q->next = queues;
    queues = q;
  }
  return ownQueue = q;
}

// Lock held. Unlike queueOfThread it creates the missing queue, even for another thread, so
// messages can be stored before that thread first looks. Null only when memory runs out.
MessageQueue *hostQueueFor(DWORD threadId) {
  if (threadId == GetCurrentThreadId()) return ensureOwnQueue();
  MessageQueue *q = queueOfThread(threadId);
  if (q) return q;
  q = (MessageQueue *)calloc(1, sizeof(MessageQueue));
  if (!q) return nullptr;
  q->threadId = threadId;
  q->group = threadId;
  q->next = queues;
  queues = q;
  return q;
}

// Lock held. Marks the queue as gui, which makes allGuiThreadsQuiet count the thread and bars
// PeekMessageW from its lock-free answer.
MessageQueue *ownMessageQueue() {
  MessageQueue *q = ensureOwnQueue();
  if (q) q->gui = true;
  return q;
}

static void noteBlocked(const HostWaitBlock *block) {
  if (ownQueue) ownQueue->blockedIn = block;
}

// A child of fork runs only the forking thread, under a new thread id: the
// other threads' queues go (senders waiting there are gone too), and the
// forking thread keeps its queue and windows under its new id.
static void renewQueuesInChild() {
  DWORD id = GetCurrentThreadId(), old = ownQueue ? ownQueue->threadId : 0;
  for (MessageQueue *q = queues, *next; q; q = next) {
    next = q->next;
    if (q == ownQueue) continue;
    freeList(&q->posted);
    freeList(&q->input);
    free(q);
  }
  queues = ownQueue;
  if (!ownQueue) return;
  ownQueue->next = nullptr;
  ownQueue->threadId = ownQueue->group = id;
  // These records lay in frames of threads that do not exist in the child, or were notifications
  // from them; none is run or answered.
  ownQueue->sent = nullptr;
  ownQueue->blockedIn = nullptr;
  // The count also covered sent messages, so it is rebuilt from the two lists kept: 3 posted, 2
  // input and 1 sent gave 6 before the fork and give 5 after it.
  ownQueue->count = 0;
  for (MessageList *list : {&ownQueue->posted, &ownQueue->input})
    for (QueuedMessage *m = list->first; m; m = m->next) ownQueue->count++;
  for (HostWin *w : hostWindows.windows)
    if (w && w->thread == old) w->thread = id;
}

// Static construction installs both hooks before main runs.
static struct BlockHookInstaller {
  BlockHookInstaller() {
    hostWaitBlockHook = noteBlocked;
    pthread_atfork(nullptr, nullptr, renewQueuesInChild);
  }
} blockHookInstaller;

// Lock held. A gui thread is quiet when it is blocked in a wait whose condition is not yet met;
// one that is running, or about to wake, makes the answer false. With needOne, having no gui
// thread besides the excepted one also answers false.
bool allGuiThreadsQuiet(DWORD except, bool needOne) {
  bool any = false;
  for (MessageQueue *q = queues; q; q = q->next) {
    if (!q->gui || q->threadId == except) continue;
    if (!q->blockedIn || hostWaitBlockReady((const HostWaitBlock *)q->blockedIn)) return false;
    any = true;
  }
  return any || !needOne;
}

BOOL SetMessageQueue(int size) {
  hostWaitLock();
  bool made = ensureOwnQueue() != nullptr;
  hostWaitUnlock();
  if (!made) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return made;
}

// A plain read followed by an atomic store is enough because writers hold the wait lock; the
// atomic store serves PeekMessageW, which reads the count without it.
static void bump(DWORD *word, int by) { __atomic_store_n(word, *word + by, __ATOMIC_SEQ_CST); }

// Lock held. At a count of 9999 the message is taken and the count becomes 10000; the next is
// refused. Sent messages count towards this limit, though queueSent itself does not check it.
bool queueAppend(MessageQueue *q, MessageList *list, const MSG &message, DWORD kind) {
  if (q->count >= HostMessageQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  QueuedMessage *m = (QueuedMessage *)calloc(1, sizeof(QueuedMessage));
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  m->message = message;
  if (list->last) list->last->next = m;
  else list->first = m;
  list->last = m;
  bump(&q->count, 1);
  __atomic_store_n(&q->fresh, q->fresh | kind, __ATOMIC_SEQ_CST);
  hostWaitWakeAll();
  return true;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWaitLock();
  MessageQueue *q = queueOfThread(threadId);
  bool posted = false;
  if (!q) SetLastError(ERROR_INVALID_THREAD_ID);
  else posted = queueAppend(q, &q->posted, {nullptr, message, wParam, lParam, hostWindows.clock, hostWindows.pointer}, QS_POSTMESSAGE);
  hostWaitUnlock();
  return posted;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(window);
  MessageQueue *q = w ? queueOfThread(w->thread) : nullptr;
  bool posted = false;
  // Covers a live window whose thread has no queue.
  if (w && !q) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (q) posted = queueAppend(q, &q->posted, {window, message, wParam, lParam, hostWindows.clock, hostWindows.pointer}, QS_POSTMESSAGE);
  hostWaitUnlock();
  return posted;
}

// Both filters must pass. With first 0x100 and last 0x102, WM_CHAR (0x102) passes and
// WM_SYSKEYDOWN (0x104) does not. Only the pair 0, 0 means any message; a first above last passes
// nothing.
static bool passes(const MSG &m, HWND window, UINT first, UINT last) {
  bool windowMatches = window == nullptr || (window == (HWND)(LONG_PTR)-1 ? m.hwnd == nullptr : m.hwnd == window);
  bool rangeMatches = (first == 0 && last == 0) || (m.message >= first && m.message <= last);
  return windowMatches && rangeMatches;
}

// Takes the first message of the list that passes; lock held.
static bool takeFrom(MessageQueue *q, MessageList *list, MSG *out, HWND window, UINT first, UINT last, bool remove) {
  QueuedMessage *previous = nullptr;
  for (QueuedMessage *m = list->first; m; previous = m, m = m->next) {
    if (!passes(m->message, window, first, last)) continue;
    *out = m->message;
    if (remove) {
      if (previous) previous->next = m->next;
      else list->first = m->next;
      // Keeps the tail valid for the next append: when the only entry goes, previous is null and
      // both ends become null.
      if (list->last == m) list->last = previous;
      bump(&q->count, -1);
      free(m);
    }
    return true;
  }
  return false;
}

// A window of the thread whose update region is not empty, topmost first;
// lock held.
static HWND paintWindow(DWORD thread, HWND window) {
  for (HWND live : hostWindows.zorder) {
    HostWin *w = windowOf(live, false);
    // Hidden windows and windows being destroyed are passed over even with a pending update
    // region.
    if (w && w->thread == thread && !w->update.empty() && (w->style & WS_VISIBLE) && !w->destroying &&
        (!window || window == live))
      return live;
  }
  return nullptr;
}

// Lock held on entry and exit, released while the procedure runs. inSend is a counter, not a flag,
// because a procedure may itself send and so serve further messages in a nested call.
static LRESULT runSent(MessageQueue *q, SentMessage *s) {
  q->inSend++;
  hostWaitUnlock();
  LRESULT result = DispatchMessageW(&s->message);
  hostWaitLock();
  q->inSend--;
  return result;
}

// Runs the sent messages one by one; lock held, released around each call.
static bool serveSentLocked(MessageQueue *q) {
  bool served = false;
  while (q->sent) {
    SentMessage *s = q->sent;
    // Unlinked before the procedure runs, so a nested serve cannot run the same message twice.
    q->sent = s->next;
    bump(&q->count, -1);
    LRESULT result = runSent(q, s);
    // No one waits for a notification, so its heap record is freed here. It also leaves the answer
    // false, which reports only replies given to waiting senders.
    if (s->notify) {
      free(s);
      continue;
    }
    s->result = result;
    s->done = true;
    hostWaitWakeAll();
    served = true;
  }
  return served;
}

void serveSentMessages() {
  hostWaitLock();
  MessageQueue *q = ensureOwnQueue();
  if (q) serveSentLocked(q);
  hostWaitUnlock();
}

// One look at the queue in GetMessageW's order; lock held.  Input messages
// are prepared (activation by click) with the lock released.
static bool lookOnce(MessageQueue *q, MSG *message, HWND window, UINT first, UINT last, bool remove) {
  for (;;) {
    serveSentLocked(q);
    // Cleared after serving, so posts made while procedures ran are covered by the look below.
    // Messages the filter rejects stay queued but no longer count as new.
    __atomic_store_n(&q->fresh, 0, __ATOMIC_SEQ_CST);
    MSG m;
    if (takeFrom(q, &q->posted, &m, window, first, last, remove)) {
      *message = m;
      break;
    }
    if (takeFrom(q, &q->input, &m, window, first, last, remove)) {
      if (remove) {
        hostWaitUnlock();
        hostInputTaken(&m);
        hostWaitLock();
        // The click was consumed during preparation, so the look starts again, sent messages
        // first.
        if (m.message == WM_NULL && m.hwnd == nullptr) continue;  // eaten
      }
      *message = m;
      break;
    }
    // WM_PAINT is made up from window state and never stored, so it recurs until the update region
    // is empty.
    if ((first == 0 && last == 0) || (first <= WM_PAINT && WM_PAINT <= last)) {
      HWND painted = paintWindow(q->threadId, window == (HWND)(LONG_PTR)-1 ? nullptr : window);
      if (painted && window != (HWND)(LONG_PTR)-1) {
        *message = {painted, WM_PAINT, 0, 0, hostWindows.clock, hostWindows.pointer};
        break;
      }
    }
    return false;
  }
  // Set for a message only peeked at, too. The position packs two signed words: x = -2, y = 5
  // gives 0x0005FFFE.
  q->lastTime = message->time;
  q->lastPos = (DWORD)(message->pt.x & 0xFFFF) | (DWORD)(message->pt.y & 0xFFFF) << 16;
  return true;
}

BOOL PeekMessageW(MSG *message, HWND window, UINT first, UINT last, UINT removeFlags) {
  // An empty queue with nothing new is answered without the lock: a thread
  // that looks at its queue in a loop must not keep the lock from threads
  // that wake up.
  MessageQueue *own = ownQueue;
  // Gui queues are excluded because a pending paint shows in neither count nor fresh.
  if (own && __atomic_load_n(&own->count, __ATOMIC_SEQ_CST) == 0 && !__atomic_load_n(&own->fresh, __ATOMIC_SEQ_CST) &&
      !own->gui)
    return FALSE;
  hostWaitLock();
  MessageQueue *q = ensureOwnQueue();
  MSG m;
  bool found = q && lookOnce(q, &m, window, first, last, removeFlags & PM_REMOVE);
  hostWaitUnlock();
  if (found && message) *message = m;
  return found;
}

// Whether a message of the wait's mask is new; the wait's extra condition.
struct MessageWait {
  MessageQueue *queue;
  DWORD mask;
};
// A waiting sent message ends the wait whatever the mask, since its sender may be blocked until it
// is served.
static bool freshMessage(void *data) {
  MessageWait *wait = (MessageWait *)data;
  return (wait->queue->fresh & wait->mask) || wait->queue->sent;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  if (waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  hostWaitLock();
  MessageQueue *q = ensureOwnQueue();
  hostWaitUnlock();
  if (!q || !(wakeMask & QS_ALLINPUT)) return hostWaitObjects(count, handles, FALSE, milliseconds, nullptr, nullptr);
  MessageWait wait = {q, wakeMask & QS_ALLINPUT};
  if (wait.mask & QS_POSTMESSAGE) wait.mask |= QS_ALLPOSTMESSAGE;
  return hostWaitObjects(count, handles, FALSE, milliseconds, freshMessage, &wait);
}

BOOL WaitMessage() { return MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT) != WAIT_FAILED; }

struct GetWait {
  MessageQueue *queue;
  HWND window;
  UINT first, last;
};
// Examines the queue again, so a message arriving between GetMessageW's unlock and its wait is not
// missed. A fresh message that fails the filter also ends the wait; the next look clears the mark,
// so the loop does not spin.
static bool anythingFor(void *data) {
  GetWait *g = (GetWait *)data;
  MessageQueue *q = g->queue;
  if (q->sent || q->fresh) return true;
  for (QueuedMessage *e = q->posted.first; e; e = e->next)
    if (passes(e->message, g->window, g->first, g->last)) return true;
  for (QueuedMessage *e = q->input.first; e; e = e->next)
    if (passes(e->message, g->window, g->first, g->last)) return true;
  bool paintAsked = (g->first == 0 && g->last == 0) || (g->first <= WM_PAINT && WM_PAINT <= g->last);
  return paintAsked && g->window != (HWND)(LONG_PTR)-1 && paintWindow(q->threadId, g->window);
}

BOOL GetMessageW(MSG *message, HWND window, UINT first, UINT last) {
  hostWaitLock();
  windowsStart();
  MessageQueue *q = ownMessageQueue();
  if (!q) {
    hostWaitUnlock();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  if (window && window != (HWND)(LONG_PTR)-1 && !windowOf(window)) {
    hostWaitUnlock();
    return -1;
  }
  MSG m;
  // Looks first and waits only when nothing passes. Waking is no promise of a message, hence the
  // loop.
  while (!lookOnce(q, &m, window, first, last, true)) {
    GetWait g = {q, window, first, last};
    hostWaitUnlock();
    hostWaitObjects(0, nullptr, FALSE, INFINITE, anythingFor, &g);
    hostWaitLock();
  }
  hostWaitUnlock();
  if (message) *message = m;
  return m.message != WM_QUIT;
}

struct ReplyWait {
  MessageQueue *queue;
  SentMessage *sent;
};
// Ends the sender's wait for its reply or for an incoming send. Without the second case, two
// threads sending to each other would both wait forever.
static bool replied(void *data) {
  ReplyWait *r = (ReplyWait *)data;
  return r->sent->done || (r->queue && r->queue->sent);
}

// Appends a sent message to the owner's queue; lock held.
static void queueSent(MessageQueue *target, SentMessage *s) {
  SentMessage **link = &target->sent;
  while (*link) link = &(*link)->next;
  *link = s;
  bump(&target->count, 1);
  __atomic_store_n(&target->fresh, target->fresh | QS_SENDMESSAGE, __ATOMIC_SEQ_CST);
  hostWaitWakeAll();
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(window);
  MessageQueue *target = w && w->thread != GetCurrentThreadId() ? queueOfThread(w->thread) : nullptr;
  bool own = w && w->thread == GetCurrentThreadId();
  if (target) {
    // On the heap because the caller goes on at once; the receiver frees it after the call, or
    // when its queue is dropped.
    SentMessage *s = (SentMessage *)malloc(sizeof(SentMessage));
    if (s) {
      *s = {nullptr, {window, message, wParam, lParam, hostWindows.clock, hostWindows.pointer}, 0, false, true};
      queueSent(target, s);
    }
    target = s ? target : nullptr;
  }
  hostWaitUnlock();
  // Called after the unlock, as the procedure may use the queue functions itself.
  if (own) callWindow(window, message, wParam, lParam);
  return own || target;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostWaitLock();
  windowsStart();
  HostWin *w = windowOf(window);
  if (!w) {
    hostWaitUnlock();
    return 0;
  }
  DWORD self = GetCurrentThreadId();
  if (w->thread == self) {
    hostWaitUnlock();
    return callWindow(window, message, wParam, lParam);
  }
  MessageQueue *target = queueOfThread(w->thread);
  MessageQueue *own = ensureOwnQueue();
  // May live on the stack because this function does not return before done is set. The omitted
  // last field is false, which marks a sender that waits.
  SentMessage s = {nullptr, {window, message, wParam, lParam, hostWindows.clock, hostWindows.pointer}, 0, false};
  if (!target) {
    hostWaitUnlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  queueSent(target, &s);
  // done is read under the lock that guards its writing. If the thread could not get a queue of
  // its own, it waits for the reply without serving others.
  while (!s.done) {
    if (own && serveSentLocked(own)) continue;
    ReplyWait r = {own, &s};
    hostWaitUnlock();
    hostWaitObjects(0, nullptr, FALSE, INFINITE, replied, &r);
    hostWaitLock();
  }
  hostWaitUnlock();
  return s.result;
}

LONG GetMessageTime() { return ownQueue ? (LONG)ownQueue->lastTime : 0; }
DWORD GetMessagePos() { return ownQueue ? ownQueue->lastPos : 0; }
BOOL InSendMessage() { return ownQueue && ownQueue->inSend > 0; }

// The owner check needs the lock, the call must not hold it. A window destroyed since the message
// was queued fails the check and gives 0, which is also what a waiting sender then receives.
LRESULT DispatchMessageW(const MSG *message) {
  if (!message || !message->hwnd) return 0;
  hostWaitLock();
  HostWin *w = windowOf(message->hwnd);
  bool own = w && w->thread == GetCurrentThreadId();
  hostWaitUnlock();
  if (!own) return 0;
  return callWindow(message->hwnd, message->message, message->wParam, message->lParam);
}
