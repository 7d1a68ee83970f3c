// The finalization queue: creation, cursors, queuing, growth and shrinking.
#include "mmFinalization.h"
#include "mmSysOop.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmForward.h"
#include "mmScheduler.h"
#include "exError.h"

// Keeps a list of objects awaiting finalization inside the body of one heap object, addressed by
// raw cursors. Entries are added at write and consumed at read, and compaction slides the pending
// ones back to first to regain the space already read. When no room can be made, objects are
// counted in overflow and not stored. The cursors are plain addresses, so resetFinalizationCursors
// has to run whenever the body moves or changes size. Growth and signals both wait until a
// Semaphore is registered.
FinalizationCursors finalizationCursors;
int32_t finalizationSemaphoreIndex = -1;

static const uint32_t QueueInitialBytes = 100;
static const uint32_t QueueShrinkMinSlots = 256;
static const uint32_t QueueSpareSlots = 250;

static inline oop queue() { return sysOops[SysOopFinalizationQueue]; }
static inline oop &slotAt(uint32_t address) { return *reinterpret_cast<oop *>((uintptr_t)address); }

// first follows the named slots; end is the end of the body.
static void cursorBounds(uint32_t *first, uint32_t *end) {
  const ObjectHeader *h = headerOf(queue());
  uint32_t named = formatNamedSlots(classFormatOf(classOf(queue())));
  *end = h->dataPtr + 4 * slotCount(h);
  *first = h->dataPtr + 4 * named;
  if (*first > *end) *first = *end;
}

void initFinalizationQueue() {
  if (queue() == nilObject()) {
    oop q = allocOldObject(sysOops[SysOopFinalizationQueueClass], QueueInitialBytes, AllocWeak, nilObject(), false);
    if (!q) reportError("Unable to create finalization queue.", 1030, __FILE__, __LINE__);
    sysOopAtPut(q, SysOopFinalizationQueue);
  }
  FinalizationCursors &c = finalizationCursors;
  cursorBounds(&c.first, &c.end);
  c.read = c.write = c.first;
  // Entries already in a loaded queue stay pending: write stops at the first nil slot, which
  // relies on the pending entries being contiguous from first.
  oop nil = nilObject();
  while (c.write < c.end && slotAt(c.write) != nil) c.write += 4;
  c.overflow = 0;
}

void resetFinalizationCursors(int followForwarding) {
  FinalizationCursors &c = finalizationCursors;
  // The class word must be current before cursorBounds, which reads the class's format to count
  // the named slots.
  if (followForwarding) followForwarded(&headerOf(queue())->klass);
  // The offsets have to be taken before cursorBounds replaces first. With first 1000, read 1008
  // and write 1020, a body now starting its entries at 5000 gets read 5008 and write 5020, both
  // limited to the new end.
  uint32_t read = c.read - c.first, write = c.write - c.first;
  cursorBounds(&c.first, &c.end);
  c.read = c.first + read < c.end ? c.first + read : c.end;
  c.write = c.first + write < c.end ? c.first + write : c.end;
}

void compactFinalizationQueue() {
  FinalizationCursors &c = finalizationCursors;
  uint32_t to = c.first;
  // Copying upwards is correct with overlap because to never passes from. With read at slot 2 and
  // write at slot 5, three entries land in slots 0 to 2 and slots 3 and 4 become nil.
  for (uint32_t from = c.read; from < c.write; from += 4, to += 4) slotAt(to) = slotAt(from);
  for (uint32_t p = to; p < c.write; p += 4) slotAt(p) = nilObject();
  c.read = c.first;
  c.write = to;
}

static bool semaphoreRegistered() {
  int32_t i = finalizationSemaphoreIndex;
  return i >= 0 && (uint32_t)i < sysOopSize() && sysOops[i] != nilObject();
}

void growFinalizationQueue(uint32_t n) {
  FinalizationCursors &c = finalizationCursors;
  // Space regained by compaction is taken as enough for this call, even if it is less than n, so
  // callers check the room again afterwards.
  if (c.read > c.first) {
    compactFinalizationQueue();
    return;
  }
  if (!semaphoreRegistered()) return;
  // Growing by half of the pending entries, rounded up, spares repeated small growths: 25 pending
  // and n of 1 ask for 13 slots.
  uint32_t half = (finalizationPending() + 1) / 2;
  if (growObject(queue(), n > half ? n : half, n)) resetFinalizationCursors(0);
}

static void storeAtWrite(oop o) {
  FinalizationCursors &c = finalizationCursors;
  // There is no bounds check here; the caller must have made sure that write is below end.
  slotAt(c.write) = o;
  c.write += 4;
  storeCheck(queue(), o);
}

void enqueueForFinalization(oop o) {
  FinalizationCursors &c = finalizationCursors;
  // Once one object has been missed, later ones are only counted until the overflow is cleared,
  // even if room appears.
  if (c.overflow > 0) {
    c.overflow++;
    return;
  }
  if (c.write >= c.end) growFinalizationQueue(1);
  if (c.write >= c.end) c.overflow++;
  else storeAtWrite(o);
}

int reserveFinalizationSlots(uint32_t n) {
  FinalizationCursors &c = finalizationCursors;
  // Compacting first makes read equal first, so a later growFinalizationQueue call really tries to
  // grow. For n of 10 and room for 4 it is asked for 6 more.
  if (c.read > c.first) compactFinalizationQueue();
  uint32_t room = (c.end - c.write) / 4;
  if (room < n) {
    growFinalizationQueue(n - room);
    room = (c.end - c.write) / 4;
  }
  if (room >= n) return 1;
  c.overflow = n - room;
  return 0;
}

// A full queue counts the object instead of writing past the body.
void enqueueUnweakened(oop o) {
  FinalizationCursors &c = finalizationCursors;
  if (c.write >= c.end) {
    c.overflow++;
    return;
  }
  storeAtWrite(o);
  // With both bits gone the object no longer passes for weak, so an overflow in the drain keeps
  // its entry. An object that found no room keeps its bits.
  headerOf(o)->flags &= ~(FlagIsGCSpecial | FlagEphemeronNotWeak);
}

void signalFinalizationIfPending() {
  if ((finalizationPending() > 0 || finalizationCursors.overflow > 0) && semaphoreRegistered())
    signalSemaphore(sysOops[finalizationSemaphoreIndex]);
}

void shrinkFinalizationQueue() {
  FinalizationCursors &c = finalizationCursors;
  compactFinalizationQueue();
  uint32_t slots = slotCount(headerOf(queue()));
  uint32_t spare = (c.end - c.write) / 4;
  // All three limits must be exceeded before anything is cut. A queue of 1000 slots with 900 spare
  // loses 650 and keeps 350, of which 250 are spare.
  if (slots <= QueueShrinkMinSlots || spare <= slots / 4 || spare <= QueueSpareSlots) return;
  uint32_t cut = spare - QueueSpareSlots;
  if (freeObjectBodyTail(queue(), cut, cut)) resetFinalizationCursors(0);
}
