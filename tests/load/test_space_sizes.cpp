// Space sizing: options, header factors, stored sizes and the clamps,
// against the table gen_space_sizes.py worked out.
#include <gtest/gtest.h>
#include "exOption.h"
#include "mmBoot.h"
#include "mmImage.h"
#include "mmLoad.h"
#include "tqoptions.h"

namespace {

// Feeds rows of a generated table through the space sizing code and compares ten results per row,
// then checks the addresses laid out from the first row's sizes. Inputs travel through globals:
// apply fills the engine options and imageHeader, and mmComputeSpaceSizes is handed nothing but
// the result to fill, so apply has to run before it. The layout test also sets two header fields
// after apply, since apply replaces the whole header.
struct SizeCase {
  const char *title;
  // Read by position in apply: 0 to 8 are options, 9 to 15 header factors, 16 to 24 byte counts,
  // 25 the segment count less one and 26 the load policy.
  uint32_t given[27];
  uint64_t expected[10];
};

const SizeCase sizeCases[] = {
#include "space_sizes.inc"
};

void apply(const uint32_t *g) {
  // The reset keeps options that the table does not set from carrying over between rows.
  resetEngineOptions();
  edenSize = g[0], survivorSize = g[1], largeSpaceSize = g[2], stackSpaceSize = g[3], codeCacheSize = g[4];
  oldSpaceHeadroom = g[5], fixedSpaceSize = g[6], heapExcessSize = g[7], nmethodZoneSize = g[8];
  ImageHeader &h = imageHeader;
  // A fresh header clears fields outside the table, such as the survivorLow and pastStart that
  // Layout sets.
  h = ImageHeader();
  h.format = 9, h.minor = 4;
  h.edenFactor = g[9], h.survivorFactor = g[10], h.largeFactor = g[11], h.stackFactor = g[12];
  h.codeCacheFactor = g[13], h.headroomFactor = g[14], h.fixedFactor = g[15];
  h.newBytes = g[16], h.largeDataBytes = g[17], h.largeTableBytes = g[18], h.fixedDataBytes = g[19];
  h.fixedTableBytes = g[20], h.permDataBytes = g[21], h.permTableBytes = g[22], h.oldDataBytes = g[23];
  h.oldTableBytes = g[24], h.oldSegmentsLess1 = g[25], h.loadPolicy = (uint8_t)g[26];
}

}  // namespace

TEST(SpaceSizes, Table) {
  for (const SizeCase &c : sizeCases) {
    apply(c.given);
    SpaceSizes s;
    mmComputeSpaceSizes(&s);
    // The order here must match both the expected columns and names below.
    const uint64_t got[10] = {s.eden, s.survivor, s.large, s.stack, s.codeCache, s.fixed, s.perm, s.firstOld,
                              mmHeadroomWords(), s.blockBytes};
    static const char *const names[10] = {"eden", "survivor", "large", "stack", "code cache", "fixed",
                                          "perm", "first old", "headroom", "block bytes"};
    for (int i = 0; i < 10; i++) EXPECT_EQ(c.expected[i], got[i]) << c.title << ": " << names[i];
  }
}

// The layout follows the sizes in the block's order, with the spare words
// and descriptors between the areas; the past space follows the header.
TEST(SpaceSizes, Layout) {
  for (bool pastIsA : {true, false}) {
    apply(sizeCases[0].given);
    imageHeader.survivorLow = 0x1000;
    // The past space is A when pastStart equals survivorLow, and B otherwise.
    imageHeader.pastStart = pastIsA ? 0x1000 : 0x2000;
    SpaceSizes s;
    mmComputeSpaceSizes(&s);
    SpaceLayout l;
    mmLayoutSpaces(&s, 0x10000000, &l);
    EXPECT_EQ(0x10000000u, l.codeCache);
    // Sizes count 4-byte words while the layout holds byte addresses, hence the factor of 4.
    EXPECT_EQ(l.codeCache + 4 * s.codeCache, l.stackZone);
    EXPECT_EQ(l.stackZone + 4 * s.stack, l.survivorA);
    EXPECT_EQ(l.survivorA + 4 * s.survivor + 4, l.survivorB);
    EXPECT_EQ(l.survivorB + 4 * s.survivor + 4, l.eden);
    EXPECT_EQ(l.eden + 4 * s.eden, l.edenEnd);
    EXPECT_EQ(l.edenEnd + 4 + 36, l.perm);
    EXPECT_EQ(l.perm + 4 * s.perm, l.large);
    EXPECT_EQ(l.large + 4 * s.large + 36, l.fixed);
    EXPECT_EQ(l.fixed + 4 * s.fixed, l.old);
    EXPECT_EQ(l.old + 4 * s.firstOld, l.oldEnd);
    // The block size has to include the gaps checked above: 4 + 4 + 40 + 36 = 84 bytes beyond the
    // areas themselves.
    EXPECT_EQ(0x10000000u + s.blockBytes, l.oldEnd);
    EXPECT_EQ(pastIsA ? l.survivorA : l.survivorB, l.past);
    EXPECT_EQ(pastIsA ? l.survivorB : l.survivorA, l.future);
  }
}
