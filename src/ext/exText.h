// Bounded text building: every message of the engine is formatted into a
// fixed buffer, and text that does not fit is cut at the buffer's size.
#pragma once
#include <cstddef>

struct TextBuilder {
  char *text;     // always zero-terminated
  size_t size;    // buffer size in bytes, at least 1
  size_t length;  // characters written so far (never more than size - 1)
};

void textBegin(TextBuilder *b, char *buffer, size_t size);
// Appends formatted text; what does not fit is dropped.
void textAppend(TextBuilder *b, const char *format, ...) __attribute__((format(printf, 2, 3)));
