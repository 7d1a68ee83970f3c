// Engine exit.
#include "exExit.h"
#include <cstdio>
#include <unistd.h>

void vmExit(int code) { ntExit(code); }

void ntExit(int code) {
  int status = code & 255;
  if (code != 0 && status == 0) status = 9;
  fflush(nullptr);
  _exit(status);
}
