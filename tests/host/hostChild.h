// Runs a test body in a forked child and reports how the child ended, for
// calls that end the process.
#pragma once
#include <string>

struct HostChildResult {
  int status;       // exit status, or 128 + signal
  std::string err;  // what the child wrote to standard error
};

HostChildResult hostRunChild(void (*body)(void *), void *data);
