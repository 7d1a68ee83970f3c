// Stand-ins; see prStandIns.h.
#include "prStandIns.h"
#include "mmSysOop.h"
#include <cstring>

static bool inheritsFrom(oop klass, oop target) {
  for (oop c = klass; c != nilObject(); c = slotsOf(headerOf(c))[ClassSuperclassSlot])
    if (c == target) return true;
  return false;
}

bool isKindOf(oop object, oop klass) { return inheritsFrom(classOf(object), klass); }

// Without a character map only the ByteString family copies, byte for byte.
char *copyStringToCBuffer(oop object, char *buffer, uint32_t size) {
  if (!isPointerOop(object) || hasPointers(headerOf(object))) return nullptr;
  if (!isKindOf(object, sysOops[SysOopByteStringClass])) return nullptr;
  uint32_t count = byteSize(headerOf(object));
  if (count > size) return nullptr;
  memcpy(buffer, bytesOf(headerOf(object)), count);
  buffer[count] = 0;
  return buffer;
}

// No input-method entry points exist yet.
void ntImeInitialize() {}

void upLinkRegistryHook() {}
