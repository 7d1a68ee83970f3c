// The code profile: one 32-bit counter per 4-byte word of the code cache
// and of the glue area, and one for every sample outside both.  The
// counters are the bodies of fixed-space ByteArrays, so the sampling tick
// may write them at any moment without locking.
#pragma once
#include <cstdint>

struct TProfileRange {
  uint32_t start, end;   // [start, end), word-aligned
  uint32_t *counters;    // (end - start) / 4 counters, or null
};

struct TProfile {
  TProfileRange zone, glue;
  uint32_t stubCounter;  // index of the first stub counter (the "OtherCode" marker's)
  uint32_t other;        // samples outside both ranges
  uint32_t otherStart;   // what other started from
  uint32_t on;           // counting (the tick reads it)
  bool session;          // on since the last switch off: other not yet given back
};
extern TProfile tProfile;

// Counting starts: the counters and the ranges they count; "other" starts
// from the sum of the zone counters from the "OtherCode" marker's on.
void tProfileBegin(TProfileRange zone, TProfileRange glue, uint32_t otherCodeMarker);
// Counting stops (also when the profile is only being reset).
void tProfilePause();
// Closes a session: the samples counted in "other" go into the zone
// counters from the marker's on, saturating and carried on.
void tProfileEnd();

// While counting, compaction takes the counters with the code: those of
// the code-cache bytes [from, from + n) move to the bytes at to, and those
// of the bytes [from, to) that no code holds any more are cleared.
void tProfileMoveCounters(uint32_t to, uint32_t from, uint32_t n);
void tProfileClearCounters(uint32_t from, uint32_t to);
