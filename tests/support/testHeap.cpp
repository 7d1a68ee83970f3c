/*
 * Builds a whole object memory for a test and tears it down again. The constructor first sets up
 * the code cache and stack page, then carves one mapping into spaces, resets the engine's globals,
 * and makes nil, the class kernel, the registry, the error array and the remembered tables, in
 * that order because each step uses the ones before. The allocation helpers then serve both the
 * constructor and the tests, while giveStandardAccessors is an optional step for tests that need
 * method lookup.
 */
#include "testHeap.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmOld.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmIncGC.h"
#include "mmScavenge.h"
#include "mmFinalization.h"
#include "vmInterrupt.h"
#include "primHarness.h"
#include "nmLookup.h"
#include <sys/mman.h>
#include <cstdio>
#include <cstring>
#include <cstdlib>

static const uint32_t ErrorArraySize = 27;

// Hands out the next words of the block and moves the cursor past them, so the order of the calls
// is the address order of the spaces.
static uint32_t takeWords(uint32_t &cursor, uint32_t words) {
  uint32_t at = cursor;
  cursor += 4 * words;
  return at;
}

TestHeap::TestHeap(const TestHeapSizes &s) : sizes(s) {
  primHarnessInit();
  // This sum must match the takeWords calls below, extra words included: one after each survivor
  // area and after eden, and nine for each of two descriptors. The default sizes give 122901
  // words.
  uint64_t words = 2ull * (s.survivorWords + 1) + s.edenWords + 1 + 9 + s.permWords + s.largeWords + 9 +
                   s.fixedWords + s.oldWords;
  // Rounds up to a multiple of 64 KB: the default 491604 bytes become 524288.
  blockBytes = (uint32_t)((4 * words + 0xFFFF) & ~0xFFFFull);
  // The address is only a hint, since MAP_FIXED is not given. The block is kept as a 32-bit
  // number, so it must lie below 4 GB.
  void *p = mmap((void *)0x20000000, blockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    perror("TestHeap mmap");
    abort();
  }
  block = (uint32_t)(uintptr_t)p;
  uint32_t cursor = block;
  NewSpaceArea past, future;
  past.start = past.top = takeWords(cursor, s.survivorWords);
  past.end = takeWords(cursor, 1);
  future.start = future.top = takeWords(cursor, s.survivorWords);
  future.end = takeWords(cursor, 1);
  // Taken in a statement of its own, so that the cursor passed next is eden's end. The perm and
  // large spaces follow the same pattern.
  uint32_t eden = takeWords(cursor, s.edenWords);
  newSpaceInit(eden, cursor, s.edenReserveWords, past, future);
  takeWords(cursor, 1);
  takeWords(cursor, 9);   // the descriptor perm space gets while joined to old space
  uint32_t perm = takeWords(cursor, s.permWords);
  permSpaceInit(perm, cursor);
  uint32_t large = takeWords(cursor, s.largeWords);
  largeSpaceInit(large, cursor, 5000);
  // The fixed space's descriptor sits in the nine words just before its objects, and the cursor
  // passed below is the end of both.
  FixedSegment *fixed = reinterpret_cast<FixedSegment *>((uintptr_t)takeWords(cursor, 9));
  takeWords(cursor, s.fixedWords);
  fixedSpaceInit(fixed, cursor);
  OldSegment *old = reinterpret_cast<OldSegment *>((uintptr_t)takeWords(cursor, s.oldWords));
  oldSegmentInit(old, s.oldWords, 0);
  oldSpaceInit(old);

  clearInterrupts();
  // These globals outlive a heap, so each is set again here; otherwise a test would start with the
  // hash sequence, collector state or remembered tables of the one before.
  identityHashSeed = 1;
  incGCState = IncGCResting;
  sweepCursor = 0xFFFFFFFF;
  oldSpaceReserve = 0;
  lowSpaceLimit = 0;
  scavengeInProgress = 0;
  tenureByAgeRequested = 0;
  oldRt = 0;
  rtArray = 0;
  rtStart = rtTop = rtEnd = rtSoftLimit = rtWeakEnd = 0;

  // nil first: every later object is filled with it.
  nil = allocOldObject(0, 0, AllocPointers, 0, true);
  // These three start with class 0, because their metaclasses can't be made until metaclassClass
  // exists; the classes are filled in below.
  objectClass = oldObject(0, 3);
  classClass = oldObject(0, 3);
  metaclassClass = oldObject(0, 3);
  auto setClass = [&](oop c, oop super, uint32_t format) {
    oop *sl = slotsOf(headerOf(c));
    sl[ClassSuperclassSlot] = super;
    sl[ClassFormatSlot] = smallIntegerOop((int32_t)format);
  };
  // Metaclasses: "X class" is the class of X; every metaclass is a Metaclass.
  oop objectMeta = oldObject(metaclassClass, 3), classMeta = oldObject(metaclassClass, 3),
      metaclassMeta = oldObject(metaclassClass, 3);
  uint32_t classFormat = FormatPointers | 3;
  setClass(objectClass, nil, FormatPointers);
  setClass(classClass, objectClass, FormatPointers | 3);
  setClass(metaclassClass, objectClass, FormatPointers | 3);
  setClass(objectMeta, classClass, classFormat);
  setClass(classMeta, objectMeta, classFormat);
  setClass(metaclassMeta, objectMeta, classFormat);
  // Closes the circle: metaclassClass is an instance of metaclassMeta, which is itself an instance
  // of metaclassClass. makeClass reads a superclass's class, so it can't be used before this.
  headerOf(objectClass)->klass = objectMeta;
  headerOf(classClass)->klass = classMeta;
  headerOf(metaclassClass)->klass = metaclassMeta;

  oop undefinedClass = makeClass(objectClass, FormatPointers);
  // nil was made before any class existed and gets its own only now.
  headerOf(nil)->klass = undefinedClass;
  oop booleanClass = makeClass(objectClass, FormatPointers);
  trueObj = oldObject(makeClass(booleanClass, FormatPointers), 0);
  falseObj = oldObject(makeClass(booleanClass, FormatPointers), 0);
  arrayClass = makeClass(objectClass, FormatPointers | FormatIndexable);
  byteArrayClass = makeClass(objectClass, FormatIndexable);
  byteStringClass = makeClass(objectClass, FormatIndexable);
  symbolClass = makeClass(byteStringClass, FormatIndexable);
  weakArrayClass = makeClass(objectClass, FormatPointers | FormatIndexable | FormatWeak);
  ephemeronClass = makeClass(objectClass, FormatPointers | FormatEphemeron | 2);
  pointClass = makeClass(objectClass, FormatPointers | 2);
  smallIntegerClass = makeClass(objectClass, FormatPointers);
  characterClass = makeClass(objectClass, FormatPointers);
  largePositiveClass = makeClass(objectClass, FormatIndexable);
  largeNegativeClass = makeClass(objectClass, FormatIndexable);
  methodContextClass = makeClass(objectClass, FormatPointers | FormatIndexable | 6);
  blockContextClass = makeClass(objectClass, FormatPointers | FormatIndexable | 6);
  finalizationQueueClass = makeClass(objectClass, FormatPointers | FormatIndexable | FormatWeak);

  sysOopRegistry = oldObject(arrayClass, SysOopFixedCount);
  // Needed before the writes below: the destructor leaves sysOops null, so it has to be set up
  // from the new registry first.
  sysOopRefresh();
  sysOopCount = SysOopFixedCount;
  sysOops[SysOopNil] = nil;
  sysOops[SysOopTrue] = trueObj;
  sysOops[SysOopFalse] = falseObj;
  sysOops[SysOopMethodContextClass] = methodContextClass;
  sysOops[SysOopBlockContextClass] = blockContextClass;
  sysOops[SysOopSmallIntegerClass] = smallIntegerClass;
  sysOops[SysOopCharacterClass] = characterClass;
  sysOops[SysOopPointClass] = pointClass;
  sysOops[SysOopArrayClass] = arrayClass;
  sysOops[SysOopByteStringClass] = byteStringClass;
  sysOops[SysOopLargePositiveIntegerClass] = largePositiveClass;
  sysOops[SysOopOneByteSymbolClass] = symbolClass;
  sysOops[SysOopByteArrayClass] = byteArrayClass;
  sysOops[SysOopLargeNegativeIntegerClass] = largeNegativeClass;
  sysOops[SysOopFinalizationQueueClass] = finalizationQueueClass;
  sysOopRefresh();

  // Each error is a two-slot array with its own index in slot 1, which primErrorIndex reads back:
  // the error at index 5 holds 5.
  oop errors = oldObject(arrayClass, ErrorArraySize);
  for (uint32_t i = 0; i < ErrorArraySize; i++) {
    oop e = oldObject(arrayClass, 2);
    slotsOf(headerOf(e))[1] = smallIntegerOop((int32_t)i);
    slotsOf(headerOf(errors))[i] = e;
  }
  sysOops[SysOopPrimitiveErrors] = errors;
  sysOops[SysOopTombstone] = oldObject(objectClass, 0);

  // Filled with 0 where oldObject would fill with nil; 64 slots take 256 bytes.
  oop rtStorage = allocOldObject(arrayClass, 4 * s.rtSlots, AllocPointers, 0, true);
  sysOops[SysOopRtArray] = rtStorage;
  rtInit(rtStorage);
  if (!oldRtBuild()) abort();
  initFinalizationQueue();
}

