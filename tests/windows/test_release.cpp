// The release of registered handles at exit: every window's resources
// first, then every entry by its type, in table order.
#include <gtest/gtest.h>
#include "nthandle.h"
#include "ntwinclass.h"
#include "windowWorld.h"
#include "hostGdi.h"

namespace {

TEST(Release, WindowsFirstThenByType) {
  WindowWorld world;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  ReleaseDC(nullptr, screen);
  ASSERT_NE(ntHandleRegister((uint32_t)(uintptr_t)bitmap, HandleTypeBitmap), 0u) << "registered before the window";
  oop window = world.openWindow(100, 100, 300, 200, 4);
  HWND w = world.handleOf(window);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  world.recordOf(window)[RecBrush] = (uint32_t)(uintptr_t)brush;
  ASSERT_NE(ntHandleRegister((uint32_t)(uintptr_t)w, HandleTypeBrushHolder), 0u);
  oop other = world.openWindow(500, 100, 300, 200, 2);
  EXPECT_FALSE(IsWindowEnabled(world.handleOf(other))) << "made disabled";
  EXPECT_EQ(ntHandleReleaseAll(), 1);
  EXPECT_EQ(world.recordOf(window)[RecBrush], 0u) << "the window's brush went in the first pass";
  EXPECT_EQ(ntHandleId((uint32_t)(uintptr_t)w, HandleTypeBrushHolder), 0u);
  EXPECT_FALSE(DeleteObject(brush)) << "deleted already";
  EXPECT_FALSE(DeleteObject(bitmap)) << "deleted already";
  EXPECT_TRUE(IsWindowEnabled(world.handleOf(other))) << "the modal window's release enabled the others";
  EXPECT_TRUE(IsWindow(w)) << "another thread's window is left to the process end";
}

} // namespace
