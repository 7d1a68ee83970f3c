// Processes, ready lists and semaphores built on a TestHeap, and readers
// that check the lists' links while they list them.
#pragma once
#include <initializer_list>
#include <vector>
#include "testHeap.h"
#include "mmScheduler.h"

struct SchedWorld {
  TestHeap heap;
  oop processClass, listClass, semaphoreClass, semaphoreSubclass, schedulerClass;
  oop scheduler, readyLists;
  uint32_t priorities;

  explicit SchedWorld(uint32_t priorities = 8);
  // A suspended process (in no list) with a context whose method has no primitive.
  oop process(int priority);
  // A context whose method begins with the primitive bytecode, at pc 1.
  oop primitiveContext();
  oop semaphore(int excessSignals, oop klass = 0);
  oop readyList(uint32_t priority) const;
  void setActive(oop process);
  oop active() const;
  // Links processes into a list by hand (the code under test is not used).
  void link(oop list, std::initializer_list<oop> processes);
  // The processes of a list, first to last; fails the test when lastLink,
  // myList or a nextLink disagree with the chain.
  std::vector<oop> members(oop list) const;
};

inline oop si(int v) { return smallIntegerOop(v); }
inline oop *slots(oop o) { return slotsOf(headerOf(o)); }
