// The host records that injected input makes, word by word: the window
// procedure's table from message to record.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include "exVariable.h"
#include "ntcodepage.h"
#include "ntgraph.h"
#include "ntpoll.h"
#include "nttime.h"
#include "ntwinclass.h"
#include "ntwinproc.h"
#include "windowWorld.h"
#include "hostWindowTest.h"

namespace {

uint32_t si(int32_t v) { return smallIntegerOop(v); }

// The records of a type other than raw (0), and the raw ones apart.
struct Records {
  std::vector<HostEventRecord> events, raw;
};
Records split(const std::vector<HostEventRecord> &all) {
  Records r;
  for (const HostEventRecord &h : all) (h.word[HostEventType] == si(EventRaw) ? r.raw : r.events).push_back(h);
  return r;
}

// A window at client (100, 120), 300 x 200, mapped: active with the focus.
struct MappedWindow {
  MappedWindow(WindowWorld &world, uint32_t kind = 2) {
    window = world.openWindow(100, 120, 300, 200, kind);
    world.call(944, window);
    id = world.idOf(window);
    handle = world.handleOf(window);
  }
  oop window;
  uint32_t id;
  HWND handle;
};

// Pointer, buttons, wheel, a function key, typed characters and a close
// request, every word but the time of each record (times only grow).  The
// pointer at screen (150, 170) is at (50, 50) in the client area.
TEST(Records, MessageToRecordTable) {
  WindowWorld world;
  MappedWindow a(world);
  world.hostRecords();
  world.runScript("move 150 170\ndown 1\nup 1\nwheel -120\nkey 0x70\ntype ab\nclose");
  Records r = split(world.hostRecords());
  uint32_t id = a.id, at = 50 | 50 << 16, screenAt = 150 | 170 << 16;
  struct Row {
    uint32_t word[15];   // the time word (9) is not compared
  } rows[] = {
      // the first move after activation: id 0, the rebuilt modifiers
      {{0, si(3), si(0), 0, 50, 50, 150, 170, 0, 0, 0, id, 0x200, 0, at}},
      {{id, si(5), si(0), 0, 50, 50, 150, 170, 0, 0, 0, id, 0x200, 0, at}},
      {{id, si(3), si(1), 0, 50, 50, 150, 170, 1, 0, 0, id, 0x201, 1, at}},
      {{id, si(4), si(0), 0, 50, 50, 150, 170, 1, 0, 0, id, 0x202, 0, at}},
      {{id, si(17), si(120), 0, 50, 50, 150, 170, 0, 0, 0, id, 0x20A, 0xFF880000, screenAt}},
      {{id, si(1), si(0), si(0x20020), 50, 50, 150, 170, 0, 0, 0, id, 0x100, 0x70, 0}},
      {{id, si(2), si(0), si(0x20020), 50, 50, 150, 170, 0, 0, 0, id, 0x101, 0x70, 0}},
      {{id, si(1), si(0), characterOop('a'), 50, 50, 150, 170, 0, 0, 0, id, 0x102, 'a', 0}},
      {{id, si(2), si(0), characterOop('a'), 50, 50, 150, 170, 0, 0, 0, id, 0x102, 'a', 0}},
      {{id, si(1), si(0), characterOop('b'), 50, 50, 150, 170, 0, 0, 0, id, 0x102, 'b', 0}},
      {{id, si(2), si(0), characterOop('b'), 50, 50, 150, 170, 0, 0, 0, id, 0x102, 'b', 0}},
      {{id, si(10), si(0), 0, 0, 0, 0, 0, 0, 0, 0, id, 0x10, 0, 0}},
  };
  ASSERT_EQ(r.events.size(), sizeof rows / sizeof *rows);
  uint32_t time = 0;
  for (size_t i = 0; i < r.events.size(); i++) {
    const HostEventRecord &e = r.events[i];
    for (int w = 0; w < 15; w++) {
      // Key messages carry the scan code and flags in lParam.
      if (w == 9 || (w == 14 && (rows[i].word[12] == 0x100 || rows[i].word[12] == 0x101 || rows[i].word[12] == 0x102)))
        continue;
      EXPECT_EQ(e.word[w], rows[i].word[w]) << "record " << i << " word " << w;
    }
    EXPECT_GE(e.word[9], time) << "record " << i;
    time = e.word[9];
  }
  EXPECT_NE(time, 0u);
  EXPECT_TRUE(IsWindow(a.handle)) << "a close request leaves the window";
  for (const HostEventRecord &raw : r.raw) {
    EXPECT_EQ(raw.word[HostEventTime], 0u);
    EXPECT_EQ(raw.word[HostEventWindowId], id);
    EXPECT_EQ(raw.word[11], id);
  }
}

// Key rows: the key records (type, key value, modifier word) each script
// makes.  Held modifiers post one press; auto-repeats are raw records.
TEST(Records, KeyRows) {
  WindowWorld world;
  MappedWindow a(world);
  struct Key {
    int32_t type;
    uint32_t key, modifiers;
  };
  struct Case {
    const char *what, *script;
    std::vector<Key> keys;
    size_t rawAtLeast;
  } cases[] = {
      {"Shift auto-repeat", "keydown 0x10 3\nkeyup 0x10",
       {{1, si(0x2000F), 0x100}, {2, si(0x2000F), 0}}, 2},
      {"Control", "keydown 0x11\nkeyup 0x11", {{1, si(0x20011), 0x200}, {2, si(0x20011), 0}}, 0},
      {"Alt", "keydown 0x12\nkeyup 0x12", {{1, si(0x20015), 0x800}, {2, si(0x20015), 0}}, 0},
      {"Control+Backspace", "keydown 0x11\nkey 8\nkeyup 0x11",
       {{1, si(0x20011), 0x200}, {1, characterOop(8), 0x200}, {1, characterOop(127), 0x200},
        {2, characterOop(127), 0x200}, {2, characterOop(8), 0x200}, {2, si(0x20011), 0}}, 0},
      // The character message alone posts Backspace.
      {"Backspace alone", "key 8", {{1, characterOop(8), 0}, {2, characterOop(8), 0}}, 0},
      {"Delete", "key 0x2E", {{1, characterOop(127), 0}, {2, characterOop(127), 0}}, 0},
      {"Home", "key 0x24", {{1, si(0x20001), 0}, {2, si(0x20001), 0}}, 0},
      {"F24", "key 0x87", {{1, si(0x20037), 0}, {2, si(0x20037), 0}}, 0},
      {"Help", "key 0x2F", {{1, si(0x20017), 0}, {2, si(0x20017), 0}}, 0},
      {"NumLock", "key 0x90", {{1, si(0x2001B), 0}, {2, si(0x2001B), 0}}, 0},
      {"Escape: not in the table", "key 0x1B", {{1, characterOop(27), 0}, {2, characterOop(27), 0}}, 2},
  };
  for (const Case &c : cases) {
    world.hostRecords();
    world.runScript(c.script);
    Records r = split(world.hostRecords());
    std::vector<Key> keys;
    for (const HostEventRecord &e : r.events)
      if (e.word[1] == si(1) || e.word[1] == si(2))
        keys.push_back({smallIntegerValue(e.word[1]), e.word[3], e.word[8]});
    ASSERT_EQ(keys.size(), c.keys.size()) << c.what;
    for (size_t i = 0; i < keys.size(); i++) {
      EXPECT_EQ(keys[i].type, c.keys[i].type) << c.what << " " << i;
      EXPECT_EQ(keys[i].key, c.keys[i].key) << c.what << " " << i;
      EXPECT_EQ(keys[i].modifiers, c.keys[i].modifiers) << c.what << " " << i;
    }
    EXPECT_GE(r.raw.size(), c.rawAtLeast) << c.what;
  }
}

// A character of two bytes in code page 932 (U+3042 is 0x82 0xA0) makes two
// press/release pairs; in ucs2RawMode one pair of the code unit.
TEST(Records, DoubleByteCharacters) {
  WindowWorld world;
  MappedWindow a(world);
  setenv("HOST_ANSI_CODEPAGE", "932", 1);
  struct Case {
    bool raw;
    std::vector<uint32_t> keys;
  } cases[] = {
      {false, {characterOop(0x82), characterOop(0x82), characterOop(0xA0), characterOop(0xA0)}},
      {true, {characterOop(0x3042), characterOop(0x3042)}},
  };
  for (const Case &c : cases) {
    ucs2RawMode = c.raw;
    world.hostRecords();
    world.runScript("type \xE3\x81\x82");
    std::vector<uint32_t> keys;
    for (const HostEventRecord &e : split(world.hostRecords()).events) keys.push_back(e.word[3]);
    EXPECT_EQ(keys, c.keys) << (c.raw ? "raw mode" : "code page");
  }
  ucs2RawMode = false;
  unsetenv("HOST_ANSI_CODEPAGE");
}

// The capture stays while any button is held and goes with the last.
TEST(Records, CaptureWhileAButtonIsHeld) {
  WindowWorld world;
  MappedWindow a(world);
  struct Step {
    const char *script;
    bool captured;
  } steps[] = {{"move 150 170\ndown 1", true}, {"down 3", true}, {"up 1", true}, {"up 3", false}};
  for (const Step &s : steps) {
    world.runScript(s.script);
    EXPECT_EQ(GetCapture() == a.handle, s.captured) << s.script;
  }
}

// With full-window drag and RepaintDuringResizeOrMove 0 no expose reaches
// the queue during a size/move loop; at its end every QARN2 window with
// damage gets one covering all of it.
TEST(Records, OneExposeAfterAFullWindowDrag) {
  WindowWorld world;
  MappedWindow below(world);
  oop top = world.openWindow(150, 150, 200, 150, 2);
  world.call(944, top);
  world.hostRecords();
  hostSetDragFullWindows(true);
  fullWindowDrag = TRUE;
  repaintDuringResizeOrMove = 0;
  world.runScript("sizemove 60 40 30 20 4");
  std::vector<HostEventRecord> all = world.hostRecords();
  // The flush runs as the loop ends: its exposes stand together right
  // before the loop's last message.
  size_t exit = 0;
  while (exit < all.size() && all[exit].word[12] != WM_EXITSIZEMOVE) exit++;
  ASSERT_LT(exit, all.size());
  std::vector<uint32_t> flushed;
  for (size_t i = exit; i > 0 && all[i - 1].word[1] == si(EventExpose); i--) flushed.push_back(all[i - 1].word[0]);
  int exposes = 0;
  for (size_t i = 0; i < exit; i++) exposes += all[i].word[1] == si(EventExpose);
  EXPECT_EQ((size_t)exposes, flushed.size()) << "no expose during the loop";
  std::sort(flushed.begin(), flushed.end());
  EXPECT_EQ(flushed, (std::vector<uint32_t>{below.id, world.idOf(top)})) << "one expose per window";
  EXPECT_EQ(sizingFlag, 0);
}

// An end-session query is refused without a record while the image does
// not accept quit events; accepted, it posts type 18 and holds the events
// back until the engine idles.
TEST(Records, EndSession) {
  WindowWorld world;
  MappedWindow a(world);
  world.hostRecords();
  acceptQuitEvents = 0;
  EXPECT_FALSE(hostEndSession());
  for (const HostEventRecord &e : world.hostRecords()) EXPECT_NE(e.word[1], si(EventEndSession));
  acceptQuitEvents = 1;
  EXPECT_TRUE(hostEndSession());
  std::vector<HostEventRecord> records = world.hostRecords();
  bool query = false;
  for (const HostEventRecord &e : records) query = query || e.word[1] == si(EventEndSession);
  EXPECT_TRUE(query);
  EXPECT_EQ(endSessionPending, 1);
  ntPostWindowEvent(EventMoved, a.id, 0, 0, nullptr, nullptr);
  ntPollEvents();
  EXPECT_EQ(ntHostEventCount(), 1u) << "held back, and the poll returns";
  ntIdleWait();
  EXPECT_EQ(endSessionPending, 0);
  ntPollEvents();
  EXPECT_EQ(ntHostEventCount(), 0u);
  acceptQuitEvents = 0;
}

// Activating another window dismisses the visible popups: hidden, with no
// close request.
TEST(Records, PopupDismissal) {
  WindowWorld world;
  MappedWindow a(world);
  oop p1 = world.openWindow(450, 120, 100, 100, 6, a.window), p2 = world.openWindow(450, 250, 100, 100, 6, a.window);
  world.call(944, p1);
  world.call(944, p2);
  ASSERT_TRUE(IsWindowVisible(world.handleOf(p1)));
  world.hostRecords();
  world.runScript("click 1");
  world.runScript("move 150 170\nclick 1");
  EXPECT_FALSE(IsWindowVisible(world.handleOf(p1)));
  EXPECT_FALSE(IsWindowVisible(world.handleOf(p2)));
  for (const HostEventRecord &e : world.hostRecords()) EXPECT_NE(e.word[1], si(EventCloseRequest));
}

// A record the windows thread posted reaches the input queue before a
// private message goes out.
TEST(Records, PendingRecordsDrainBeforeASend) {
  WindowWorld world;
  MappedWindow a(world);
  world.hostRecords();
  ntPostWindowEvent(EventMoved, a.id, 0, 0, nullptr, nullptr);
  ntSendMessage(a.handle, MsgSetFocus, 0, 0);
  EXPECT_EQ(world.hostRecords().size(), 0u);
}

} // namespace

