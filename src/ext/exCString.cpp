#include "exCString.h"
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmSysOop.h"

uint32_t stringToCString(oop string) {
  const ObjectHeader *h = headerOf(string);
  uint32_t n = byteSize(h);
  oop k = classOf(string);
  bool wide = inheritsFrom(k, sysOops[SysOopTwoByteStringClass]);
  bool converted = k != sysOops[stringClassIndex] && (wide || inheritsFrom(k, sysOops[SysOopByteStringClass]));
  if (!converted) {
    // A body whose size is not a multiple of 4 has padding for the
    // terminator; one that ends in NUL already is one.  Fixed-space bodies
    // follow the same rules: C must never read past the body.
    if (n % 4 != 0) {
      bytesOf(h)[n] = 0;
      return h->dataPtr;
    }
    if (n > 0 && bytesOf(h)[n - 1] == 0) return h->dataPtr;
    oop copy = allocateObject(k, 0, n + 1, AllocBytes, 0);
    if (!copy) return 0;
    memcpy(bytesOf(headerOf(copy)), bytesOf(headerOf(string)), n);
    bytesOf(headerOf(copy))[n] = 0;
    return headerOf(copy)->dataPtr;
  }
  uint32_t count = wide ? n / 2 : n;
  oop copy = allocateObject(sysOops[SysOopByteArrayClass], 0, count + 1, AllocBytes, 0);
  if (!copy) return 0;
  uint8_t *body = bytesOf(headerOf(copy));
  body[count] = 0;
  if (!copyStringObjectToCBuffer(string, (char *)body, count)) return 0;
  return headerOf(copy)->dataPtr;
}
