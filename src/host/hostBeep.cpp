// The beep: counted, not sounded.
#include "hostDesktop.h"
#include "hostWait.h"

static int beeps;
BOOL MessageBeep(UINT) {
  hostWaitLock();
  beeps++;
  hostWaitUnlock();
  return TRUE;
}

int hostBeepCount() {
  hostWaitLock();
  int n = beeps;
  hostWaitUnlock();
  return n;
}
