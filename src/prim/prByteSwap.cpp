// Byte-swap primitives.  Bytes past the last whole unit stay as they are.
#include "prByteSwap.h"
#include "mmObject.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Swapping the words of a pointer body would corrupt its references, so
// only byte objects are taken.
static uint32_t swapUnits(oop receiver, uint32_t width) {
  if (!isPointerOop(receiver) || hasPointers(headerOf(receiver))) return primFailCode(primitiveError(PrimErrBadValue), 0);
  ObjectHeader *h = headerOf(receiver);
  uint32_t units = byteSize(h) / width;
  if (units == 0) return receiver;
  if (isImmutableHeader(h)) return primFailCode(primitiveError(PrimErrGeneric), 0);
  uint8_t *b = bytesOf(h);
  for (uint32_t u = 0; u < units; u++, b += width)
    for (uint32_t i = 0, j = width - 1; i < j; i++, j--) {
      uint8_t t = b[i];
      b[i] = b[j];
      b[j] = t;
    }
  return receiver;
}

static uint32_t primSwap2(oop receiver) { return swapUnits(receiver, 2); }
static uint32_t primSwap4(oop receiver) { return swapUnits(receiver, 4); }
static uint32_t primSwap8(oop receiver) { return swapUnits(receiver, 8); }
static uint32_t primSwap16(oop receiver) { return swapUnits(receiver, 16); }

void registerByteSwapPrimitives() {
  tPrimDefine(1750, (const void *)primSwap2, 0);
  tPrimDefine(1751, (const void *)primSwap4, 0);
  tPrimDefine(1752, (const void *)primSwap8, 0);
  tPrimDefine(1753, (const void *)primSwap16, 0);
}
