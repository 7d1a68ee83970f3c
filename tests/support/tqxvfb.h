// An X server of a test's own: Xvfb on a display it picks itself
// (-displayfd), ended when the test ends.  Where Xvfb is missing or does
// not start, display is empty and missing says why.
#pragma once
#include <string>
#include <sys/types.h>

struct TqXvfb {
  explicit TqXvfb(const std::string &screen = "1024x768x24");
  ~TqXvfb();
  TqXvfb(const TqXvfb &) = delete;
  TqXvfb &operator=(const TqXvfb &) = delete;
  std::string display;  // ":N"
  std::string missing;
  pid_t pid = -1;
};

// Whether a program of that name is on PATH.
bool tqHasProgram(const std::string &name);
