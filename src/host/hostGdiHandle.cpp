// Handles of GDI objects and device contexts: kind << 24 | generation << 16
// | slot.  A freed slot waits in a queue and comes back with its generation
// one up, only once 4096 slots wait (new slots are made until then), so a
// stale handle keeps failing for at least 256 x 4096 later frees, and
// handles never run out however many objects a long run makes; at most
// 65535 of a table live at once.
#include "hostGdiState.h"

uint32_t tableAdd(HandleTable &t, void *item) {
  if (t.items.empty()) t.items.push_back(nullptr), t.generations.push_back(0);
  uint32_t slot;
  if (t.free.size() >= 4096 || (!t.free.empty() && t.items.size() > 0xFFFF)) {
    slot = t.free.front();
    t.free.pop_front();
  } else if (t.items.size() <= 0xFFFF) {
    slot = (uint32_t)t.items.size();
    t.items.push_back(nullptr);
    t.generations.push_back(0);
  } else {
    return 0;
  }
  t.items[slot] = item;
  return handleValue(t.kind, (uint32_t)t.generations[slot] << 16 | slot);
}

void *tableGet(const HandleTable &t, uint32_t value) {
  uint32_t slot = value & 0xFFFF, generation = (value >> 16) & 0xFF;
  if (handleKind(value) != t.kind || slot == 0 || slot >= t.items.size() || t.generations[slot] != generation)
    return nullptr;
  return t.items[slot];
}

void tableRemove(HandleTable &t, uint32_t value) {
  uint32_t slot = value & 0xFFFF;
  if (!tableGet(t, value)) return;
  t.items[slot] = nullptr;
  t.generations[slot]++;
  t.free.push_back(slot);
}
