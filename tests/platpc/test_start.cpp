// Platform start: application name, option gathering, profile keys, the
// Desktop rule.
#include <gtest/gtest.h>
#include "tqtest.h"
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <csignal>
#include <unistd.h>
#include "exOption.h"
#include "ntcmdline.h"
#include "ntprofile.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "hostSignal.h"
#include "hostWindowTest.h"
#include "tqoptions.h"
#include "tqchild.h"
#include "tqtest.h"

// Tests platform start from its single steps up to the whole console entry. Names and options live
// in process-wide variables, so the option test resets them for each row, and tests that change
// the environment or the current folder, or that may end the process, run in a child. The parent
// then judges the child by its output and exit status.
TEST(Start, FileNameStem) {
  // The last separator of either kind begins the name and the last dot inside the name ends it:
  // My.App.exe gives My.App, the dot in dir.d does not count, and .hidden leaves an empty stem.
  struct {
    const char16_t *path, *stem;
  } cases[] = {
    {u"/home/u/build/tesquan", u"tesquan"}, {u"C:\\Apps\\My.App.exe", u"My.App"}, {u"app", u"app"},
    {u"dir.d/app", u"app"}, {u"/x/.hidden", u""}, {u"a/b\\c.im", u"c"}, {u"", u""},
  };
  for (auto &c : cases) {
    WCHAR stem[260];
    ntFileNameStem(c.path, stem, 260);
    EXPECT_EQ(std::u16string(c.stem), std::u16string(stem)) << wideToUtf8(c.path);
  }
}

TEST(Start, ApplicationNameOfTheTestProgram) {
  ntSetApplicationName();
  EXPECT_EQ(std::u16string(u"test_platpc"), std::u16string(applicationName));
  EXPECT_NE(0, modulePath[0]);
}

// Options from the command line: the first bare word is the image name and
// the words after it belong to the image.
TEST(Start, CommandLineOptionsEndAtTheImageName) {
  // In the first row -m1 takes 65536 as the eden size, while the -h 5 after app.im belongs to the
  // image and leaves the heap excess at 0. A value may follow its letter directly, so -h5 equals
  // -h 5.
  struct Case {
    std::u16string line;
    const char16_t *image;
    uint32_t eden, heapExcess;
    bool version;
  } cases[] = {
    {u"tesquan -m1 65536 app.im -h 5", u"app.im", 65536, 0, false},
    {u"tesquan -h 5 -= other.im -q", u"other.im", 0, 5, false},
    {u"tesquan -=x.im -h 7", u"x.im", 0, 0, false},
    {u"tesquan /home/u/app.im -h 5", u"/home/u/app.im", 0, 0, false},
    {u"tesquan -v", nullptr, 0, 0, true},
    {u"tesquan -h5 -v", nullptr, 0, 5, true},
    {u"tesquan", nullptr, 0, 0, false},
  };
  for (Case &c : cases) {
    // The options are globals; without the reset a row would see the values of the row before.
    resetEngineOptions();
    int n = ntSplitCommandText(c.line.data());
    ntGatherOptions(ntArgv, n);
    std::string what = wideToUtf8(c.line.c_str());
    if (c.image) {
      ASSERT_NE(nullptr, imageName) << what;
      EXPECT_EQ(std::u16string(c.image), std::u16string(imageName)) << what;
    } else {
      EXPECT_EQ(nullptr, imageName) << what;
    }
    EXPECT_EQ(c.eden, edenSize) << what;
    EXPECT_EQ(c.heapExcess, heapExcessSize) << what;
    EXPECT_EQ(c.version, printVersionOnly) << what;
  }
}

