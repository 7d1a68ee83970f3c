// The clipboard: open to one thread at a time, owning what it is given.
#include <gtest/gtest.h>
#include <thread>
#include "hostDesktop.h"
#include "hostError.h"
#include "hostGdi.h"
#include "hostMemory.h"

namespace {

TEST(HostClipboard, OneThreadAtATimeAndDataItsOwn) {
  HGLOBAL text = GlobalAlloc(GHND, 8);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text), nullptr);   // not open
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  bool otherOpened = true;
  std::thread([&] { otherOpened = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(otherOpened);
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text), text);
  EXPECT_EQ(SetClipboardData(1, text), nullptr);   // no such format here
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  // Text set again frees the old block; emptying frees the rest.
  HGLOBAL second = GlobalAlloc(GHND, 8);
  SetClipboardData(CF_UNICODETEXT, second);
  EXPECT_EQ(GlobalSize(text), 0u);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), second);
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GlobalSize(second), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr);
    CloseClipboard();
  }).join();
  EXPECT_TRUE(otherOpened);
}

// A bitmap or a palette handed to the clipboard is its own: setting the
// format again or emptying it deletes the object.
TEST(HostClipboard, BitmapsAndPalettesItsOwn) {
  LOGPALETTE logical = {0x300, 1, {{1, 2, 3, 0}}};
  struct Case {
    UINT format;
    HGDIOBJ (*make)(const LOGPALETTE *);
  } cases[] = {{CF_BITMAP, [](const LOGPALETTE *) { return (HGDIOBJ)CreateBitmap(4, 4, 1, 32, nullptr); }},
               {CF_PALETTE, [](const LOGPALETTE *l) { return (HGDIOBJ)CreatePalette(l); }}};
  for (const Case &c : cases) {
    HGDIOBJ first = c.make(&logical), second = c.make(&logical);
    ASSERT_TRUE(first && second) << c.format;
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(SetClipboardData(c.format, first), first);
    EXPECT_EQ(SetClipboardData(c.format, second), second);
    EXPECT_FALSE(DeleteObject(first)) << c.format << ": deleted when replaced";
    EXPECT_TRUE(IsClipboardFormatAvailable(c.format));
    EXPECT_EQ(GetClipboardData(c.format), second);
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(DeleteObject(second)) << c.format << ": deleted when emptied";
    EXPECT_FALSE(IsClipboardFormatAvailable(c.format));
    CloseClipboard();
  }
}

TEST(HostBeep, Counted) {
  int before = hostBeepCount();
  EXPECT_TRUE(MessageBeep(1));
  EXPECT_TRUE(MessageBeep(0));
  EXPECT_EQ(hostBeepCount(), before + 2);
}

}  // namespace
