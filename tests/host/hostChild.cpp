/*
 * Forks to run the body with standard error sent to a temporary file, then waits and reads that
 * file back.
 */
#include "hostChild.h"
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include "tqtest.h"

HostChildResult hostRunChild(void (*body)(void *), void *data) {
  std::string errText = tqTempPath("hostchild-err-XXXXXX");
  char *errName = &errText[0];
  int errFd = mkstemp(errName);
  // Output still buffered here would be copied into the child and written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errFd, 2);
    body(data);
    fflush(nullptr);
    _exit(0);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  HostChildResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  // Parent and child share this offset, which the child's writes moved forward.
  lseek(errFd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(errFd, buffer, sizeof buffer)) > 0) r.err.append(buffer, (size_t)n);
  close(errFd);
  unlink(errName);
  return r;
}
