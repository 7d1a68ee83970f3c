// Stand-ins; see mmStandIns.h.
#include "mmStandIns.h"
#include "mmSysOop.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include <cstring>

oop errorWithArgument(oop error, oop argument) {
  if ((error & 1) || argument == 0 || !hasPointers(headerOf(error)) || slotCount(headerOf(error)) == 0) return error;
  oop copy = shallowCopyInNewSpace(error);
  if (!copy) return error;
  storeSlot(copy, 0, argument);
  return copy;
}

oop uint64ToInteger(uint32_t low, uint32_t high) {
  uint64_t v = ((uint64_t)high << 32) | low;
  if (v < (1u << 29)) return smallIntegerOop((int32_t)v);
  uint32_t bytes = 4;
  while (bytes < 8 && (v >> (8 * bytes)) != 0) bytes++;
  oop h = allocateObject(sysOops[SysOopLargePositiveIntegerClass], 0, bytes, AllocBytes, 0);
  if (!h) return 0;
  uint8_t *b = bytesOf(headerOf(h));
  for (uint32_t i = 0; i < bytes; i++) b[i] = (uint8_t)(v >> (8 * i));
  return h;
}

int oopToCInteger(void *out, oop value, int isUnsigned, uint32_t width) {
  uint64_t v;
  if (isSmallInteger(value)) {
    v = width == 8 ? (uint64_t)(uint32_t)smallIntegerValue(value) : (uint64_t)(int64_t)smallIntegerValue(value);
  } else if (isCharacter(value)) {
    v = characterValue(value);
  } else if (isPointerOop(value)) {
    oop k = headerOf(value)->klass;
    bool negative = k == sysOops[SysOopLargeNegativeIntegerClass];
    if (!negative && k != sysOops[SysOopLargePositiveIntegerClass]) return 0;
    const ObjectHeader *h = headerOf(value);
    uint32_t n = byteSize(h);
    if (hasPointers(h) || (width == 8 ? n > 8 : n != 4)) return 0;
    v = 0;
    for (uint32_t i = 0; i < n; i++) v |= (uint64_t)bytesOf(h)[i] << (8 * i);
    if (negative) v = 0 - v;
  } else {
    return 0;
  }
  switch (width) {
  case 1: *(uint8_t *)out = (uint8_t)v; return 1;
  case 2: *(uint16_t *)out = (uint16_t)v; return 1;
  case 4: *(uint32_t *)out = (uint32_t)v; return 1;
  case 8: memcpy(out, &v, 8); return 1;
  default: return 0;
  }
}

// No frames exist yet, so no married context can be stabilized.
bool stabilizeThisContext(oop context, int mayFail) { return false; }
