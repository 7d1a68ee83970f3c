// Debugging traces of the socket layer (option -o), on standard output.
#include "ntsockTrace.h"
#include <cstdarg>
#include <cstdio>
#include "exOption.h"
#include "ntconsole.h"

bool ntSocketTracing(uint64_t bit) { return (engineDebugOptions & bit) != 0; }

void ntSocketTrace(uint64_t bit, const char *format, ...) {
  if (!ntSocketTracing(bit)) return;
  ntOpenConsole();
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stdout, format, arguments);
  va_end(arguments);
  fflush(stdout);
}
