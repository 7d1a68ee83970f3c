// The engine executable: exit statuses and output of the start-up paths,
// and a packaged copy with its own name and options.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>
#include "tqtest.h"

static std::string engine() { return tqBuildPath("tesquan"); }

// Each copy brings its own leading blank, so the result can be appended straight to an option.
static std::string repeat(const std::string &word, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += " " + word;
  return s;
}

static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The word limits count the program name: the name, -v and 62 words make 64. A 64th word of one
// character is accepted, a longer one or a 65th word ends with status 2 before anything is printed
// about the release. An empty inErr or notInErr switches that check off.
TEST(Engine, StartUpPaths) {
  struct Case {
    const char *title;
    std::string arguments;
    int status;
    std::string inErr;     // expected on standard error (the message boxes)
    std::string notInErr;  // must not appear there
  } cases[] = {
    {"help", " -?", 0, "Virtual Machine Options:\n", "Cancel to debug"},
    {"version", " -v", 0, "VM   version: 72 platform: 47 release: 73.10 flags: 0", "Can't open"},
    {"version with a missing image", " -v -=/nonexistent/x.im", 0, "[Release identification codes]", "Can't open"},
    {"bad option", " -q", 7, "Fatal error: No such option 'q'\n", "Virtual Machine Options:"},
    {"missing argument", " -m1", 7, "Fatal error: Missing argument to -m1\n", ""},
    {"out of range", " -m1 4294967296", 7,
     "Fatal error: Can't set option 'm1' (eden space size) to 4294967296, should be between 20000 and 268435456.", ""},
    {"missing image", "", 7, "Error: Can't open tesquan.IM\n", "Fatal"},
    {"named image", " -m1 65536 /nonexistent/app.im -q", 7, "Error: Can't open /nonexistent/app.im\n", "No such option"},
    {"64 words", " -v" + repeat("w", 62), 0, "Release Identification:", ""},
    {"64 words, the last longer", " -v" + repeat("w", 61) + " ww", 2, "", "Release"},
    {"65 words", " -v" + repeat("w", 63), 2, "", "Release"},
    {"empty word", " -v ''", 7, "", "Release"},
  };
  for (Case &c : cases) {
    // The line goes through a shell, so '' in a case reaches the engine as an empty argument. The
    // missing image case also depends on the working directory holding no tesquan.IM.
    TqRunResult r = tqRun("cd " + tqTempDir() + " && " + engine() + c.arguments);
    EXPECT_EQ(c.status, r.status) << c.title << "\n" << r.err;
    EXPECT_TRUE(c.inErr.empty() || has(r.err, c.inErr)) << c.title << "\n" << r.err;
    EXPECT_TRUE(c.notInErr.empty() || !has(r.err, c.notInErr)) << c.title << "\n" << r.err;
  }
}

TEST(Engine, UsageFollowsAnOptionError) {
  TqRunResult r = tqRun("cd " + tqTempDir() + " && " + engine() + " -z");
  EXPECT_EQ(7, r.status);
  EXPECT_TRUE(has(r.err, "usage: tesquan [engine options] -=imagefile.im [image options]\n")) << r.err;
  // The option error is looked for on standard output here and the usage on standard error, while
  // the table above finds its option errors on standard error.
  EXPECT_TRUE(has(r.out, "Fatal error: Missing argument to -z\n")) << r.out;
}

TEST(Engine, ConsoleProfileKey) {
  // The process id in the name keeps test processes running at the same time from sharing a
  // profile.
  std::string ini = tqTempPath("tqengine-") + std::to_string(getpid()) + ".ini";
  std::ofstream(ini) << "[tesquan]\nConsole=1\n";
  TqRunResult r = tqRun("cd " + tqTempDir() + " && WININI=" + ini + " " + engine() + " -v");
  unlink(ini.c_str());
  EXPECT_EQ(0, r.status);
  // Position 0 is required, not mere presence: the line of 80 blanks has to come before all other
  // output.
  EXPECT_EQ(0u, r.out.find(std::string(80, ' ') + "\n")) << r.out;
}

