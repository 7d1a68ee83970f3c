/*
 * Formats text piece by piece into one fixed buffer, with length marking where the next append
 * starts.
 */
#include "exText.h"
#include <cstdarg>
#include <cstdio>

void textBegin(TextBuilder *b, char *buffer, size_t size) {
  b->text = buffer;
  b->size = size;
  b->length = 0;
  buffer[0] = 0;
}

void textAppend(TextBuilder *b, const char *format, ...) {
  size_t room = b->size - b->length;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(b->text + b->length, room, format, args);
  va_end(args);
  if (n < 0) {
    b->text[b->length] = 0;
    return;
  }
  // vsnprintf answers the uncut length: with room 10 and n 15, length grows by 9.
  b->length += (size_t)n < room ? (size_t)n : room - 1;
}
