/*
 * Runs shell commands for the tests and hands back their output, and builds the paths and
 * environment they use. tqRun sends the output to two temporary files named through tqTempPath,
 * reads them back with tqSlurp and then removes them. EnvSetting changes one variable and restores
 * it at scope end, so nested settings of one variable must end in reverse order.
 */
#include "tqtest.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Tests never read the profile of the user who runs them: unless the test
// environment names one, every test process and what it starts reads an
// empty profile.  Tests that need their own set WININI themselves.
[[maybe_unused]] static const int emptyProfile = setenv("WININI", "/dev/null", 0);

std::string tqTempDir() {
  // An empty TMPDIR counts as unset.
  const char *dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string tqTempPath(const std::string &name) { return tqTempDir() + "/" + name; }

std::string tqBuildPath(const std::string &relative) { return std::string(TQ_BUILD_DIR) + "/" + relative; }
std::string tqSourcePath(const std::string &relative) { return std::string(TQ_SOURCE_DIR) + "/" + relative; }

std::string tqSlurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TqRunResult tqRun(const std::string &command) {
  std::string outName = tqTempPath("tqrun-out-XXXXXX"), errName = tqTempPath("tqrun-err-XXXXXX");
  int outFd = mkstemp(&outName[0]), errFd = mkstemp(&errName[0]);
  close(outFd);
  close(errFd);
  // The parentheses make the redirections cover the whole command line, as in "a; b".
  std::string full = "(" + command + ") >" + outName + " 2>" + errName + " </dev/null";
  int raw = system(full.c_str());
  TqRunResult r;
  // Signal 11, for example, gives 139.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = tqSlurp(outName);
  r.err = tqSlurp(errName);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return r;
}

bool tqOneTestPassed(const TqRunResult &r) {
  // A filter that matches no test also exits with 0, so the count is checked.
  return r.status == 0 && r.out.find("[  PASSED  ] 1 test.") != std::string::npos &&
         r.out.find("[  SKIPPED ]") == std::string::npos;
}

EnvSetting::EnvSetting(const char *n, const char *value) : name(n) {
  const char *o = getenv(n);
  // Tells a variable that was unset from one that was empty.
  had = o != nullptr;
  if (o) old = o;
  if (value) setenv(n, value, 1);
  else unsetenv(n);
}

EnvSetting::~EnvSetting() {
  if (had) setenv(name.c_str(), old.c_str(), 1);
  else unsetenv(name.c_str());
}