// A packaged copy takes its name from string 325 and its options from
// strings 1, 2, 3 ... (each without its first character).
TEST(Engine, PackagedCopy) {
  std::string dir = tqTempPath("tqpackage-") + std::to_string(getpid());
  ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
  std::string image = dir + "/x.im";
  // The file exists but cannot be loaded, so the image resource case gets as far as reading it and
  // ends with status 1. The -q given there must not be reported as a bad option, which shows that
  // the engine did not parse it.
  std::ofstream(image) << "not an image";
  struct Case {
    const char *title;
    // Appended unchanged to the package command, so each entry starts with a blank. The strings
    // 1=#v, 1=/m1 and 1=-q show that the character dropped from an option may differ, while an
    // argument such as 2=10 is reported whole, as 10.
    std::string resources;
    std::string arguments;
    int status;
    std::string inErr;
    std::string notInErr;
  } cases[] = {
    {"named", " --string 325=MyApp", "", 7, "[MyApp]\n", "tesquan"},
    {"named: default image", " --string 325=MyApp", "", 7, "Error: Can't open MyApp.IM\n", ""},
    {"option from strings", " --string 1=#v", "", 0, "Release Identification:", "Can't open"},
    {"option and its argument", " --string '1=/m1' --string 2=10", "", 7,
     "Fatal error: Can't set option 'm1' (eden space size) to 10, should be between 20000 and 268435456.\n", ""},
    {"options, then the command line", " --string 1=-m1 --string 2=30000 --string 3=/noherald", " -q", 7,
     "Fatal error: No such option 'q'\n", ""},
    {"bad option from strings", " --string 1=-q", "", 7, "No such option 'q'", ""},
    {"two image names", " --string 1=-= --string 2=a.im --string 3=-= --string 4=b.im", "", 7,
     "Fatal error: Image filename already specified.\n", ""},
    {"image resource: command line left to the image", " --image " + image, " -q", 1, "Unable to read the image file", "No such option"},
  };
  int n = 0;
  for (Case &c : cases) {
    // Every case packages to a new name, app0, app1 and so on, so no run can pick up the copy of
    // an earlier case.
    std::string copy = dir + "/app" + std::to_string(n++);
    TqRunResult p = tqRun(tqBuildPath("package") + " -o " + copy + c.resources + " " + engine());
    EXPECT_EQ(0, p.status) << c.title << p.err;
    // Without a copy the run below would only add a misleading second failure.
    if (p.status != 0) continue;
    // Running inside the new directory makes the default image names, such as MyApp.IM, certain to
    // be missing.
    TqRunResult r = tqRun("cd " + dir + " && " + copy + c.arguments);
    EXPECT_EQ(c.status, r.status) << c.title << "\n" << r.err;
    EXPECT_TRUE(c.inErr.empty() || has(r.err, c.inErr)) << c.title << "\n" << r.err;
    EXPECT_TRUE(c.notInErr.empty() || !has(r.err, c.notInErr)) << c.title << "\n" << r.err;
  }
  system(("rm -rf " + dir).c_str());
}

// A packaged copy is written beside its name and renamed over it whole: a
// write that fails (here a limit on file sizes) leaves the copy made before
// as it was and no temporary file.
TEST(Engine, PackagingKeepsThePreviousCopy) {
  std::string dir = tqTempPath("tqrepackage-") + std::to_string(getpid());
  ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
  std::string copy = dir + "/app";
  TqRunResult p = tqRun(tqBuildPath("package") + " -o " + copy + " --string 325=First " + engine());
  ASSERT_EQ(0, p.status) << p.err;
  std::ifstream in(copy, std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Going over the file size limit normally kills the writer with SIGXFSZ. The ignored signal is
  // inherited by the packager, whose write then fails with "File too large" and lets it clean up
  // and exit with 1. The limit holds only for this shell and its children. The test needs the
  // packaged engine to be larger than the limit.
  p = tqRun("trap '' XFSZ; ulimit -f 64; " + tqBuildPath("package") + " -o " + copy + " --string 325=Second " + engine());
  EXPECT_EQ(1, p.status) << p.err;
  EXPECT_TRUE(has(p.err, "package: cannot write " + copy + ".part: File too large")) << p.err;
  std::ifstream again(copy, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // Comparing inside EXPECT_TRUE keeps two whole executables out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(before == after);
  EXPECT_NE(0, access((copy + ".part").c_str(), F_OK));
  // Running the copy once more shows that it still works and carries the name First, not Second.
  TqRunResult r = tqRun("cd " + dir + " && " + copy);
  EXPECT_TRUE(has(r.err, "Error: Can't open First.IM\n")) << r.err;
  system(("rm -rf " + dir).c_str());
}

// StaleHandles.som: a copy of a closed channel's handle, kept while files
// are opened and closed, fails as a closed channel and writes nothing; in
// the image started from its snapshot so do the copy and the handles of
// the channels that were open.  Only the live writes of the first run
// reach a file.
TEST(Engine, StaleHandlesReachNothing) {
  std::string dir = tqTempPath("tqstale-") + std::to_string(getpid()), image = dir + "/stale.im", snapshot = dir + "/snap.im";
  ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " +
                        tqSourcePath("tests/platpc/StaleHandles.som"));
  ASSERT_EQ(0, k.status) << k.err;
  // The output is compared whole, so an empty profile is used: a setting such as Console=1 could
  // put a line of blanks in front of it.
  TqRunResult r = tqRun("WININI=/dev/null " + engine() + " " + image + " StaleHandles " + dir + " " + snapshot);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("before the snapshot: the copy refused 20 times\nthe open channels: 5 written, 0 refused\n"
            "after the snapshot: the copy refused 6 times\n", r.out) << r.err;
  r = tqRun("WININI=/dev/null " + engine() + " " + snapshot);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("the open channels: 0 written, 5 refused\nafter the snapshot: the copy refused 6 times\n", r.out) << r.err;
  std::vector<std::string> names = {"first"};
  for (int i = 1; i <= 20; i++) names.push_back("f" + std::to_string(i));
  for (int i = 1; i <= 5; i++) names.push_back("new" + std::to_string(i));
  // The files are read after both runs, so a stray write from either the first image or the
  // snapshot would show up here.
  for (const std::string &name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The live files are f4, f8, f12, f16 and f20, the five writes reported by the first run.
    // "first" also begins with f and has to be ruled out before std::stoi, which would throw on
    // "irst".
    bool live = name[0] == 'f' && name != "first" && std::stoi(name.substr(1)) % 4 == 0;
    EXPECT_EQ(live ? "live" : "", content) << name;
  }
  system(("rm -rf " + dir).c_str());
}
