// The viewer of a build without libX11 for i386: there is none.
#include <cstdio>
#include "hostViewerTest.h"

bool hostViewerStart() {
  fprintf(stderr, "HOST_VIEWER: this build has no viewer (libX11 for i386 was not found)\n");
  return false;
}

bool hostViewerSync() { return false; }

unsigned long hostViewerWindow() { return 0; }