TEST(Start, ProfileKeysOfTheApplicationSection) {
  std::string path = tqTempPath("tqstart-") + std::to_string(getpid()) + ".ini";
  // The section matches myapp and the keys match in any case, so Console is 3, not the 5 of the
  // other section. PriorityClass is missing and gives its default 42; the text "none" has length
  // 4.
  std::ofstream(path) << "[other]\nConsole=5\n[MyApp]\nconsole=3\nLogoBitmap=none\n";
  TqChildResult r = tqRunChild([&] {
    setenv("WININI", path.c_str(), 1);
    std::u16string name = u"myapp";
    name.copy(applicationName, name.size());
    // copy() does not write a terminator, so it is added by hand.
    applicationName[name.size()] = 0;
    WCHAR text[32];
    uint32_t n = ntIniGetString(u"LOGOBITMAP", u"x", text, 32);
    printf("%d %d %u %s", ntIniGetInt(u"Console", 0), ntIniGetInt(u"PriorityClass", 42), n,
           wideToUtf8(text).c_str());
  });
  unlink(path.c_str());
  EXPECT_EQ("3 42 4 none", r.out);
}

// Started from the Desktop, the engine changes to the image's folder.
TEST(Start, DesktopRule) {
  // mkdtemp writes the final name over the X characters, so it needs a buffer that can be changed.
  std::string baseText = tqTempPath("tqdesk-XXXXXX");
  char *base = &baseText[0];
  ASSERT_NE(nullptr, mkdtemp(base));
  std::string desktop = std::string(base) + "/Desktop", images = std::string(base) + "/images";
  ASSERT_EQ(0, mkdir(desktop.c_str(), 0700));
  ASSERT_EQ(0, mkdir(images.c_str(), 0700));
  // The second row gives the image relative to the start folder, and the engine must still end in
  // the images folder.
  struct Case {
    std::string start;
    const char *desktopVariable;
    std::string image;
    std::string after;
  } cases[] = {
    {desktop, desktop.c_str(), images + "/app.im", images},
    {desktop, desktop.c_str(), "../images/app.im", images},
    {images, desktop.c_str(), desktop + "/app.im", images},   // not started from the Desktop
    {desktop, nullptr, images + "/app.im", desktop},          // no Desktop folder
  };
  for (Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      if (c.desktopVariable) setenv("XDG_DESKTOP_DIR", c.desktopVariable, 1);
      else unsetenv("XDG_DESKTOP_DIR");
      if (chdir(c.start.c_str()) != 0) _exit(3);
      ntEnterImageDirectory(utf8ToWide(c.image.c_str()).c_str());
      char now[512];
      // getcwd answers a path without symbolic links and the comparison is by text, so the
      // temporary folder must not itself be reached through a link.
      printf("%s", getcwd(now, sizeof now));
    });
    EXPECT_EQ(c.after, r.out) << c.image;
  }
  // rmdir removes only empty folders, so the inner two go before the base.
  rmdir(desktop.c_str());
  rmdir(images.c_str());
  rmdir(base);
}

// The exception filter of platform start logs the exception record and lets
// the search for a handler go on.
TEST(Start, ExceptionFilterWritesTheEventLog) {
  std::string log = tqTempPath("tqevent-") + std::to_string(getpid()) + ".log";
  TqChildResult r = tqRunChild([&] {
    setenv("EVENTLOG_FILE", log.c_str(), 1);
    std::u16string name = u"MyApp";
    name.copy(applicationName, name.size());
    applicationName[name.size()] = 0;
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXCEPTION_POINTERS pointers = {&record, nullptr};
    // Prints 0, the value of EXCEPTION_CONTINUE_SEARCH, when the filter passes the exception on.
    printf("%ld", (long)ntExceptionFilter(&pointers));
  });
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  unlink(log.c_str());
  EXPECT_EQ("0", r.out);
  EXPECT_EQ(0u, line.find("MyApp: ")) << line;
  EXPECT_NE(std::string::npos, line.find("event 65535")) << line;
  // The access violation code is 0xC0000005, logged low byte first as 05 00 00 c0.
  EXPECT_NE(std::string::npos, line.find(" data 05 00 00 c0")) << line;
}

