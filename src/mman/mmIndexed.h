// Indexed access: element and field reads and writes, sizes, stream steps,
// block copies, searches and comparisons, and little-endian numbers inside
// byte objects.  The handlers define the full behaviour; translated code
// inlines only their common cases.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Registers every indexed-access primitive.
void mmSubscriptRegisterPrimitives();

// The families, registered by mmSubscriptRegisterPrimitives.
void registerIndexedElementPrimitives();
void registerIndexedStreamPrimitives();
void registerIndexedCopyPrimitives();
void registerIndexedSearchPrimitives();
void registerIndexedFieldPrimitives();

// Helpers shared by the families.
uint32_t indexedFail(int error, uint32_t nArgs);
inline bool isByteObject(oop o) { return isPointerOop(o) && !hasPointers(headerOf(o)); }
inline bool isPointerObject(oop o) { return isPointerOop(o) && hasPointers(headerOf(o)); }
// Named slots of a pointer object's class (a married context's through the
// registry), never more than the object holds.
uint32_t namedSlotCount(oop o);
// Slots after the named ones.
inline uint32_t indexedSlotCount(oop o) { return slotCount(headerOf(o)) - namedSlotCount(o); }
// Elements of a two-byte object.
inline uint32_t twoByteCount(oop o) { return byteSize(headerOf(o)) / 2; }
inline uint16_t twoByteAt(oop o, uint32_t i) {
  const uint8_t *b = bytesOf(headerOf(o)) + 2 * i;
  return (uint16_t)(b[0] | (b[1] << 8));
}
inline void twoByteAtPut(oop o, uint32_t i, uint32_t v) {
  uint8_t *b = bytesOf(headerOf(o)) + 2 * i;
  b[0] = (uint8_t)v;
  b[1] = (uint8_t)(v >> 8);
}
// Whether a 1-based index names one of count elements.
inline bool indexInRange(int32_t i, uint32_t count) { return i >= 1 && (uint32_t)i <= count; }
