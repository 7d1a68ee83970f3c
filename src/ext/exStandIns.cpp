// Stand-ins; see exStandIns.h.
#include "exStandIns.h"
#include "mmSysOop.h"

// Without method lookup, a class is taken to inherit its accessors: the
// first standard class on its superclass chain answers.
oop nmStandardClassOf(oop klass, int withAtPut) {
  static const int standard[] = {SysOopArrayClass, SysOopByteStringClass, SysOopByteArrayClass,
                                 SysOopTwoByteStringClass};
  oop nil = nilObject();
  for (oop c = klass; isPointerOop(c) && c != nil; c = slotsOf(headerOf(c))[ClassSuperclassSlot])
    for (int slot : standard)
      if (c == sysOops[slot]) return c;
  return 0;
}

// Become is not built yet: every exchange is refused.
int becomeObjects(oop a, oop b) { return 0; }

// No process can be resumed yet: every signal is counted as an excess signal.
void signalSemaphore(oop semaphore) {
  enum { ExcessSignalsSlot = 2 };
  if (!isPointerOop(semaphore) || slotCount(headerOf(semaphore)) <= ExcessSignalsSlot) return;
  oop *slots = slotsOf(headerOf(semaphore));
  int32_t count = isSmallInteger(slots[ExcessSignalsSlot]) ? smallIntegerValue(slots[ExcessSignalsSlot]) : 0;
  slots[ExcessSignalsSlot] = smallIntegerOop(count + 1);
}

int32_t scavengeSemaphoreIndex = -1;
