// Stand-ins; see exCallStandIns.h.
#include "exCallStandIns.h"
#include <cstring>
#include <vector>
#include "exCallOut.h"
#include "mmAllocate.h"
#include "mmStandIns.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"

oop stackPageArgWords[2];
int32_t stringClassIndex = SysOopByteStringClass;

static bool inheritsFromAny(oop klass, const oop *targets, int n) {
  for (oop c = klass; c != nilObject(); c = slotsOf(headerOf(c))[ClassSuperclassSlot])
    for (int i = 0; i < n; i++)
      if (c == targets[i]) return true;
  return false;
}

bool inheritsFromAnyOf3(oop klass, oop a, oop b, oop c) {
  const oop t[] = {a, b, c};
  return inheritsFromAny(klass, t, 3);
}

bool inheritsFromAnyOf4(oop klass, oop a, oop b, oop c, oop d) {
  const oop t[] = {a, b, c, d};
  return inheritsFromAny(klass, t, 4);
}

// Without a character map, bytes copy unchanged and 16-bit units keep their low byte.
char *copyStringObjectToCBuffer(oop object, char *buffer, uint32_t n) {
  if (!isPointerOop(object) || hasPointers(headerOf(object))) return nullptr;
  const ObjectHeader *h = headerOf(object);
  oop k = classOf(object);
  bool wide = sysOops[SysOopTwoByteStringClass] != nilObject() &&
              inheritsFromAny(k, &sysOops[SysOopTwoByteStringClass], 1);
  if (!wide && k != sysOops[stringClassIndex] && !inheritsFromAny(k, &sysOops[SysOopByteStringClass], 1))
    return nullptr;
  if ((uint64_t)n * (wide ? 2 : 1) > byteSize(h)) return nullptr;
  for (uint32_t i = 0; i < n; i++) buffer[i] = (char)(wide ? bytesOf(h)[2 * i] : bytesOf(h)[i]);
  return buffer;
}

WCHAR *copyWideStringToCBuffer(oop object, WCHAR *buffer, uint32_t n) {
  if (!isPointerOop(object) || hasPointers(headerOf(object)) || classOf(object) != sysOops[stringClassIndex])
    return nullptr;
  uint32_t count = byteSize(headerOf(object));
  if (count > n) return nullptr;
  for (uint32_t i = 0; i < count; i++) buffer[i] = bytesOf(headerOf(object))[i];
  buffer[count] = 0;
  return buffer;
}

oop newStringFromBytes(const void *address, uint32_t n) {
  if (!address) return 0;
  oop s = instantiateClassSize(sysOops[stringClassIndex], (int32_t)n);
  if (s && n) memcpy(bytesOf(headerOf(s)), address, n);
  return s;
}

oop errorFromCallFailure(const CallOutStatus *status) {
  oop code = (oop)status->code;
  oop argument;
  if (code == smallIntegerOop(-18)) {
    argument = instantiateClassSize(sysOops[SysOopArrayClass], 2);
    if (argument) {
      oop a = uint64ToInteger(status->detail, 0), b = uint64ToInteger(status->address, 0);
      slotsOf(headerOf(argument))[0] = a ? a : nilObject();
      slotsOf(headerOf(argument))[1] = b ? b : nilObject();
    }
  } else if (status->detail == 0 && code != smallIntegerOop(-10)) {
    argument = 0;
  } else {
    argument = int64ToInteger(status->detail, (int32_t)status->detail < 0 ? 0xFFFFFFFF : 0);
  }
  if (code == 0) return errorWithArgument(primitiveError(PrimErrBadArgument), argument);
  if (isSmallInteger(code) && smallIntegerValue(code) < 0)
    return errorWithArgument(primitiveError(-smallIntegerValue(code) - 1), argument);
  return errorWithArgument(code, argument);
}

struct HandleEntry {
  uint32_t handle, type;
};
static std::vector<HandleEntry> handleEntries;

uint32_t ntHandleRegister(uint32_t handle, uint32_t type) {
  for (size_t i = 0; i < handleEntries.size(); i++)
    if (handleEntries[i].type == 0) {
      handleEntries[i] = {handle, type};
      return (uint32_t)i + 1;
    }
  handleEntries.push_back({handle, type});
  return (uint32_t)handleEntries.size();
}

uint32_t ntHandleId(uint32_t handle, uint32_t type) {
  for (size_t i = 0; i < handleEntries.size(); i++)
    if (handleEntries[i].handle == handle && handleEntries[i].type == type) return (uint32_t)i + 1;
  return 0;
}

void ntHandleUnregister(uint32_t handle, uint32_t type) {
  if (uint32_t id = ntHandleId(handle, type)) handleEntries[id - 1] = {0, 0};
}

// No pool: no record holds a Process.
void clearProcessThreadEntries(tinfo *) {}
