// Primitive 1047: whether a fixed body of a byte count could be placed now.
#include "mmFixed.h"
#include "mmOld.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

static uint32_t primFixedSpaceHasRoom(oop receiver, oop arg) {
  uint64_t bytes;
  if (!byteCountArgument(arg, &bytes)) return primFailCode(primitiveError(PrimErrBadArgument), 1);
  return booleanObject(fixedSpaceHasRoomFor(fixedChunkWords(bytes)));
}

void registerFixedSpacePrimitives() {
  tPrimDefine(1047, (const void *)primFixedSpaceHasRoom, 1);
}
