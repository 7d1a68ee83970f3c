// The code profile's counting: the tick from the sampling signal, the
// "other" count and its return into the stub counters, and the counters'
// moves under compaction.
#include "tProfile.h"
#include "vmTranIface.h"
#include <cstring>

TProfile tProfile;

static inline uint32_t counterCount(const TProfileRange &r) { return r.counters ? (r.end - r.start) / 4 : 0; }

static inline uint32_t *counterAt(const TProfileRange &r, uint32_t pc) {
  return r.counters && pc >= r.start && pc < r.end ? &r.counters[(pc - r.start) / 4] : nullptr;
}

void tProfileTick(uint32_t pc) {
  if (!__atomic_load_n(&tProfile.on, __ATOMIC_RELAXED)) return;
  uint32_t *counter = counterAt(tProfile.zone, pc);
  if (!counter) counter = counterAt(tProfile.glue, pc);
  if (!counter) counter = &tProfile.other;
  *counter += 1;
}

void tProfileBegin(TProfileRange zone, TProfileRange glue, uint32_t otherCodeMarker) {
  // A session still open gives its samples back to its own counters first.
  tProfileEnd();
  tProfile.zone = zone;
  tProfile.glue = glue;
  bool marked = otherCodeMarker >= zone.start && otherCodeMarker < zone.end;
  tProfile.stubCounter = marked ? (otherCodeMarker - zone.start) / 4 : counterCount(zone);
  uint64_t sum = 0;
  for (uint32_t i = tProfile.stubCounter; i < counterCount(zone); i++) sum += zone.counters[i];
  tProfile.other = tProfile.otherStart = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
  tProfile.session = true;
  __atomic_store_n(&tProfile.on, 1, __ATOMIC_SEQ_CST);
}

// The tick runs in a signal handler on this thread: nothing written after
// the flag is cleared may be moved before it.
void tProfilePause() {
  __atomic_store_n(&tProfile.on, 0, __ATOMIC_SEQ_CST);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void tProfileEnd() {
  tProfilePause();
  if (!tProfile.session) return;
  tProfile.session = false;
  // Only the samples of this session: the start sum is already in the counters.
  uint32_t carry = tProfile.other - tProfile.otherStart;
  TProfileRange &z = tProfile.zone;
  for (uint32_t i = tProfile.stubCounter; carry && i < counterCount(z); i++) {
    uint32_t room = 0xFFFFFFFFu - z.counters[i];
    uint32_t added = carry < room ? carry : room;
    z.counters[i] += added;
    carry -= added;
  }
  tProfile.other = tProfile.otherStart = 0;
}

void tProfileMoveCounters(uint32_t to, uint32_t from, uint32_t n) {
  uint32_t *source = counterAt(tProfile.zone, from), *target = counterAt(tProfile.zone, to);
  if (!tProfile.on || !source || !target || from + n > tProfile.zone.end) return;
  memmove(target, source, n);
}

void tProfileClearCounters(uint32_t from, uint32_t to) {
  uint32_t *first = counterAt(tProfile.zone, from);
  if (!tProfile.on || !first || to <= from || to > tProfile.zone.end) return;
  memset(first, 0, to - from);
}
