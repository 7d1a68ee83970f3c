#include "tqtest.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

std::string tqBuildPath(const std::string &relative) { return std::string(TQ_BUILD_DIR) + "/" + relative; }
std::string tqSourcePath(const std::string &relative) { return std::string(TQ_SOURCE_DIR) + "/" + relative; }

static std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TqRunResult tqRun(const std::string &command) {
  char outName[] = "/tmp/tqrun-out-XXXXXX";
  char errName[] = "/tmp/tqrun-err-XXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  close(outFd);
  close(errFd);
  std::string full = "(" + command + ") >" + outName + " 2>" + errName + " </dev/null";
  int raw = system(full.c_str());
  TqRunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(outName);
  r.err = slurp(errName);
  unlink(outName);
  unlink(errName);
  return r;
}
