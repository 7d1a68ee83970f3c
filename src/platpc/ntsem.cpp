// A slot is free (a SmallInteger linking to the next free slot, -1 ending
// the list), allocated (nil) or armed (a Semaphore).  Only allocated and
// armed slots below the capacity are stored into, freed or signalled, so no
// call on a free or unknown slot can break the free list.
#include "ntsem.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"

static int32_t tableIndex = -1;
static int32_t capacity, firstFree = -1;

static oop table() { return tableIndex >= 0 && tableIndex <= sysOopLastIndex() ? sysOops[tableIndex] : 0; }

static oop *slotOf(int32_t index) {
  oop array = table();
  if (!array || index < 0 || index >= capacity) return nullptr;
  return &slotsOf(headerOf(array))[index];
}

// An allocated or armed slot; null for free and unknown ones.
static oop *usedSlot(int32_t index) {
  oop *slot = slotOf(index);
  return slot && !isSmallInteger(*slot) ? slot : nullptr;
}

// Links elements from..to-1 downwards; element from holds the end mark.
static void chainFree(oop array, int32_t from, int32_t to) {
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
  if (!usedSlot(index)) return;
  storeSlot(table(), (uint32_t)index, smallIntegerOop(firstFree));
  firstFree = index;
}

void ntSemStore(oop semaphore, int32_t index) {
  if (usedSlot(index) && !isImmediate(semaphore)) storeSlot(table(), (uint32_t)index, semaphore);
}

void ntSemClear(int32_t index) { ntSemStore(nilObject(), index); }

oop ntSemAt(int32_t index) {
  oop *slot = usedSlot(index);
  return slot ? *slot : nilObject();
}

void ntSemSignal(int32_t index) {
  oop s = ntSemAt(index);
  if (!isPointerOop(s) || s == nilObject()) return;
  signalSemaphore(s);
  storeSlot(table(), (uint32_t)index, nilObject());
}