TestHeap::~TestHeap() {
  munmap((void *)(uintptr_t)block, blockBytes);
  // The registry went with the block, so both references to it are cleared.
  sysOops = nullptr;
  sysOopRegistry = 0;
}

oop TestHeap::makeClass(oop superclass, uint32_t format) {
  oop meta = oldObject(metaclassClass, 3);
  // Metaclasses inherit in parallel with their classes: a subclass of objectClass gets a metaclass
  // whose superclass is objectMeta. A class with nil as superclass has its metaclass inherit from
  // classClass instead.
  oop superMeta = superclass == nil ? classClass : headerOf(superclass)->klass;
  slotsOf(headerOf(meta))[ClassSuperclassSlot] = superMeta;
  slotsOf(headerOf(meta))[ClassFormatSlot] = smallIntegerOop(FormatPointers | 3);
  oop c = oldObject(meta, 3);
  slotsOf(headerOf(c))[ClassSuperclassSlot] = superclass;
  slotsOf(headerOf(c))[ClassFormatSlot] = smallIntegerOop((int32_t)format);
  return c;
}

oop TestHeap::symbol(const char *text) {
  // The size is the text's length without the ending zero: "at:" takes 3 bytes.
  oop s = oldBytes(symbolClass, (uint32_t)strlen(text));
  memcpy(bytesOf(headerOf(s)), text, strlen(text));
  return s;
}

