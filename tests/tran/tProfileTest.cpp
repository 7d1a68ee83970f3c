// The code profile's counting: which counter a sample lands in, and how
// the samples counted outside both ranges go back into the stub counters
// when a session ends.
#include <gtest/gtest.h>
#include <vector>
#include "tProfile.h"
#include "vmTranIface.h"

namespace {

// A code cache of four words at 0x1000 whose last two are the stubs' (the
// "OtherCode" marker at 0x1008), and a glue area of two words at 0x2000.
const uint32_t ZoneStart = 0x1000, ZoneEnd = 0x1010, Marker = 0x1008, GlueStart = 0x2000, GlueEnd = 0x2008;

struct Profiled {
  uint32_t zone[4] = {}, glue[2] = {};
  Profiled(std::vector<uint32_t> stubCounts = {}) {
    for (size_t i = 0; i < stubCounts.size(); i++) zone[2 + i] = stubCounts[i];
    tProfileBegin({ZoneStart, ZoneEnd, zone}, {GlueStart, GlueEnd, glue}, Marker);
  }
  ~Profiled() {
    tProfilePause();
    tProfile = TProfile{};
  }
  std::vector<uint32_t> counts() const { return {zone[0], zone[1], zone[2], zone[3], glue[0], glue[1]}; }
};

TEST(CodeProfile, EachSampleLandsInTheCounterOfItsWord) {
  struct Row {
    const char *what;
    uint32_t pc;
    std::vector<uint32_t> counts;   // zone words 0-3, glue words 0-1
    uint32_t other;
  } rows[] = {
      {"first byte of the zone", ZoneStart, {1, 0, 0, 0, 0, 0}, 0},
      {"last byte of a word", ZoneStart + 7, {0, 1, 0, 0, 0, 0}, 0},
      {"last byte of the zone", ZoneEnd - 1, {0, 0, 0, 1, 0, 0}, 0},
      {"just past the zone", ZoneEnd, {0, 0, 0, 0, 0, 0}, 1},
      {"first byte of the glue", GlueStart, {0, 0, 0, 0, 1, 0}, 0},
      {"last byte of the glue", GlueEnd - 1, {0, 0, 0, 0, 0, 1}, 0},
      {"just before the zone", ZoneStart - 1, {0, 0, 0, 0, 0, 0}, 1},
      {"address 0", 0, {0, 0, 0, 0, 0, 0}, 1},
  };
  for (const Row &row : rows) {
    Profiled p;
    tProfileTick(row.pc);
    EXPECT_EQ(p.counts(), row.counts) << row.what;
    EXPECT_EQ(tProfile.other, row.other) << row.what;
  }
  Profiled p;
  tProfilePause();
  tProfileTick(ZoneStart);
  tProfileTick(0);
  EXPECT_EQ(p.counts(), std::vector<uint32_t>(6, 0)) << "paused";
  EXPECT_EQ(tProfile.other, 0u) << "paused";
}

// The stub counters before the session, the samples outside both ranges,
// and the stub counters after it: the session's samples only, each counter
// saturating at 2^32 - 1 and the rest carried into the next.
TEST(CodeProfile, TheOtherSamplesGoIntoTheStubCountersAtTheEnd) {
  struct Row {
    const char *what;
    std::vector<uint32_t> before;
    uint32_t otherAtStart;   // the stub counters' sum, saturated
    uint32_t samples;
    std::vector<uint32_t> after;
  } rows[] = {
      {"no samples", {0, 0}, 0, 0, {0, 0}},
      {"three samples", {0, 0}, 0, 3, {3, 0}},
      {"counts kept from a session before are not counted twice", {10, 4}, 14, 2, {12, 4}},
      {"saturated and carried", {0xFFFFFFFE, 7}, 0xFFFFFFFF, 5, {0xFFFFFFFF, 11}},
      {"both saturated: the rest is lost", {0xFFFFFFFF, 0xFFFFFFFE}, 0xFFFFFFFF, 3, {0xFFFFFFFF, 0xFFFFFFFF}},
  };
  for (const Row &row : rows) {
    Profiled p(row.before);
    EXPECT_EQ(tProfile.other, row.otherAtStart) << row.what;
    for (uint32_t i = 0; i < row.samples; i++) tProfileTick(0x3000);
    tProfileEnd();
    EXPECT_EQ(std::vector<uint32_t>({p.zone[2], p.zone[3]}), row.after) << row.what;
    EXPECT_EQ(p.zone[0] + p.zone[1], 0u) << row.what;
    tProfileEnd();
    EXPECT_EQ(std::vector<uint32_t>({p.zone[2], p.zone[3]}), row.after) << row.what << ", ended twice";
  }
  // A pause (a failed switch) keeps the session: its samples still go back.
  Profiled p;
  tProfileTick(0x3000);
  tProfilePause();
  tProfileEnd();
  EXPECT_EQ(p.zone[2], 1u) << "paused, then ended";
  // Switched on again with other counters: the first session's samples go
  // back into the first counters, and the second counts from its own.
  Profiled first;
  tProfileTick(0x3000);
  uint32_t second[4] = {0, 0, 0, 0};
  tProfileBegin({ZoneStart, ZoneEnd, second}, {GlueStart, GlueEnd, first.glue}, Marker);
  tProfileTick(0x3000);
  tProfileTick(0x3000);
  tProfileEnd();
  EXPECT_EQ(first.zone[2], 1u) << "the first session";
  EXPECT_EQ(second[2], 2u) << "the second session";
}

}  // namespace
