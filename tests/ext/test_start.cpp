// Engine start: float-primitive switches, release identification, the registration lists.
#include <gtest/gtest.h>
#include "testHeap.h"
#include <string>
#include "exOption.h"
#include "exStart.h"
#include "ntherald.h"
#include "tqoptions.h"
#include "tqchild.h"
#include "primHarness.h"

// Bit 0x10 turns the default off for both switches, and bit 0x10000 inverts the first switch
// alone. With 0x10010 the default is off, so the first switch comes out true and the second false.
// A message is expected just when the first switch departs from the default.
TEST(EngineStart, FloatPrimitiveSwitches) {
  struct Case {
    uint64_t bits;
    bool first, second;
    std::string printed;
  } cases[] = {
    {0, true, true, ""},
    {0x10, false, false, ""},
    {0x10000, false, true, "disabling translated float prims; default enabled\n"},
    {0x10010, true, false, "enabling translated float prims; default disabled\n"},
  };
  for (Case &c : cases) {
    // The child keeps the changed switches out of this process and has its output captured. A
    // wrong switch is reported through exit status 1, because a failed expectation inside the
    // child would not reach the parent's test result.
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      engineDebugOptions = c.bits;
      setFloatPrimSwitches();
      if (translatedFloatPrims != c.first || translatedFloatPrimsSecond != c.second) _exit(1);
    });
    EXPECT_EQ(0, r.status) << c.bits;
    EXPECT_EQ(c.printed, r.out) << c.bits;
  }
}

TEST(EngineStart, ReleaseIdentificationText) {
  // The last byte of the engine versions packs two numbers: the high four bits plus one follow the
  // release, and the low four bits are the flags. So 0x93 prints as .10 with flags 3, and 0x2F
  // below as .3 with flags 15.
  const uint8_t none[4] = {0, 0, 0, 0}, image[4] = {9, 4, 2, 1}, from[4] = {72, 47, 73, 0x93};
  char text[1024];
  buildReleaseIdentification(text, sizeof text, "Banner", 72, 47, 73, 0x90, image, from);
  std::string t = text;
  std::string notice = "Tesquan object engine for 32-bit x86 Linux, by the Tesquan project\n";
  EXPECT_EQ(67u, notice.size());
  EXPECT_EQ("Banner\n" + notice +
            "\nRelease Identification:\n"
            "\tVM   version: 72 platform: 47 release: 73.10 flags: 0\n"
            "\tVI   version: 9 minor: 4 release: 2 variant: 1\n"
            "\tFrom version: 72 platform: 47 release: 73.10 flags: 3",
            t);
  buildReleaseIdentification(text, sizeof text, "B", 1, 2, 3, 0x2F, none, none);
  EXPECT_NE(std::string::npos, std::string(text).find("VM   version: 1 platform: 2 release: 3.3 flags: 15\n"));
  EXPECT_NE(std::string::npos, std::string(text).find("From version: 0 platform: 0 release: 0.1 flags: 0"));
}

TEST(EngineStart, RegistrationListsRun) {
  TestHeap heap;
  primHarnessInit();   // the code cache that primitive sub-tables are carved from
  // Starting from -1 makes the checks below prove that the two start-up lists gave out the slots.
  timerSemaphoreIndex = inputSemaphoreIndex = -1;
  initializePrimitiveModules();
  initializeExtensions();
  EXPECT_GE(timerSemaphoreIndex, 64);
  EXPECT_GE(inputSemaphoreIndex, 64);
}
