// The platform's event poll, served by interrupt bit 0: the socket
// watchers post that bit when their sockets have events to deliver.  No
// window sends input yet and no pump Semaphore can be registered, so the
// engine pumps its own messages after every poll and every idle wait.
#include "ntpoll.h"
#include "ntpump.h"
#include "hostMessage.h"
#include "ntalarm.h"
#include "ntsock.h"

void ntPollEvents() {
  ntSocketPollEvents();
  ntPumpMessages();
}

void ntIdleWait() {
  ntWaitForEvent();
  ntPumpMessages();
}
