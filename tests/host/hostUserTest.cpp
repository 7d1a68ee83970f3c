/*
 * Checks message boxes, the error mode, event log reports and the console by what reaches the
 * outside: text on standard error, temporary files and open descriptors. MSGBOX_ANSWER and
 * EVENTLOG_FILE steer the calls and are process-wide, so tests set or clear them before the call
 * that depends on them. StderrCapture swaps descriptor 2 for a temporary file until finish puts it
 * back.
 */
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include "hostConsole.h"
#include "hostEventLog.h"
#include "hostFile.h"
#include "hostUser.h"

// Captures what a call writes to standard error.
struct StderrCapture {
  // A duplicate of the original descriptor 2, kept so that finish can restore it.
  int saved;
  // mkstemp replaces the X characters in place, so this has to be a writable array; finish opens
  // and removes the file by the resulting name.
  char name[32] = "/tmp/hoststderr-XXXXXX";
  int fd;
  StderrCapture() {
    // Flushed before the swap, so text buffered earlier goes to the old destination and not into
    // the capture.
    fflush(stderr);
    fd = mkstemp(name);
    saved = dup(2);
    dup2(fd, 2);
  }
  // Call once per capture, as nothing else restores descriptor 2. The flush comes first, while the
  // descriptor still points at the file; otherwise buffered text would miss it.
  std::string finish() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    close(fd);
    unlink(name);
    return s.str();
  }
};

TEST(HostUser, MessageBoxWritesToStandardErrorAndAnswers) {
  struct Case {
    UINT type;
    const char *answer;  // MSGBOX_ANSWER, or null
    int expected;
  };
  // Without a usable answer the default button decides: MB_YESNO with MB_DEFBUTTON2 gives IDNO,
  // and "bogus" on a retry box gives IDRETRY. An answer may be a button's name in either case or
  // its number, as "2" for IDCANCEL.
  static const Case cases[] = {
      {MB_OK, nullptr, IDOK},
      {MB_OKCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL, nullptr, IDOK},
      {MB_OKCANCEL, "Cancel", IDCANCEL},
      {MB_OKCANCEL, "cancel", IDCANCEL},
      {MB_OKCANCEL, "2", IDCANCEL},
      {MB_OK, "Cancel", IDOK},  // not a button of the box
      {MB_YESNO | MB_DEFBUTTON2, nullptr, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, nullptr, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON3, nullptr, IDYES},  // no third button
      {MB_ABORTRETRYIGNORE, "ignore", IDIGNORE},
      {MB_CANCELTRYCONTINUE, "TryAgain", IDTRYAGAIN},
      {MB_RETRYCANCEL, "bogus", IDRETRY},
  };
  for (const Case &c : cases) {
    // Both branches are needed, since a value set by one row would otherwise carry over to the
    // next.
    if (c.answer) setenv("MSGBOX_ANSWER", c.answer, 1);
    else unsetenv("MSGBOX_ANSWER");
    StderrCapture capture;
    int answer = MessageBoxW(nullptr, u"Fatal error: gone\nCancel to debug", u"Tesquan", c.type);
    std::string text = capture.finish();
    EXPECT_EQ(answer, c.expected) << std::hex << c.type << " " << (c.answer ? c.answer : "");
    EXPECT_EQ(text, "[Tesquan]\nFatal error: gone\nCancel to debug\n");
  }
  unsetenv("MSGBOX_ANSWER");
}

TEST(HostUser, ProcessSettings) {
  UINT before = SetErrorMode(0x8001);
  // SetErrorMode answers the previous mode, so this one call reads back the value just set and
  // restores the old one.
  EXPECT_EQ(SetErrorMode(before), 0x8001u);
  // Without a debugger DebugBreak does nothing.
  ASSERT_FALSE(IsDebuggerPresent());
  DebugBreak();
}

TEST(HostEventLog, ReportGoesToTheNamedFile) {
  char name[] = "/tmp/hostevents-XXXXXX";
  // Only the unique name is wanted, so the descriptor is closed at once.
  close(mkstemp(name));
  setenv("EVENTLOG_FILE", name, 1);
  HANDLE source = RegisterEventSourceW(nullptr, u"Tesquan");
  ASSERT_NE(source, nullptr);
  // Five bytes, not a multiple of four; the report prints them singly in memory order, starting
  // with 05.
  unsigned char data[5] = {0x05, 0x00, 0x00, 0xC0, 0xFF};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 65535, nullptr, 0, sizeof data, nullptr, data));
  // The strings are joined by "; ", and U+00FC comes out as the two UTF-8 bytes C3 BC.
  LPCWSTR strings[2] = {u"first", u"zweite \u00FC"};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 3, 7, nullptr, 2, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_EQ(RegisterEventSourceW(u"\\\\server", u"Tesquan"), nullptr);
  unsetenv("EVENTLOG_FILE");
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  unlink(name);
  EXPECT_EQ(s.str(),
            "Tesquan: error event 65535 category 0 data 05 00 00 c0 ff\n"
            "Tesquan: warning event 7 category 3: first; zweite \xC3\xBC\n");
}

TEST(HostEventLog, WithoutAFileTheReportGoesToStandardError) {
  unsetenv("EVENTLOG_FILE");
  HANDLE source = RegisterEventSourceW(nullptr, u"Tesquan test");
  StderrCapture capture;
  unsigned char data[2] = {0xAB, 0x01};
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 65535, nullptr, 0, sizeof data, nullptr, data));
  EXPECT_EQ(capture.finish(), "Tesquan test: error event 65535 category 0 data ab 01\n");
  DeregisterEventSource(source);
  // The handle was deregistered just above, so a report through it must fail.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
}

TEST(HostConsole, ReopeningOnConMakesNoFile) {
  char name[] = "/tmp/hostconsole-XXXXXX";
  std::string dir = mkdtemp(name);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Works from an empty directory, so that a file wrongly created as CON would appear here and be
  // found by the stat calls below.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_TRUE(AllocConsole());
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(hostFileDescriptor(out), 2);
  EXPECT_TRUE(SetConsoleScreenBufferSize(out, COORD{80, 800}));
  EXPECT_TRUE(SetConsoleTextAttribute(out, 0xF0));
  EXPECT_FALSE(SetConsoleTextAttribute(nullptr, 0xF0));
  static const char16_t *const names[] = {u"CON", u"con", u"Con"};
  for (const char16_t *n : names) {
    EXPECT_EQ(_wfreopen(n, u"w", stderr), stderr);
    EXPECT_EQ(_wfreopen(n, u"w", stdout), stdout);
  }
  struct stat s;
  EXPECT_NE(stat("CON", &s), 0);
  EXPECT_NE(stat("con", &s), 0);
  // Closing a standard handle leaves the descriptor open.
  EXPECT_TRUE(CloseHandle(GetStdHandle(STD_ERROR_HANDLE)));
  // F_GETFD fails with -1 on a closed descriptor, so any other answer proves that 2 is still open.
  EXPECT_GE(fcntl(2, F_GETFD), 0);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), out);
  EXPECT_EQ(hostFileDescriptor(out), 2);
  // Goes back before the removal; rmdir succeeds only on an empty directory.
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir.c_str());
}
