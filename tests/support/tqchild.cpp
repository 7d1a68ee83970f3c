/*
 * Runs a test body in a forked child and collects its exit status and output through temporary
 * files, and can give up root.
 */
#include "tqchild.h"
#include "tqtest.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

TqChildResult tqRunChild(const std::function<void()> &body) {
  std::string outName = tqTempPath("tqchild-out-XXXXXX"), errName = tqTempPath("tqchild-err-XXXXXX");
  int outFd = mkstemp(&outName[0]), errFd = mkstemp(&errName[0]);
  // Text still buffered here would be copied into the child and written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(outFd);
  close(errFd);
  int raw = 0;
  waitpid(pid, &raw, 0);
  TqChildResult r;
  // Death by signal 9 gives 137.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = tqSlurp(outName);
  r.err = tqSlurp(errName);
  unlink(outName.c_str());
  unlink(errName.c_str());
  return r;
}

bool tqBecomeUnprivileged() {
  if (geteuid() != 0) return true;
  const unsigned nobody = 65534;
  // The user id goes last: without root the groups could no longer be changed.
  return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0 && geteuid() != 0;
}
