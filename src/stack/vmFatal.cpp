// Fatal reports of allocation failures and internal inconsistencies.
#include "vmFatal.h"
#include "exError.h"
#include <cstdio>

void mmAllocationFailure(const char *what, const char *file, int line) {
  char text[200];
  snprintf(text, sizeof text, "Unable to allocate %s", what);
  reportError(text, 0x8400, file, line);
  __builtin_unreachable();
}

void mmInternalError(const char *file, int line) {
  reportError(nullptr, 0x4400, file, line);
  __builtin_unreachable();
}
