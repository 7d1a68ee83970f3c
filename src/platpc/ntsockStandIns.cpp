// Stand-ins; see ntsockStandIns.h.  The semaphore table is an Array held in
// a registry slot; free slots hold the SmallInteger link to the next free one.
#include "ntsockStandIns.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmScavengeStandIns.h"
#include "mmSysOop.h"
#include "vmInterrupt.h"

// Hands out numbered slots in which Semaphores are kept to be signalled later. Free slots form a
// list inside the table Array itself, headed by firstFree and ended by -1, so a SmallInteger in a
// slot means free and anything else means taken. The table is made on first use, and table()
// fetches it anew from sysOops at each call.
static int32_t tableIndex = -1;
static int32_t capacity, firstFree = -1;

static oop table() { return tableIndex >= 0 && tableIndex <= sysOopLastIndex() ? sysOops[tableIndex] : 0; }

// Links elements from..to-1 downwards; element from holds the end mark.
static void chainFree(oop array, int32_t from, int32_t to) {
  // For 0 to 64, element 0 gets -1, element 63 gets 62 and firstFree becomes 63, so the highest
  // index goes out first.
  storeSlot(array, (uint32_t)from, smallIntegerOop(-1));
  for (int32_t i = from + 1; i < to; i++) storeSlot(array, (uint32_t)i, smallIntegerOop(i - 1));
  firstFree = to - 1;
}

bool ntSemInitialize() {
  oop array = instantiateClassSize(sysOops[SysOopArrayClass], 64);
  if (!array) return false;
  if ((tableIndex < 0 || tableIndex > sysOopLastIndex()) && (tableIndex = sysOopAllocateIndex()) < 0) return false;
  sysOopAtPut(array, (uint32_t)tableIndex);
  capacity = 64;
  chainFree(array, 0, capacity);
  return true;
}

int32_t ntSemAllocSlot() {
  if (!table() && !ntSemInitialize()) return -1;
  if (firstFree < 0) {
    oop grown = instantiateClassSize(sysOops[SysOopArrayClass], 2 * capacity);
    if (!grown) return -1;
    oop old = table();
    for (int32_t i = 0; i < capacity; i++) storeSlot(grown, (uint32_t)i, slotsOf(headerOf(old))[i]);
    // Growth happens only with an empty free list, so starting a fresh chain loses nothing; taken
    // slots keep their indices.
    chainFree(grown, capacity, 2 * capacity);
    sysOopAtPut(grown, (uint32_t)tableIndex);
    capacity *= 2;
  }
  oop array = table();
  int32_t index = firstFree;
  firstFree = smallIntegerValue(slotsOf(headerOf(array))[index]);
  storeSlot(array, (uint32_t)index, nilObject());
  return index;
}

void ntSemFreeSlot(int32_t index) {
  if (!table() || index < 0 || index >= capacity) return;
  storeSlot(table(), (uint32_t)index, smallIntegerOop(firstFree));
  firstFree = index;
}

// The index must be that of a taken slot: storing into a free one would overwrite its link and
// break the list.
void ntSemStore(oop semaphore, int32_t index) {
  if (table() && index >= 0 && index < capacity) storeSlot(table(), (uint32_t)index, semaphore);
}

void ntSemClear(int32_t index) { ntSemStore(nilObject(), index); }

oop ntSemAt(int32_t index) {
  if (!table() || index < 0 || index >= capacity) return nilObject();
  oop s = slotsOf(headerOf(table()))[index];
  return isSmallInteger(s) ? nilObject() : s;
}

void ntSemSignal(int32_t index) {
  oop s = ntSemAt(index);
  if (s == nilObject()) return;
  signalSemaphore(s);
  ntSemClear(index);
}

void vmInterruptSetAndWake(int bit, uint32_t tag, uint32_t force) { vmInterruptSet(bit); }
