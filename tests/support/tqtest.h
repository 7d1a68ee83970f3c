// Helpers shared by the test programs.
#pragma once
#include <string>

// Skips a test that cannot run under tools/test.sh --sanitize, with its reason.
#ifdef TQ_SANITIZED
#define TQ_SKIP_UNDER_SANITIZER(reason) GTEST_SKIP() << "cannot run under a sanitizer: " << (reason)
#else
#define TQ_SKIP_UNDER_SANITIZER(reason) \
  do {                                   \
  } while (0)
#endif

// Absolute path of a file in the build tree (the engine, tools, images).
std::string tqBuildPath(const std::string &relative);
// Absolute path of a file in the source tree.
std::string tqSourcePath(const std::string &relative);

// Sets an environment variable (null: removes it) for one scope and puts
// the old value back.
struct EnvSetting {
  std::string name;
  bool had;
  std::string old;
  EnvSetting(const char *name, const char *value);
  EnvSetting(const char *name, const std::string &value) : EnvSetting(name, value.c_str()) {}
  ~EnvSetting();
};

// The whole contents of a file ("" when it cannot be read).
std::string tqSlurp(const std::string &path);

// The folder for temporary files: TMPDIR when it is set, else /tmp.
std::string tqTempDir();
// A path in that folder.
std::string tqTempPath(const std::string &name);

struct TqRunResult {
  int status;          // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs a command line through /bin/sh with an optional environment prefix
// ("VAR=value ...") and captures its output and exit status.
TqRunResult tqRun(const std::string &command);

// For a run of one test of a test program (--gtest_filter) in a child:
// true only when that test ran and passed; one that skipped did not run.
bool tqOneTestPassed(const TqRunResult &r);
