// The crash-dump file.  The stream is made once at start-up over a static
// buffer, with the folder that was current then, so that writing a dump
// allocates nothing (a crash may come from inside the allocator).  Each dump
// opens "stack.txt" there for appending and closes it when it ends.
#include "vmDump.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static int folder = -1;
static int file = -1;
static FILE *stream;
static char buffer[8192];

static ssize_t writeToFile(void *cookie, const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(file, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done ? (ssize_t)done : -1;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

void dbgDumpFileMake() {
  if (folder >= 0) close(folder);
  folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (stream) return;
  cookie_io_functions_t functions = {nullptr, writeToFile, nullptr, nullptr};
  stream = fopencookie(nullptr, "w", functions);
  if (stream) setvbuf(stream, buffer, _IOFBF, sizeof buffer);
}

FILE *dbgDumpFileOpen() {
  if (!stream || folder < 0) return nullptr;
  // A pipe without a reader fails to open instead of waiting for one; a
  // pipe with a reader then gets the dump as a file would.
  file = openat(folder, "stack.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (file < 0) return nullptr;
  fcntl(file, F_SETFL, O_APPEND);
  clearerr(stream);
  return stream;
}

void dbgDumpFileClose() {
  fflush(stream);
  close(file);
  file = -1;
}
