// Stand-ins; see mmStandInsSnap.h.  Without a stack zone there are no
// frames: the active process's context stays in its suspendedContext slot,
// where activeContext finds it and resumeContext puts it back; nothing has
// been translated, so no native pc can be mapped.
#include "mmStandInsSnap.h"
#include "exVariable.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "prStandIns.h"
#include <cstring>

enum { SchedulerActiveProcess = 1, ProcessSuspendedContext = 1 };

static oop activeProcessOrNil() {
  oop scheduler = sysOops[SysOopScheduler];
  if (!isPointerOop(scheduler) || !hasPointers(headerOf(scheduler)) || slotCount(headerOf(scheduler)) <= 1)
    return nilObject();
  return slotsOf(headerOf(scheduler))[SchedulerActiveProcess];
}

oop activeContext() {
  oop p = activeProcessOrNil();
  return p == nilObject() ? p : slotsOf(headerOf(p))[ProcessSuspendedContext];
}

void resumeContext(oop context) {
  oop p = activeProcessOrNil();
  if (p != nilObject()) storeSlot(p, ProcessSuspendedContext, context);
}

int32_t tNativeToBytecodePC(oop method, int32_t offset) { return 0; }
uint32_t cannotResumeEntry = 20;
void nmFlushForSpace() {}
void nmFlushZone() {}

// One-byte strings are widened unit by unit; two-byte strings are copied.
WCHAR *copyWideStringToCBuffer(oop object, WCHAR *buffer, uint32_t n) {
  if (!isPointerOop(object) || hasPointers(headerOf(object))) return nullptr;
  const ObjectHeader *h = headerOf(object);
  uint32_t bytes = byteSize(h);
  if (isKindOf(object, sysOops[SysOopByteStringClass])) {
    if (bytes > n) return nullptr;
    for (uint32_t i = 0; i < bytes; i++) buffer[i] = bytesOf(h)[i];
    buffer[bytes] = 0;
    return buffer;
  }
  if (isKindOf(object, sysOops[SysOopTwoByteStringClass])) {
    if (bytes / 2 > n) return nullptr;
    memcpy(buffer, bytesOf(h), bytes & ~1u);
    buffer[bytes / 2] = 0;
    return buffer;
  }
  return nullptr;
}

// Only the fixed-length form: the characters and a terminator fit the buffer.
oop textSetter(oop value, RegisteredVariable *record) {
  if (!isPointerOop(value) || hasPointers(headerOf(value)) || !isKindOf(value, sysOops[SysOopByteStringClass]))
    return primitiveError(PrimErrBadReceiver);
  uint32_t n = (uint32_t)record->fixedLength;
  if (byteSize(headerOf(value)) >= n) return primitiveError(PrimErrBadArgument);
  copyStringToCBuffer(value, reinterpret_cast<char *>((uintptr_t)record->variable), n - 1);
  return 0;
}
