// Runs test code in a forked child, for code that ends the process
// or must start from a fresh process state.
#pragma once
#include <functional>
#include <string>

struct TqChildResult {
  int status;          // exit status (0 when body returned), or 128 + signal
  std::string out;     // standard output of the child
  std::string err;     // standard error of the child
};

TqChildResult tqRunChild(const std::function<void()> &body);

// In a child: goes on as an unprivileged user (nobody) when the tests run
// as root, so that file permissions hold; false when that fails.
bool tqBecomeUnprivileged();