namespace {

// The modifier word rebuilt for the first move after an activation reads
// the physical buttons, the right one as the left while the buttons are
// swapped.
TEST(Records, ModifiersAfterActivationFollowSwappedButtons) {
  struct Case {
    bool swapped;
    uint32_t state;
  } cases[] = {{false, 0x4}, {true, 0x1}};
  for (const Case &c : cases) {
    WindowWorld world;
    hostSetSwapButtons(c.swapped);
    MappedWindow a(world);
    world.runScript("move 1500 900\ndown 3");
    world.hostRecords();
    world.runScript("move 150 170\nup 3");
    uint32_t state = 0xFFFFFFFF;
    for (const HostEventRecord &e : world.hostRecords())
      if (e.word[1] == si(EventButtonDown) && e.word[0] == 0) state = (uint32_t)smallIntegerValue(e.word[2]);
    EXPECT_EQ(state, c.state) << (c.swapped ? "swapped" : "plain");
  }
  hostSetSwapButtons(false);
}

// Records of settings and devices: system colours as type 13 with window
// id 0 and time 0; the drag setting read again; a device change asks the
// clock to calibrate.
TEST(Records, SettingsAndDevices) {
  WindowWorld world;
  MappedWindow a(world);
  world.hostRecords();
  world.runScript("syscolor");
  bool colours = false;
  for (const HostEventRecord &e : world.hostRecords())
    if (e.word[1] == si(EventSysColours)) {
      colours = true;
      EXPECT_EQ(e.word[0], 0u);
      EXPECT_EQ(e.word[9], 0u);
      EXPECT_EQ(e.word[12], (uint32_t)WM_SYSCOLORCHANGE);
    }
  EXPECT_TRUE(colours);
  fullWindowDrag = TRUE;
  hostSetDragFullWindows(false);
  world.runScript("settingchange 0x25");
  EXPECT_EQ(fullWindowDrag, FALSE);
  hostSetDragFullWindows(true);
  clockState.recalibrate = false;
  world.runScript("devicechange");
  EXPECT_TRUE(clockState.recalibrate);
}

} // namespace
