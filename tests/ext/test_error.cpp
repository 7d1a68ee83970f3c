// The error reporter: texts of every code path, and where they are shown.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "exError.h"
#include "exOption.h"
#include "ntconsole.h"
#include "ntstart.h"
#include "tqoptions.h"
#include "tqchild.h"
#include "tqtest.h"

// Checks the error reporter at two levels. The text tests call buildErrorReport in this process
// and compare its result in two parts: the first, whose length comes back separately, and the
// remainder that the secondary channel adds. The channel tests run reportError in a child, because
// a fatal code ends the process, and take the expected output from the same builder. prepare sets
// the global console and usage flags inside that child, so the parent's stay as they were. This
// constant heads the expected text of each case, even of those that are not shown.
static const std::string B = "Tesquan(R) 7.9.1 Oct 18 2012\n";

struct ReportCase {
  uint32_t code;
  const char *message;
  const char *path;
  int line;
  bool shown;
  std::string primary;
  std::string rest;   // what the secondary channel adds after the primary part
};

static const ReportCase reportCases[] = {
  {0x1407, "No such option 'q'", nullptr, 0, true, B + "Fatal error: No such option 'q'\n", ""},
  {0x1207, "Can't open x.IM", "ex.cpp", 4, true, B + "Error: Can't open x.IM\n", ""},  // user cause: no location
  {0x408, nullptr, "mm.cpp", 12, true, B + "mm.cpp:12\nFatal error.\nRemembered table overflow.", ""},
  {0x2100, "socket note", "s.cpp", 5, true, B + "s.cpp:5\nNote: socket note\n", " Caused by the platform.\n"},
  {0x3100, "silent", "s.cpp", 5, false, B, ""},    // a combination of causes is never shown
  {0x10100, "silent", nullptr, 0, false, B, ""},
  {0x18100, "silent", nullptr, 0, false, B, ""},
  {0x100, nullptr, nullptr, 0, false, B, ""},
  {0x22400, "Ran out", "x.cpp", 9, true, B + "x.cpp:9\nFatal error: Ran out\n",
   " Caused by the platform.\nPlease contact your distributor.\n"},
  {0x4400, nullptr, "t.cpp", 3, true, B + "t.cpp:3\nFatal error.\n", " Caused by a virtual machine bug.\n"},
  {0x4106, nullptr, "t.cpp", 3, true, B + "t.cpp:3\nNote.\nSpace could not be allocated.", " Caused by a virtual machine bug.\n"},
  {0x6200, "both", "t.cpp", 3, true, B + "t.cpp:3\nError: both\n", ""},
  {0x8400, "No room in registry", nullptr, 0, true, B + "Fatal error: No room in registry\n", ""},
  {0x8406, nullptr, nullptr, 0, true, B + "Fatal error.\nSpace could not be allocated.", ""},
  {12, nullptr, nullptr, 0, true, B + "Error.\nUnknown error.", ""},
  {9, "m", nullptr, 0, true, B + "Error: m\nUnknown error.", ""},
  {0, nullptr, nullptr, 0, true, B + "Error.\n", ""},
  {0x300, "both bits", nullptr, 0, true, B + "Error: both bits\n", ""},
  {0x501, nullptr, "a.cpp", 0, true, B + "Fatal error.\nUnable to read the image file. File may be truncated.", ""},
  {0x202, nullptr, nullptr, 7, true, B + "Error.\nCan't load image.", ""},
  {0x203, nullptr, nullptr, 0, true, B + "Error.\nYour image file is not compatible with the virtual machine.", ""},
  {0x8404, nullptr, nullptr, 0, true, B + "Fatal error.\nInsufficient memory to allocate heap.", ""},
  {0x8405, "x", nullptr, 0, true, B + "Fatal error: x\nOut of memory.", ""},
  {0x20200, "m", nullptr, 0, true, B + "Error: m\n", "Please contact your distributor.\n"},
};

TEST(ErrorReport, TextOfEveryCodePath) {
  initErrorMessages();
  for (const ReportCase &c : reportCases) {
    char text[2000];
    uint32_t primary = 0;
    bool shown = buildErrorReport(text, sizeof text, c.message, c.code, c.path, c.line, &primary);
    EXPECT_EQ(c.shown, shown) << std::hex << c.code;
    // Both parts share one buffer, so the length has to cut the first one out: for 0x2100 it stops
    // after the note, before " Caused by the platform."
    EXPECT_EQ(c.primary, std::string(text, primary)) << std::hex << c.code;
    if (shown) {
      EXPECT_EQ(c.primary + c.rest, std::string(text)) << std::hex << c.code;
    }
  }
}

// Text 7 is empty, which is why 0x1207 and 0x1407 end right after their message in the table
// above. Text 0 exists, but a report whose low byte is 0 leaves it out.
TEST(ErrorReport, MessageTexts) {
  initErrorMessages();
  EXPECT_STREQ("No error.", errorMessageText(0));
  EXPECT_STREQ("", errorMessageText(7));
  EXPECT_STREQ("Remembered table overflow.", errorMessageText(8));
  EXPECT_STREQ("Unknown error.", errorMessageText(9));
  EXPECT_STREQ("Unknown error.", errorMessageText(255));
}

// The message alone overfills the buffer, which leaves 1999 characters and the terminator. The
// primary length has to be cut too, because a caller that builds a string of that length would
// otherwise read past the buffer.
TEST(ErrorReport, LongTextIsCutAtTheBuffer) {
  std::string message(3000, 'x');
  char text[2000];
  uint32_t primary;
  buildErrorReport(text, sizeof text, message.c_str(), 0x2200, nullptr, 0, &primary);
  EXPECT_EQ(1999u, strlen(text));
  EXPECT_EQ(1999u, primary);
}

