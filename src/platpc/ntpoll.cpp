// The platform's event poll, served by interrupt bit 0: the socket
// watchers post that bit when their sockets have events to deliver.  No
// window sends input yet and no pump Semaphore can be registered, so the
// engine pumps its own messages after every poll and every idle wait.
#include "ntpoll.h"
#include "hostMessage.h"
#include "ntalarm.h"
#include "ntsock.h"

void ntPollEvents() {
  ntSocketPollEvents();
  ntPumpMessages();
}

void ntPumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void ntIdleWait() {
  ntWaitForEvent();
  ntPumpMessages();
}