// The console entry runs the whole start-up with its messages on standard output.
TEST(Start, ConsoleEntry) {
  // With no image named, the third row expects a name made from the application name,
  // test_platpc.IM. An empty outHas is found in any text, so those rows check only how the output
  // starts.
  struct Case {
    std::vector<std::u16string> words;
    int status;
    std::string outStart;
    std::string outHas;
  } cases[] = {
    {{u"tq", u"-v"}, 0, "Tesquan(R) 7.9.1 Oct 18 2012\nTesquan object engine for 32-bit x86 Linux, by the Tesquan project\n\n",
     "\tVM   version: 72 platform: 47 release: 73.10 flags: 0\n"},
    {{u"tq", u"-q"}, 7, "Tesquan(R) 7.9.1 Oct 18 2012\nFatal error: No such option 'q'\n \nusage: test_platpc -console",
     "usage: test_platpc [engine options] -=imagefile.im [image options]\n \n"},
    {{u"tq"}, 7, "Tesquan(R) 7.9.1 Oct 18 2012\nError: Can't open test_platpc.IM\n \n", ""},
    {{u"tq", u"-m1", u"30000", u"-=/nonexistent/a.im"}, 7, "Tesquan(R) 7.9.1 Oct 18 2012\nError: Can't open /nonexistent/a.im\n", ""},
  };
  for (Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      // Points to a profile that does not exist, so that settings on the machine cannot change the
      // result.
      setenv("WININI", "/nonexistent/win.ini", 1);
      unsetenv("XDG_DESKTOP_DIR");
      std::vector<WCHAR *> argv;
      for (std::u16string &w : c.words) argv.push_back(w.data());
      argv.push_back(nullptr);
      // The returned value is dropped, so the status 7 of the failing rows has to come from the
      // start-up ending the process itself.
      ntStartConsole((int)c.words.size(), argv.data());
    });
    std::string what = wideToUtf8(c.words.back().c_str());
    EXPECT_EQ(c.status, r.status) << what;
    EXPECT_EQ(0u, r.out.find(c.outStart)) << what << "\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find(c.outHas)) << what << "\n" << r.out;
    EXPECT_EQ("", r.err) << what;
  }
}

// When a window class cannot be registered (the first, the third or the
// last of the five), platform start answers 3 before any option is read
// and without a message; the main thread has its alternate signal stack by
// then.
TEST(Start, WindowClassFailureAnswers3) {
  TQ_SKIP_UNDER_SANITIZER("the sanitizer gives every thread a signal stack of its own");
  struct Case {
    std::vector<std::u16string> words;
    int registered;           // classes registered before the failing one
  } cases[] = {
    {{u"tq"}, 0},
    {{u"tq", u"-q"}, 2},      // a bad option would end with status 7
    {{u"tq", u"-?"}, 4},      // help would end with status 0
  };
  for (Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      setenv("WININI", "/nonexistent/win.ini", 1);
      hostFailClassRegistrations(c.registered);
      std::vector<WCHAR *> argv;
      for (std::u16string &w : c.words) argv.push_back(w.data());
      argv.push_back(nullptr);
      int status = ntStartConsole((int)c.words.size(), argv.data());
      stack_t stack;
      // With a null first argument this changes nothing and only reads the current signal stack.
      sigaltstack(nullptr, &stack);
      // Writes to standard error only when the stack is missing or smaller than 65536 bytes; the
      // parent expects that stream to be empty.
      fprintf(stderr, "%s", (stack.ss_flags & SS_DISABLE) || stack.ss_size < 65536 ? "no signal stack" : "");
      // _exit does not flush the stdio buffers, so without this any unexpected output could go
      // unnoticed.
      fflush(nullptr);
      _exit(status);
    });
    std::string what = wideToUtf8(c.words.back().c_str());
    EXPECT_EQ(3, r.status) << what;
    EXPECT_EQ("", r.out) << what;
    EXPECT_EQ("", r.err) << what;
  }
}
