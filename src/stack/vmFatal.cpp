// Fatal reports of allocation failures and internal inconsistencies.
#include "vmFatal.h"
#include "exError.h"
#include <cstdio>

// Both reporters build a bounded message and pass it to reportError with a fatal severity. The
// unreachable marker after the call is valid only because reportError does not come back for that
// severity, so this must stay true.
void mmAllocationFailure(const char *what, const char *file, int line) {
  char text[300];
  if (what && *what) snprintf(text, sizeof text, "Allocation failure for %s", what);
  else snprintf(text, sizeof text, "Allocation failure in module %s, line %d", file ? file : "", line);
  reportError(text, ErrorSeverityFatal | ErrorCauseLimit, file, line);
  __builtin_unreachable();
}

void mmInternalError(const char *file, int line) {
  char text[300];
  snprintf(text, sizeof text, "in file %s, line %d", file ? file : "", line);
  reportError(text, ErrorSeverityFatal | ErrorCauseVMBug, file, line);
  __builtin_unreachable();
}
