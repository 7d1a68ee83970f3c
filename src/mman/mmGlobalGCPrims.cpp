// Primitives of the global collector: 138 (old, large and fixed space),
// 406 (perm space too) and 325 (compaction only).
#include "mmGlobalGC.h"
#include "mmCompact.h"
#include "mmStats.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

static uint32_t collect(oop receiver, int withPerm) {
  primSetResult(receiver);
  // Counted before the collection runs, so an attempt that fails is counted too.
  if (withPerm) ggcCount++;
  else gcCount++;
  // A 0 means the collection was not done, for instance because the frames could not be flushed;
  // the image sees a generic primitive error.
  if (!mmGlobalGC(withPerm)) return primFailCode(primitiveError(PrimErrGeneric), 0);
  return primSetResultAndPoll(receiver);
}

static uint32_t primGlobalGC(oop receiver) { return collect(receiver, 0); }
static uint32_t primGlobalGCWithPerm(oop receiver) { return collect(receiver, 1); }

// Marks nothing and leaves both collection counters alone.
static uint32_t primCompactOldSpace(oop receiver) {
  compactOldSpaceOnly();
  return receiver;
}

void registerGlobalGCPrimitives() {
  tPrimDefine(138, (const void *)primGlobalGC, 0);
  tPrimDefine(406, (const void *)primGlobalGCWithPerm, 0);
  tPrimDefine(325, (const void *)primCompactOldSpace, 0);
  registerMemoryStatisticsPrimitives();
}
