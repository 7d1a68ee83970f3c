// The code-cache primitives: 89 flushes all code, 522 the code of a
// selector, 526 the code of a method, 537 sets the inline level, 1001
// answers the profiled ranges, 1002 switches the code profile, 1003 answers
// the layout constants of nMethods and PICs, 1004 writes a stack dump and
// 1005 a method's disassembly.
#include <stdio.h>
#include <stdlib.h>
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
#include "ntalarm.h"
#include "tPrim.h"
#include "tProfile.h"
#include "tState.h"
#include "tTranslate.h"
#include "vmDump.h"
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

static oop newByteString(const char *text, uint32_t n) {
  oop s = instantiateClassSize(sysOops[SysOopByteStringClass], (int32_t)n);
  if (s) memcpy(bytesOf(headerOf(s)), text, n);
  return s;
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
    oop name = newByteString(c.name, (uint32_t)strlen(c.name));
    if (!name) return fail(PrimErrNoMemory, 0);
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

// The profiled ranges: the code cache's and the glue area's.
static TProfileRange zoneRange() { return {nmZone.bottom, nmZone.bottom + nmZone.zoneSize, nullptr}; }
static TProfileRange glueRange() { return {glueAddress(glueAreaStart), glueAddress(glueAreaEnd), nullptr}; }

static uint32_t otherCodeMarker() {
  for (uint32_t i = 0; i < tStubNameCount; i++)
    if (!strcmp(tStubNames[i].name, "OtherCode")) return tStubNames[i].address;
  return 0;
}

static bool isFixedBytes(oop o) {
  return isPointerOop(o) && !hasPointers(headerOf(o)) && sizeCode(headerOf(o)) == SizeFixed;
}

// The counters' two registry slots keep the ByteArrays alive.
static int32_t counterSlots[2] = {-1, -1};

static bool keepCounters(oop glue, oop zone) {
  for (int32_t &slot : counterSlots)
    if (slot < 0 && (slot = sysOopAllocateIndex()) < 0) return false;
  sysOopAtPut(glue, (uint32_t)counterSlots[0]);
  sysOopAtPut(zone, (uint32_t)counterSlots[1]);
  return true;
}

// Puts (address, name) at pair i of the map.
static bool mapPair(oop map, uint32_t i, uint32_t address, oop name) {
  oop a = uint64ToInteger(address, 0);
  if (!a || !name) return false;
  storeSlot(map, 2 * i, a);
  storeSlot(map, 2 * i + 1, name);
  return true;
}

static bool mapMarker(oop map, uint32_t i, uint32_t address, const char *name) {
  return mapPair(map, i, address, newByteString(name, (uint32_t)strlen(name)));
}

// What the counters count: a flat Array of (address, name) pairs, the zone's
// start, every used block with its method (a PIC with its selector), the end
// of the blocks, the stub names and the zone's end, in that order.
static oop zoneMap() {
  uint32_t blocks = 0;
  for (uint32_t p = nmZone.bottom; p < nmZone.free; p += nmBlockSize(blockAt(p)))
    if (blockAt(p)->usedSize) blocks++;
  uint32_t pairs = blocks + tStubNameCount + 3;
  oop map = instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)(2 * pairs));
  if (!map) return 0;
  uint32_t i = 0;
  if (!mapMarker(map, i++, nmZone.bottom, ".NZone")) return 0;
  for (uint32_t p = nmZone.bottom; p < nmZone.free; p += nmBlockSize(blockAt(p))) {
    const NMethodHeader *b = blockAt(p);
    if (b->usedSize && !mapPair(map, i++, p, (b->flags & NMFlagPic) ? b->selector : b->vmethod)) return 0;
  }
  if (!mapMarker(map, i++, nmZone.free, ".NMethodEnd")) return 0;
  for (uint32_t k = 0; k < tStubNameCount; k++)
    if (!mapMarker(map, i++, tStubNames[k].address, tStubNames[k].name)) return 0;
  if (!mapMarker(map, i++, zoneRange().end, ".NZoneEnd")) return 0;
  return map;
}

