// The code-cache primitives: 89 flushes all code, 522 the code of a
// selector, 526 the code of a method, 537 sets the inline level, 1001 answers the profiled ranges and 1003 the layout constants
// of nMethods and PICs.
#include <string.h>

#include "tnmPrims.h"
#include "glue.h"
#include "mmAllocate.h"
#include "mmEnumerate.h"
#include "mmRemember.h"
#include "mmSnapshot.h"
#include "mmSysOop.h"
#include "nmCache.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "nmPic.h"
#include "nmReclaim.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "tState.h"
#include "tTranslate.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "vmPrimitive.h"
#include "vmTranIface.h"

enum { TInlineAll = 22, TInlineFirst = 7 };

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static uint32_t primFlushAll(oop receiver) {
  nmFlushAll();
  nmFlushLookupCache();
  nmFlushAll();
  return receiver;
}

static uint32_t primFlushSelector(oop receiver, oop selector) {
  nmFlushSelector(selector);
  return receiver;
}

static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }

static bool hasNMethod(oop method) {
  if (!isPointerOop(method) || !(headerOf(method)->flags & FlagHashMask)) return false;
  for (const NMHashTable &t : nmHashTables)
    for (uint32_t link = t.buckets[nmOopHash(method) & t.mask]; link; link = blockAt(link)->link)
      if (blockAt(link)->vmethod == method) return true;
  return false;
}

// Frees the receiver method's code once every frame that runs it has
// become a context.
static uint32_t primFlushMethod(oop receiver) {
  if (!hasNMethod(receiver)) return receiver;
  primSetResult(receiver);
  mmSuspendActivation();
  int32_t parked = parkOop(receiver);
  bool converted = parked >= 0 && stackFramesOfMethod(receiver);
  if (parked >= 0) receiver = unparkOop(parked);
  if (!converted) {
    mmRestoreActivation();
    primFailFromContext(activeContext(), primitiveError(PrimErrNoMemory));
  }
  nmFlushMethod(receiver);
  mmRestoreActivation();
  return primSetResultAndPoll(receiver);
}

// The glue area's start and end, then the code cache's.
static uint32_t primProfiledRanges(oop receiver) {
  uint32_t bounds[4] = {glueAddress(glueAreaStart), glueAddress(glueAreaEnd), nmZone.bottom,
                        nmZone.bottom + nmZone.zoneSize};
  oop answer = instantiateClassSize(sysOops[SysOopArrayClass], 4);
  if (!answer) return fail(PrimErrNoMemory, 0);
  for (uint32_t i = 0; i < 4; i++) {
    oop v = uint64ToInteger(bounds[i], 0);
    if (!v) return fail(PrimErrNoMemory, 0);
    storeSlot(answer, i, v);
  }
  return answer;
}

struct LayoutConstant {
  const char *name;
  const uint32_t *value;
};

static const uint32_t picFirstTargetOffset = PICFirstTargetOffset, picTypeCaseSize = PICTypeCaseSize,
                      closedPICSize = ClosedPICSize;

static const LayoutConstant layoutConstants[] = {
    {"entry", &entry},
    {"entryNonImm", &entryNonImm},
    {"entryNoCheck", &entryNoCheck},
    {"glueEntry", &glueEntry},
    {"blockEntry", &blockEntry},
    {"blockGlueEntry", &blockGlueEntry},
    {"abortSendMissReturnOffset", &abortSendMissReturnOffset},
    {"cannotResumeEntry", &cannotResumeEntry},
    {"primitiveJumpSize", &primitiveJumpSize},
    {"PICTypeCaseSize", &picTypeCaseSize},
    {"PICFirstTargetOffset", &picFirstTargetOffset},
    {"ClosedPICSize", &closedPICSize},
    {"OpenPICSize", &OpenPICSize},
};
const uint32_t LayoutConstantCount = sizeof layoutConstants / sizeof *layoutConstants;

// The pairs (name, value) of the layout constants, in one flat Array.
static uint32_t primLayoutConstants(oop receiver) {
  oop answer = instantiateClassSize(sysOops[SysOopArrayClass], 2 * LayoutConstantCount);
  if (!answer) return fail(PrimErrNoMemory, 0);
  for (uint32_t i = 0; i < LayoutConstantCount; i++) {
    const LayoutConstant &c = layoutConstants[i];
    oop name = instantiateClassSize(sysOops[SysOopByteStringClass], (int32_t)strlen(c.name));
    if (!name) return fail(PrimErrNoMemory, 0);
    memcpy(bytesOf(headerOf(name)), c.name, strlen(c.name));
    storeSlot(answer, 2 * i, name);
    storeSlot(answer, 2 * i + 1, smallIntegerOop((int32_t)*c.value));
  }
  return answer;
}

// The inline level: nil asks whether every special selector is inlined;
// true asks for all of them, false for the first 7.  A change answers the
// old setting after every frame has become a context with a bytecode pc
// and the code cache is empty, so that no code of the old level runs.
static uint32_t primInlineLevel(oop receiver, oop all) {
  oop current = inlineLevel == TInlineAll ? trueObject() : falseObject();
  if (all == nilObject()) return current;
  if (all != trueObject() && all != falseObject()) return fail(PrimErrBadArgument, 1);
  int32_t level = all == trueObject() ? TInlineAll : TInlineFirst;
  if (level == inlineLevel) return current;
  primSetResult(current);
  mmSuspendActivation();
  if (!stackFlushAll() || !mmSnapshotMapContextPCs()) {
    mmRestoreActivation();
    primFailFromContext(activeContext(), primitiveError(PrimErrGeneric));
  }
  codeCacheEmpty();
  inlineLevel = level;
  mmRestoreActivation();
  return primSetResultAndPoll(current);
}

extern "C" void tnmprimInitialize() {
  tPrimDefine(89, (const void *)primFlushAll, 0);
  tPrimDefine(522, (const void *)primFlushSelector, 1);
  tPrimDefine(526, (const void *)primFlushMethod, 0);
  tPrimDefine(537, (const void *)primInlineLevel, 1);
  tPrimDefine(1001, (const void *)primProfiledRanges, 0);
  tPrimDefine(1003, (const void *)primLayoutConstants, 0);
}
