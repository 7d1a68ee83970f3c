// Stand-in error reporter: prints the report and exits on fatal codes.
// The full reporter (banner, channels, usage lines) replaces it.
#include "exError.h"
#include "exExit.h"
#include <cstdio>

uint32_t lastErrorCode;

void reportError(const char *message, uint32_t code, const char *sourcePath, int line) {
  lastErrorCode = code;
  if (sourcePath && line) fprintf(stderr, "%s:%d\n", sourcePath, line);
  fprintf(stderr, "%s: %s\n", (code & ErrorSeverityFatal) ? "Fatal error" : "Error", message ? message : "");
  if (code & ErrorSeverityFatal) vmExit((int)code);
}
