// Fixture heap, code cache, zone, frame builder and the translator doubles.
#include "stackFixture.h"
#include "vmInterrupt.h"
#include "vmTranIface.h"
#include "nmReclaim.h"
#include "nmLookup.h"
#include "glue.h"
#include <cstring>
#include <sys/mman.h>
#include "../glue/harness.h"

// Static storage gives addresses that stay the same between resets. Each half is 2 MB, and the
// boundary is both the eden limit and the start of the old area.
alignas(4096) static uint8_t heapArea[4 << 20];          // eden, then the old area
alignas(4096) static uint8_t zoneArea[64 * 4096];
static const uint32_t CodeBytes = 256 * 1024;
static uint8_t *codeArea;
static oop registry[64];
static uint32_t oldTop;
// Keeps each fake's spec beside it, because the doubles below answer from the spec and not from
// the nMethod's flags.
static std::vector<std::pair<NMethodHeader *, FakeMethodSpec>> fakes;
std::vector<BytecodeMapEntry> fakeBytecodeMap;

uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// Bump allocation: a 12-byte header followed directly by the slots, so three slots take 24 bytes.
// The size in flags counts the slot bytes only, without the header.
static oop oldObject(oop klass, uint32_t slots, oop fill) {
  ObjectHeader *h = reinterpret_cast<ObjectHeader *>((uintptr_t)oldTop);
  oldTop += 12 + 4 * slots;
  h->dataPtr = oopOf(h) + 12;
  h->klass = klass;
  h->flags = FlagHasPtrs | ((4 * slots) << FlagSizeShift);
  for (uint32_t i = 0; i < slots; i++) slotsOf(h)[i] = fill;
  return oopOf(h);
}