// The superclass must be a real class, not nil, since its class becomes the metaclass's
// superclass. Slot 3 leads from the metaclass back to the class, and in the class it holds the
// name.
oop TestHeap::namedClass(oop superclass, uint32_t format, const char *name) {
  oop meta = oldObject(metaclassClass, 4);
  oop c = oldObject(meta, 4);
  oop *m = slotsOf(headerOf(meta));
  m[ClassSuperclassSlot] = headerOf(superclass)->klass;
  m[ClassFormatSlot] = smallIntegerOop(FormatPointers | 4);
  m[3] = c;
  oop *s = slotsOf(headerOf(c));
  s[ClassSuperclassSlot] = superclass;
  s[ClassFormatSlot] = smallIntegerOop((int32_t)format);
  s[3] = symbol(name);
  return c;
}

oop TestHeap::newObject(oop klass, uint32_t slots) { return allocNewObject(klass, 0, 4 * slots, AllocPointers, nil); }
oop TestHeap::newBytes(oop klass, uint32_t bytes) { return allocNewObject(klass, 0, bytes, AllocBytes, 0); }
oop TestHeap::oldObject(oop klass, uint32_t slots) { return allocOldObject(klass, 4 * slots, AllocPointers, nil, true); }
oop TestHeap::oldBytes(oop klass, uint32_t bytes) { return allocOldObject(klass, bytes, AllocBytes, 0, true); }
oop TestHeap::permObject(oop klass, uint32_t slots) { return allocPermObject(klass, 0, 4 * slots, AllocPointers, nil); }

