#include "tqxvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include "tqtest.h"

bool tqHasProgram(const std::string &name) { return tqRun("command -v " + name + " >/dev/null").status == 0; }

TqXvfb::TqXvfb(const std::string &screen) {
  if (!tqHasProgram("Xvfb")) {
    missing = "Xvfb is not installed (tools/deps.sh installs xvfb)";
    return;
  }
  int ready[2];
  if (pipe(ready) != 0) {
    missing = "no pipe for Xvfb";
    return;
  }
  pid = fork();
  if (pid == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1), dup2(quiet, 2);
    close(ready[0]);
    std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           (char *)nullptr);
    _exit(127);
  }
  close(ready[1]);
  // Xvfb writes the display number and a line end once it accepts clients.
  std::string number;
  char c;
  while (pid > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (pid > 0 && !number.empty()) display = ":" + number;
  else missing = "Xvfb did not start";
}

// Xvfb can miss a SIGTERM that comes just before it sleeps: it is sent
// again every 100 ms, and after 10 s SIGKILL ends the server.
TqXvfb::~TqXvfb() {
  if (pid <= 0) return;
  for (int i = 0; i < 100; i++) {
    kill(pid, SIGTERM);
    for (int j = 0; j < 10; j++) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      usleep(10000);
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