void fixtureReset(uint32_t pages) {
  uint32_t heap = addrOf(heapArea);
  edenAllocPtr = heap;
  edenSoftLimit = newSpaceLimit = heap + (2 << 20);
  oldTop = newSpaceLimit;
  sysOops = registry;
  memset(registry, 0, sizeof registry);
  // nil has to exist before anything else, since it is the class and the slot filler of the
  // objects made after it. Its own class is left 0.
  registry[SysOopNil] = oldObject(0, 0, 0);
  // Entries a test does not set read as nil instead of 0, so they can be followed like any other
  // object.
  for (oop &o : registry) o = registry[SysOopNil];
  registry[SysOopMethodContextClass] = oldObject(registry[SysOopNil], 3, registry[SysOopNil]);
  registry[SysOopBlockContextClass] = oldObject(registry[SysOopNil], 3, registry[SysOopNil]);
  registry[SysOopArrayClass] = oldObject(registry[SysOopNil], 3, registry[SysOopNil]);
  registry[SysOopSmallIntegerClass] = oldObject(registry[SysOopNil], 3, registry[SysOopNil]);
  // Mapped once and kept for later resets; nmZoneInit starts the cache afresh in the same memory.
  // It must be executable because the harness runs the fakes' code.
  if (!codeArea)
    codeArea = static_cast<uint8_t *>(mmap(nullptr, CodeBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  nmZoneInit(addrOf(codeArea), CodeBytes);
  stackZoneInitialize(zoneArea, pages);
  // These entries point into the cache that was just restarted. Left in place, they could match a
  // new method at a reused address.
  fakes.clear();
  fakeBytecodeMap.clear();
  // Pending interrupts outlive a test and would poison the stack limit of the next one.
  for (int bit = 0; bit < InterruptCount; bit++) vmInterruptClear(bit);
}

oop fixtureNil() { return registry[SysOopNil]; }
oop fixtureObject(uint32_t slots) { return oldObject(registry[SysOopNil], slots, registry[SysOopNil]); }

oop fixtureMethod(uint32_t firstBytecode) {
  oop m = fixtureObject(2);
  slotsOf(headerOf(m))[0] = smallIntegerOop((int32_t)(firstBytecode << 22));
  slotsOf(headerOf(m))[1] = registry[SysOopSmallIntegerClass];
  return m;
}

// Writes a five-byte near jump. The distance counts from the end of the instruction, and unsigned
// wraparound gives the right bits for a backward target. memcpy is used as the operand may be
// unaligned.
static void jumpAt(NMethodHeader *nm, uint32_t offset, uint32_t target) {
  uint8_t *p = reinterpret_cast<uint8_t *>(nm) + offset;
  p[0] = 0xE9;
  uint32_t rel = target - (addrOf(p) + 5);
  memcpy(p + 1, &rel, 4);
}

NMethodHeader *fakeNMethod(const FakeMethodSpec &spec, oop method, uint32_t primEntry) {
  NMethodHeader *nm = nmAlloc(FakeSize);
  nm->link = 0;
  nm->vmethod = method ? method : fixtureMethod(spec.prim ? 254 : 0);
  nm->selector = 0;
  // The age bits set by nmAlloc are kept; everything else in flags comes from the spec.
  nm->flags = (nm->flags & NMAgeMask) | nmCountFlags(spec.nArgs, spec.nTemps, spec.frameSize) | (spec.prim ? (uint32_t)NMFlagHasPrim : 0u) |
               (spec.block ? (uint32_t)NMFlagBlock : 0u);
  // Counts too large for the flags word are stored separately, so this must follow the flags
  // assignment.
  if (nmNeedsExtended(spec.nArgs, spec.nTemps, spec.frameSize)) nmSetExtendedCounts(nm, spec.nArgs, spec.nTemps, spec.frameSize);
  uint8_t *code = reinterpret_cast<uint8_t *>(nm);
  // A short jump over 9 bytes: from 54 it lands at 56 + 9 = 65, the second jump at the return
  // point, which leads to capture 3. A normal primitive return enters at 60 and reaches capture 2.
  code[FakeFailOffset] = 0xEB;
  code[FakeFailOffset + 1] = 0x09;
  jumpAt(nm, FakeReturnOffset, captureAddress(2));
  jumpAt(nm, FakeReturnOffset + 5, captureAddress(3));
  jumpAt(nm, FakeBodyOffset, captureAddress(1));
  jumpAt(nm, FakeResumeOffset, captureAddress(1));
  jumpAt(nm, FakeSendReturnOffset, captureAddress(0));
  uint8_t *r = code + FakeRestartOffset;
  uint32_t callPrim = addrOf((void *)glueCallPrimitive);
  // The tail loads primEntry into ebx and the address of glueCallPrimitive into eax, then calls
  // through eax, 12 bytes in all.
  r[0] = 0xBB; memcpy(r + 1, &primEntry, 4);
  r[5] = 0xB8; memcpy(r + 6, &callPrim, 4);
  r[10] = 0xFF; r[11] = 0xD0;
  fakes.push_back({nm, spec});
  return nm;
}

// ---- Translator doubles.
uint32_t cannotResumeEntry = 20;
uint32_t glueEntry = 50;
uint32_t primitiveJumpSize = 6;

// The selector is ignored, and of several fakes sharing a method the one made first is found.
NMethodHeader *nmFindForMethod(oop method, oop selector) {
  for (auto &f : fakes)
    if (f.first->vmethod == method) return f.first;
  return nullptr;
}
uint32_t nmTranslateMethod(oop method, oop selector) { return TranslateNotTranslatable; }
int32_t tBytecodeToNativePC(oop method, int32_t pc) {
  for (auto &e : fakeBytecodeMap)
    if (e.method == method && e.pc == pc) return e.offset;
  return 0;
}
NMethodHeader *nmFromEntry(uint32_t failAddr) {
  return reinterpret_cast<NMethodHeader *>((uintptr_t)(failAddr - FakeFailOffset));
}
uint32_t nmPrimRestartPoint(NMethodHeader *nm) { return addrOf(nm) + FakeRestartOffset; }
// A fake without a return point answers an address just before its own start, which lies outside
// the nMethod.
uint32_t nmPrimReturnPoint(NMethodHeader *nm) {
  for (auto &f : fakes)
    if (f.first == nm && !f.second.hasReturnPoint) return addrOf(nm) - 1;
  return addrOf(nm) + FakeReturnOffset;
}
// The fake code cache is never reclaimed or verified.
uint64_t nmFlushCount;
int nmFlushForSpace() { return 0; }
int nmFlushZone() { return 0; }
void nmAfterScavenge() {}
bool nmSweepUnmarkedMethods() { return false; }
bool nmInvalidateReferencing(oop) { return false; }
void nmFlushNewRefs(bool) {}
void codeCacheEmpty() {}
oop nmStandardClassOf(oop, int) { return 0; }

uint32_t nmMapOffsetAt(NMethodHeader *nm) { return addrOf(nm) + FakeBodyOffset; }
