/*
 * Points dbgStream at a memory stream while a function runs, then returns the text and leaves
 * dbgStream null.
 */
#include "dbgCapture.h"
#include <cstdio>
#include <cstdlib>
#include "mmPrint.h"

std::string captureDbgStream(const std::function<void()> &fn) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  dbgStream = f;
  fn();
  dbgStream = nullptr;
  // Closing flushes the stream; text and size are final only after it.
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}
