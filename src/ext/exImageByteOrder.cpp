/*
 * Reorders the bytes of an object's body in place, one 32-bit word at a time; applying the same
 * function twice restores the body.
 */
#include "exImageByteOrder.h"

void swapBodyBytes32(oop object) {
  const ObjectHeader *h = headerOf(object);
  uint32_t *w = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) w[i] = __builtin_bswap32(w[i]);
}

void rotateBodyWords16(oop object) {
  const ObjectHeader *h = headerOf(object);
  uint32_t *w = slotsOf(h);
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) w[i] = w[i] << 16 | w[i] >> 16;
}

void swapBodyBytes16(oop object) {
  const ObjectHeader *h = headerOf(object);
  uint32_t *w = slotsOf(h);
  // For example, 0x11223344 becomes 0x22114433.
  for (uint32_t i = 0, n = slotCount(h); i < n; i++) w[i] = (w[i] & 0x00FF00FF) << 8 | (w[i] >> 8 & 0x00FF00FF);
}