int TestHeap::primErrorIndex(oop error) const {
  // An error is known by its shape, not its identity, so copies are recognised too. The pointer
  // test comes first because a small integer has no header to read.
  if (!isPointerOop(error) || !hasPointers(headerOf(error)) || slotCount(headerOf(error)) != 2) return -1;
  oop tag = slotsOf(headerOf(error))[1];
  return isSmallInteger(tag) ? smallIntegerValue(tag) : -1;
}

void clearInterrupts() {
  for (int bit = 0; bit < InterruptCount; bit++) vmInterruptClear(bit);
}

void TestHeap::giveStandardAccessors() {
  auto symbol = [&](const char *name) {
    oop s = oldBytes(symbolClass, (uint32_t)strlen(name));
    memcpy(bytesOf(headerOf(s)), name, strlen(name));
    return s;
  };
  // Every call of symbol makes a new object, so the three selectors are made once and shared by
  // the registry and all the dictionaries.
  oop selectors[3] = {symbol("size"), symbol("at:"), symbol("at:put:")};
  sysOopAtPut(selectors[0], SysOopIndexedSelector27);
  sysOopAtPut(selectors[1], SysOopIndexedSelector25);
  sysOopAtPut(selectors[2], SysOopIndexedSelector26);
  oop methodClass = makeClass(objectClass, FormatPointers | FormatIndexable | 2);
  oop dictionaryClass = makeClass(objectClass, FormatPointers | FormatIndexable | 1);
  // A method of n arguments: its primitive, then answer self.
  auto method = [&](uint32_t primitive, uint32_t nArgs) {
    // The primitive number is split into a high and a low byte after bytecode 254. For at:put:
    // with primitive 61 and two arguments the bytes are 8, 254, 0, 61, 96.
    const uint8_t code[] = {(uint8_t)(nArgs << 2), 254, (uint8_t)(primitive >> 8), (uint8_t)primitive, 96};
    oop header = oldBytes(byteArrayClass, sizeof code);
    memcpy(bytesOf(headerOf(header)), code, sizeof code);
    oop m = oldObject(methodClass, 2);
    slotsOf(headerOf(m))[0] = header;
    slotsOf(headerOf(m))[1] = objectClass;
    return m;
  };
  struct { uint32_t slot, size, at, atPut; } standards[] = {
    {SysOopArrayClass, 62, 60, 61},
    {SysOopByteStringClass, 62, 63, 64},
    {SysOopByteArrayClass, 62, 60, 61},
    {SysOopTwoByteStringClass, 62, 143, 144},
  };
  for (auto &s : standards) {
    oop klass = sysOops[s.slot];
    // Skips classes the registry lacks. The constructor registers no TwoByteString class, so that
    // row counts only when a test has registered one first.
    if (!isPointerOop(klass) || klass == nil) continue;
    // Seven slots hold the count and three pairs of selector and method: pair k is at 1 + 2k and 2
    // + 2k, so at:put: (k = 2) uses slots 5 and 6. k is also the number of arguments.
    oop d = oldObject(dictionaryClass, 7);
    oop *body = slotsOf(headerOf(d));
    body[0] = smallIntegerOop(3);
    uint32_t prims[3] = {s.size, s.at, s.atPut};
    for (uint32_t k = 0; k < 3; k++) {
      body[1 + 2 * k] = selectors[k];
      body[2 + 2 * k] = method(prims[k], k);
    }
    storeSlot(klass, ClassMethodDictSlot, d);
  }
  // Lookups made before the dictionaries were stored may be cached, so both caches are emptied
  // last.
  nmResetStandardClassCache();
  nmFlushLookupCache();
}
