// The release of registered handles at exit: every window's resources
// first, then every entry by its type, in table order.
#include <gtest/gtest.h>
#include "mmAllocate.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include "nthandle.h"
#include "ntwinclass.h"
#include "windowWorld.h"
#include <vector>
#include "hostGdi.h"

namespace {

TEST(Release, WindowsFirstThenByType) {
  WindowWorld world;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  ReleaseDC(nullptr, screen);
  // The bitmap takes an earlier table entry than the window opened next, so plain table order
  // would reach it first.
  ASSERT_NE(ntHandleRegister((uint32_t)(uintptr_t)bitmap, HandleTypeBitmap), 0u) << "registered before the window";
  oop window = world.openWindow(100, 100, 300, 200, 4);
  HWND w = world.handleOf(window);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  // The brush itself is never registered. Only this record word leads to it, so the failed
  // DeleteObject below shows that the release went through the window's record.
  world.recordOf(window)[RecBrush] = (uint32_t)(uintptr_t)brush;
  ASSERT_NE(ntHandleRegister((uint32_t)(uintptr_t)w, HandleTypeBrushHolder), 0u);
  oop other = world.openWindow(500, 100, 300, 200, 2);
  // This must hold before the release, or the enabled check at the end would prove nothing.
  EXPECT_FALSE(IsWindowEnabled(world.handleOf(other))) << "made disabled";
  EXPECT_EQ(ntHandleReleaseAll(), 1);
  EXPECT_EQ(world.recordOf(window)[RecBrush], 0u) << "the window's brush went in the first pass";
  EXPECT_EQ(ntHandleId((uint32_t)(uintptr_t)w, HandleTypeBrushHolder), 0u);
  // DeleteObject fails on a handle that is already gone, which makes it a probe for the earlier
  // deletion.
  EXPECT_FALSE(DeleteObject(brush)) << "deleted already";
  EXPECT_FALSE(DeleteObject(bitmap)) << "deleted already";
  EXPECT_TRUE(IsWindowEnabled(world.handleOf(other))) << "the modal window's release enabled the others";
  EXPECT_TRUE(IsWindow(w)) << "another thread's window is left to the process end";
}

} // namespace

namespace {

// The registry's table lives in the heap: a scavenge between registrations
// moves it and nothing is lost; a growth that finds no room answers 0 and
// registers nothing.
TEST(Registry, ScavengeBetweenRegistrationsAndFailedGrowth) {
  WindowWorld world;
  uint32_t first = ntHandleRegister(0x5001, HandleTypeBitmap);
  ASSERT_NE(first, 0u);
  // Kept only to compare addresses: after the scavenge this oop is stale and must not be followed.
  oop table = sysOops[handleRegistryIndex];
  mmScavengeKeepingWeak();
  EXPECT_NE(sysOops[handleRegistryIndex], table) << "the table moved";
  uint32_t second = ntHandleRegister(0x5002, HandleTypeIcon);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(ntHandleAt(first, HandleTypeBitmap), 0x5001u);
  EXPECT_EQ(ntHandleId(0x5002, HandleTypeIcon), second);
  // Starts at 2 because two entries exist already, so the loop brings the count to exactly
  // HandleRegistryInitialEntries and the next registration has to grow the table.
  for (uint32_t i = 2; i < HandleRegistryInitialEntries; i++) ASSERT_NE(ntHandleRegister(0x6000 + i, HandleTypeBitmap), 0u);
  std::vector<oop> fill;
  // Each size is allocated until it fails, then halved, from 65536 down to 1, so no gap is left
  // for a larger table.
  for (uint32_t size = 65536; size >= 1; size /= 2)
    while (oop o = allocateObject(world.heap.byteArrayClass, 0, size, AllocBytes, 0)) fill.push_back(o);
  EXPECT_EQ(ntHandleRegister(0x7000, HandleTypeBitmap), 0u);
  EXPECT_EQ(ntHandleId(0x7000, HandleTypeBitmap), 0u);
  // The failed growth must leave the old table in place with its entries readable.
  EXPECT_EQ(ntHandleAt(first, HandleTypeBitmap), 0x5001u);
}

} // namespace