static void prepare(bool console, bool verbose) {
  resetEngineOptions();
  std::u16string name = u"tqtest";
  // copy writes no terminator, so the next line adds it. The name has to match the one in the
  // usage line that the channel test looks for.
  name.copy(applicationName, name.size());
  applicationName[name.size()] = 0;
  programName = applicationName;
  consoleMode = console;
  consoleOpen = console;
  verboseUsage = verbose;
}

struct ChannelCase {
  const char *title;
  bool console;
  bool verbose;
  const char *answer;      // MSGBOX_ANSWER, or null
  uint32_t code;
  bool usage;              // the usage lines follow the report
  bool secondary;          // the whole report appears on standard output
};

static const ChannelCase channelCases[] = {
  {"windowed note", false, false, nullptr, 0x2100, false, true},
  {"windowed fatal", false, false, nullptr, 0x22400, false, true},
  {"windowed option error", false, false, nullptr, 0x1407, true, true},
  {"windowed image error", false, false, nullptr, 0x1207, true, true},
  {"windowed cancel", false, false, "Cancel", 0x2100, false, true},
  {"windowed after help", false, true, nullptr, 0x2200, false, true},
  {"console note", true, false, nullptr, 0x2100, false, false},
  {"console fatal", true, false, nullptr, 0x24400, false, false},
  {"console option error", true, false, nullptr, 0x1407, true, false},
};

TEST(ErrorReport, PrimaryAndSecondaryChannels) {
  for (const ChannelCase &c : channelCases) {
    char text[2000];
    uint32_t primaryLength;
    initErrorMessages();
    // The arguments equal those the child passes to reportError, so the expected parts follow from
    // the builder and need no table of their own.
    buildErrorReport(text, sizeof text, "what", c.code, "f.cpp", 3, &primaryLength);
    std::string whole = text, primary(text, primaryLength);
    TqChildResult r = tqRunChild([&] {
      prepare(c.console, c.verbose);
      // Set inside the child, the answer cannot carry over to the next case.
      if (c.answer) setenv("MSGBOX_ANSWER", c.answer, 1);
      reportError("what", c.code, "f.cpp", 3);
    });
    // A fatal code exits with its low byte, or with 9 if that byte is 0: 0x1407 gives 7 and
    // 0x22400 gives 9. Without the 0x400 bit reportError returns and the child ends with 0.
    int status = (c.code & 0x400) ? (int)(c.code & 255) : 0;
    status = (c.code & 0x400) && status == 0 ? 9 : status;
    EXPECT_EQ(status, r.status) << c.title;
    std::string usage = "usage: tqtest [engine options] -=imagefile.im [image options]\n";
    if (c.console) {
      std::string expected = primary + " \n";
      // Position 0 means that nothing may be printed before the report.
      EXPECT_EQ(0u, r.out.find(expected)) << c.title << r.out;
      EXPECT_EQ(c.usage, r.out.find(usage) != std::string::npos) << c.title;
      EXPECT_EQ(std::string::npos, r.out.find("Caused by")) << c.title;
      EXPECT_EQ("", r.err) << c.title;
    } else {
      std::string box = c.verbose ? primary : primary + "\nCancel to debug";
      EXPECT_NE(std::string::npos, r.err.find(box)) << c.title << r.err;
      EXPECT_EQ(!c.verbose, r.err.find("Cancel to debug") != std::string::npos) << c.title;
      EXPECT_EQ(c.usage, r.err.find(usage) != std::string::npos) << c.title;
      // Equality, not a search, so neither the box nor the usage lines may reach standard output
      // as well.
      EXPECT_EQ(whole, r.out) << c.title;
    }
  }
}

TEST(ErrorReport, SilentNoteStillRecordsTheCode) {
  TqChildResult r = tqRunChild([] {
    prepare(false, false);
    reportError("quiet", 0x18100, nullptr, 0);
    printf("%x", lastErrorCode);
  });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("18100", r.out);
  EXPECT_EQ("", r.err);
}

TEST(DebugStream, ChannelsAndLog) {
  TqChildResult r = tqRunChild([] {
    prepare(false, false);
    if (chdir(tqTempDir().c_str()) != 0) _exit(3);
    std::string dirText = tqTempPath("tqdebuglog-XXXXXX");
    char *dir = &dirText[0];
    // The log is opened by a bare name in the current directory, so an empty directory keeps an
    // older log from adding to the length checked below. Each exit code tells which step failed.
    if (!mkdtemp(dir) || chdir(dir) != 0) _exit(3);
    if (ntDebugStream(0) != stderr || ntDebugStream(1) != stdout) _exit(4);
    FILE *log = ntDebugStream(2);
    if (!log || ntDebugStream(5) != log) _exit(5);
    fputs("one\n", log);
    ntCloseDebugLog();
    // Asking for the stream after a close reopens the log and has to append: a truncating open
    // would leave 4 bytes, not 8.
    fputs("two\n", ntDebugStream(3));
    ntCloseDebugLog();
    FILE *in = fopen("debuglog.txt", "r");
    char buffer[32] = {};
    size_t n = in ? fread(buffer, 1, sizeof buffer - 1, in) : 0;
    // Done before the check, so a wrong length still leaves nothing behind. The file goes first
    // because rmdir needs an empty directory.
    unlink("debuglog.txt");
    rmdir(dir);
    if (n != 8 || std::string(buffer) != "one\ntwo\n") _exit(6);
  });
  EXPECT_EQ(0, r.status);
}
