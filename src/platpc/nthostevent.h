// The host event queue: the window procedures on the windows thread append
// records of what happened to the engine's windows; the engine thread
// drains them into its input queue.  A fixed array under a lock: posting
// never allocates, and a full queue drops records.
#pragma once
#include <cstdint>

// Fifteen words: window id, type (SmallInteger oop), state oop, key oop,
// five data words, message time, and the raw message {0, id, message,
// wParam, lParam} that the image may read.
enum HostEventWord : uint32_t {
  HostEventWindowId = 0, HostEventType = 1, HostEventState = 2, HostEventKey = 3, HostEventData = 4,
  HostEventTime = 9, HostEventRaw = 10, HostEventWords = 15,
};
struct HostEventRecord {
  uint32_t word[HostEventWords];
};

enum HostEventKind : int32_t {
  EventRaw = 0, EventKeyPress = 1, EventKeyRelease = 2, EventButtonDown = 3, EventButtonUp = 4,
  EventPointerMove = 5, EventActivated = 6, EventDeactivated = 7, EventExpose = 8, EventMoved = 9,
  EventCloseRequest = 10, EventIconified = 11, EventRestored = 12, EventSysColours = 13, EventDestroyed = 14,
  EventWheel = 17, EventEndSession = 18, EventDoubleClick = 19,
};

enum : uint32_t { HostEventQueueLength = 1024, EventPlatformBytes = 20 };

// The modifier word of the windows thread: buttons 0x1 left, 0x2 middle,
// 0x4 right; keys 0x100 Shift, 0x200 Control, 0x800 Alt.
enum : uint32_t { ModLeft = 0x1, ModMiddle = 0x2, ModRight = 0x4, ModShift = 0x100, ModControl = 0x200, ModAlt = 0x800 };
extern uint32_t modifierWord;
// Set by WM_SWAPBUTTON's reading at each activation.
extern int swappedButtons;

// Creates the lock and empties the queue; false when the lock cannot be made.
bool ntHostEventQueueInitialize();
// Appends a copy (or drops it when 1024 are queued), then posts interrupt 0.
void ntPostHostEvent(const HostEventRecord *record);
// A record with key 0; data and raw may be null (zeros).
void ntPostWindowEvent(int32_t type, uint32_t windowId, uint32_t time, int32_t state, const int32_t *data,
                       const uint32_t *raw);
// A key record, type 1 (press) or 2.
void ntPostKeyEvent(uint32_t windowId, uint32_t time, int32_t clientX, int32_t clientY, int32_t screenX,
                    int32_t screenY, int press, uint32_t modifiers, uint32_t key, int32_t state, const uint32_t *raw);
uint32_t ntEventPlatformBytes();
// Calls function on every queued record in order, then empties the queue.
void ntDrainHostEvents(void (*function)(const HostEventRecord *record));
// The number of records queued (tests).
uint32_t ntHostEventCount();
// Rebuilds the modifier word from the asynchronous key state.
uint32_t ntModifierState();
