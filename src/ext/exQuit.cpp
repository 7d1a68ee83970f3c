/*
 * Lets the image end the engine or stop in a debugger, through primitives that
 * registerQuitPrimitives enters under fixed numbers. The validity check behind
 * primBreakUnlessValid judges an oop by its address range alone, so a plausible oop may still not
 * name a live object.
 */
#include "exQuit.h"
#include "exExit.h"
#include "hostUser.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// The range is half open: an address equal to top is outside.
static bool below(uint32_t a, uint32_t start, uint32_t top) { return a >= start && a < top; }

bool isPlausibleOop(oop o) {
  if (isImmediate(o)) return true;
  if (below(o, edenStart, edenAllocPtr) || below(o, pastSpace.start, pastSpace.top) ||
      below(o, futureSpace.start, futureSpace.top))
    return true;
  // Header slots of a table lie above its low mark, up to its highest slot.
  if (o > permTableLow && o <= permTableHigh) return true;
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (o > s->tableLow && o <= s->tableHigh) return true;
  return false;
}

// vmExit does not come back, so there is no result to return.
static uint32_t primQuit(oop receiver) { vmExit(0); }

static uint32_t primDebugBreak(oop receiver) {
  DebugBreak();
  return receiver;
}

static uint32_t primQuitWithStatus(oop receiver, oop code) {
  if (!isSmallInteger(code)) return primFailCode(primitiveError(PrimErrBadArgument), 1);
  vmExit(smallIntegerValue(code));
}

static uint32_t primBreakUnlessValid(oop receiver, oop candidate) {
  if (!isPlausibleOop(candidate)) DebugBreak();
  return receiver;
}

// The last argument matches the number of parameters each function takes after the receiver.
void registerQuitPrimitives() {
  tPrimDefine(113, (const void *)primQuit, 0);
  tPrimDefine(114, (const void *)primDebugBreak, 0);
  tPrimDefine(117, (const void *)primQuitWithStatus, 1);
  tPrimDefine(118, (const void *)primBreakUnlessValid, 1);
}