// The code profile: on (true) or off (false), with the counters of the glue
// area and of the code cache, both fixed-space ByteArrays of their range's
// size, or both nil.  On answers nil, off the zone map.
static uint32_t primProfile(oop receiver, oop on, oop glue, oop zone) {
  tProfilePause();
  oop nil = nilObject();
  bool counters = glue != nil || zone != nil;
  if ((on != trueObject() && on != falseObject()) || (counters && (!isFixedBytes(glue) || !isFixedBytes(zone))))
    return fail(PrimErrBadArgument, 3);
  TProfileRange z = zoneRange(), g = glueRange();
  if (counters && (byteSize(headerOf(glue)) != g.end - g.start || byteSize(headerOf(zone)) != z.end - z.start))
    return fail(PrimErrBadArgument, 3);
  if (!counters && on == trueObject()) return fail(PrimErrBadReceiver, 3);
  if (!keepCounters(glue, zone)) return fail(PrimErrNoMemory, 3);
  if (counters) {
    g.counters = reinterpret_cast<uint32_t *>(bytesOf(headerOf(glue)));
    z.counters = reinterpret_cast<uint32_t *>(bytesOf(headerOf(zone)));
  }
  if (on == trueObject()) {
    tProfileBegin(z, g, otherCodeMarker());
    ntProfileStart();
    return nil;
  }
  // The samples of the session go back into the counters that counted them.
  tProfileEnd();
  tProfile.zone = z;
  tProfile.glue = g;
  ntProfilePauseOrStop(0);
  oop map = zoneMap();
  return map ? map : fail(PrimErrNoMemory, 3);
}

// A stack dump of the active process to "stack.txt", under the headline
// when one is given.
static uint32_t primStackDump(oop receiver, oop headline) {
  bool none = headline == nilObject();
  if (!none && (!isPointerOop(headline) || hasPointers(headerOf(headline)))) return fail(PrimErrGeneric, 1);
  dbgDumpToStackFile(1, 0, none ? 0 : headline);
  return receiver;
}

// Translates the method as an nMethod and once more with its
// native-offset table, making room once when the cache is full.
static uint32_t translateForListing(oop method, uint32_t **table) {
  for (int attempt = 0;; attempt++) {
    uint32_t nm = tTranslate(method, 0, nullptr);
    uint32_t mapped = nm >= 5 ? tTranslate(method, 0, table) : nm;
    if (mapped >= 5) return nm;
    if (nm >= 5) nmFree(blockAt(nm));
    if (mapped != TranslateNoRoom || attempt > 0 || !nmFlushForSpace()) return mapped;
  }
}

// The listing of a method's translation, with its map and nMethod offsets.
static uint32_t primDisassemble(oop receiver, oop method) {
  uint32_t *table = nullptr;
  uint32_t nm = translateForListing(method, &table);
  if (nm < 5) return fail(PrimErrNotRunnable, 1);
  tFreePCMap(table);
  FILE *f = tmpfile();
  if (!f) f = fopen("nmdc.txt", "wb+");
  if (!f) {
    nmFree(blockAt(nm));
    return fail(PrimErrOsError, 1);
  }
  nmDisassemble(blockAt(nm), f, 1, 1);
  nmFree(blockAt(nm));
  long n = ftell(f);
  char *text = n >= 0 && fflush(f) == 0 && fseek(f, 0, SEEK_SET) == 0 ? static_cast<char *>(malloc((size_t)n + 1)) : nullptr;
  bool read = text && fread(text, 1, (size_t)n, f) == (size_t)n;
  fclose(f);
  if (!read) {
    free(text);
    return fail(PrimErrOsError, 1);
  }
  oop listing = newByteString(text, (uint32_t)n);
  free(text);
  return listing ? listing : fail(PrimErrNoMemory, 1);
}

extern "C" void tnmprimInitialize() {
  tPrimDefine(89, (const void *)primFlushAll, 0);
  tPrimDefine(522, (const void *)primFlushSelector, 1);
  tPrimDefine(526, (const void *)primFlushMethod, 0);
  tPrimDefine(537, (const void *)primInlineLevel, 1);
  tPrimDefine(1001, (const void *)primProfiledRanges, 0);
  tPrimDefine(1002, (const void *)primProfile, 3);
  tPrimDefine(1003, (const void *)primLayoutConstants, 0);
  tPrimDefine(1004, (const void *)primStackDump, 1);
  tPrimDefine(1005, (const void *)primDisassemble, 1);
}
