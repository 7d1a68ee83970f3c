// The array and its count change only under the lock, which is never held
// across a platform call; interrupt 0 is posted after the lock is
// released, for a dropped record too.
#include "nthostevent.h"
#include <cstring>
#include "hostThread.h"
#include "hostWindow.h"
#include "mmObject.h"
#include "vmInterrupt.h"

// Carries event records between threads and samples the modifier keys. The window and key variants
// build a zeroed record and pass it to ntPostHostEvent, which copies it into the array and raises
// the interrupt; ntDrainHostEvents hands the records over oldest first. ntHostEventQueueInitialize
// must run before either, since it makes the semaphore they lock with.
uint32_t modifierWord;
int swappedButtons;

static HANDLE queueLock;
static HostEventRecord queue[HostEventQueueLength];
static uint32_t queueCount;

static void takeLock() {
  while (WaitForSingleObject(queueLock, 50) == WAIT_TIMEOUT) Sleep(0);
}

static void releaseLock() { ReleaseSemaphore(queueLock, 1, nullptr); }

bool ntHostEventQueueInitialize() {
  queueLock = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  queueCount = 0;
  return queueLock != nullptr;
}

void ntPostHostEvent(const HostEventRecord *record) {
  takeLock();
  if (queueCount < HostEventQueueLength) queue[queueCount++] = *record;
  releaseLock();
  vmInterruptSetAndWake(InterruptPlatformEvents, 0, 0);
}

static void fillRaw(HostEventRecord *r, const uint32_t *raw) {
  // Fills words 10 to 14; without raw they keep the zeros of the caller's record.
  if (raw) memcpy(&r->word[HostEventRaw], raw, EventPlatformBytes);
}

void ntPostWindowEvent(int32_t type, uint32_t windowId, uint32_t time, int32_t state, const int32_t *data,
                       const uint32_t *raw) {
  HostEventRecord r = {};
  r.word[HostEventWindowId] = windowId;
  r.word[HostEventType] = smallIntegerOop(type);
  r.word[HostEventState] = smallIntegerOop(state);
  // Five words, indexes 4 to 8, ending just before the time at 9.
  if (data) memcpy(&r.word[HostEventData], data, 5 * sizeof(int32_t));
  r.word[HostEventTime] = time;
  fillRaw(&r, raw);
  ntPostHostEvent(&r);
}

void ntPostKeyEvent(uint32_t windowId, uint32_t time, int32_t clientX, int32_t clientY, int32_t screenX,
                    int32_t screenY, int press, uint32_t modifiers, uint32_t key, int32_t state, const uint32_t *raw) {
  HostEventRecord r = {};
  r.word[HostEventWindowId] = windowId;
  r.word[HostEventType] = smallIntegerOop(press ? EventKeyPress : EventKeyRelease);
  r.word[HostEventState] = smallIntegerOop(state);
  // Stored as given, unlike type and state, which are made SmallInteger oops here.
  r.word[HostEventKey] = key;
  uint32_t data[5] = {(uint32_t)clientX, (uint32_t)clientY, (uint32_t)screenX, (uint32_t)screenY, modifiers};
  memcpy(&r.word[HostEventData], data, sizeof data);
  r.word[HostEventTime] = time;
  fillRaw(&r, raw);
  ntPostHostEvent(&r);
}

uint32_t ntEventPlatformBytes() { return EventPlatformBytes; }

// The function runs with the lock held and must not post or drain: the semaphore is not
// re-entrant, so it would wait for ever.
void ntDrainHostEvents(void (*function)(const HostEventRecord *record)) {
  takeLock();
  for (uint32_t i = 0; i < queueCount; i++) function(&queue[i]);
  queueCount = 0;
  releaseLock();
}

uint32_t ntHostEventCount() { return queueCount; }

// The high bit means down now; the low bit, a press since an earlier call, is masked off.
static bool down(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

uint32_t ntModifierState() {
  // GetAsyncKeyState reports physical buttons, so a swap is undone here: swapped, the physical
  // right button with Shift gives 0x101.
  int left = swappedButtons ? VK_RBUTTON : VK_LBUTTON, right = swappedButtons ? VK_LBUTTON : VK_RBUTTON;
  uint32_t word = 0;
  if (down(VK_SHIFT)) word |= ModShift;
  if (down(VK_CONTROL)) word |= ModControl;
  if (down(VK_MENU)) word |= ModAlt;
  if (down(left)) word |= ModLeft;
  if (down(VK_MBUTTON)) word |= ModMiddle;
  if (down(right)) word |= ModRight;
  modifierWord = word;
  return word;
}
