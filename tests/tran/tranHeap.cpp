/*
 * Hands out objects from one static buffer by moving an offset forward, and builds on that the
 * classes, symbols, methods and dictionaries the tests translate. Nothing is freed singly: reset
 * rewinds the offset, so oops kept from before it then point at memory that new objects take.
 * reset has to run first, because the builders pass the class oops it creates to allocate, and
 * allocate fills pointer bodies with the nil it creates.
 */
#include "tranHeap.h"
#include "tTranslate.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include <cstring>
#include <sys/mman.h>

TranHeap tranHeap;

alignas(16) static uint8_t heapMemory[4u << 20];
static uint32_t heapUsed;
// mprotect works on whole pages, so the zone starts on a page boundary.
alignas(4096) static uint8_t codeZone[TranCodeZoneSize];

uint8_t *tranCodeZone() { return codeZone; }

// An object is a 12-byte header, a 4-byte size word when bytes exceeds SizeInlineMax, and the body
// rounded up to 4: 5 bytes take 12 + 8 = 20. Sizes stay multiples of 4, which keeps the two tag
// bits of an object's address clear.
oop TranHeap::allocate(oop klass, uint32_t bytes, bool pointers) {
  uint32_t extended = bytes > SizeInlineMax ? 4 : 0;
  uint32_t need = 12 + extended + ((bytes + 3) & ~3u);
  if (heapUsed + need > sizeof heapMemory) abort();
  uint8_t *at = heapMemory + heapUsed;
  heapUsed += need;
  memset(at, 0, need);
  ObjectHeader *h = reinterpret_cast<ObjectHeader *>(at);
  h->klass = klass;
  // The shift binds tighter than the bitwise or, so just the size is shifted. A long body puts the
  // SizeExtended marker here and its true length in the word before the body.
  h->flags = (pointers ? (uint32_t)FlagHasPtrs : 0u) | (extended ? (uint32_t)SizeExtended : bytes) << FlagSizeShift;
  h->dataPtr = bytes ? (uint32_t)(uintptr_t)(at + 12 + extended) : 0;
  if (extended) memcpy(at + 12, &bytes, 4);
  if (pointers)
    for (uint32_t i = 0; i < bytes / 4; i++) slotsOf(h)[i] = nil;
  return oopOf(h);
}

oop TranHeap::newClass(oop superclass, uint32_t format) {
  oop c = allocate(0, 12, true);
  slotsOf(headerOf(c))[ClassSuperclassSlot] = superclass;
  slotsOf(headerOf(c))[ClassMethodDictSlot] = nil;
  slotsOf(headerOf(c))[ClassFormatSlot] = smallIntegerOop((int32_t)format);
  return c;
}

oop TranHeap::newArray(const std::vector<oop> &elements) {
  oop a = allocate(arrayClass, 4 * (uint32_t)elements.size(), true);
  for (size_t i = 0; i < elements.size(); i++) slotsOf(headerOf(a))[i] = elements[i];
  return a;
}

oop TranHeap::symbol(const std::string &name) {
  oop s = allocate(symbolClass, (uint32_t)name.size(), false);
  memcpy(bytesOf(headerOf(s)), name.data(), name.size());
  return s;
}

oop TranHeap::method(const std::vector<uint8_t> &bytecodes, uint32_t numArgs, uint32_t numTemps,
                     const std::vector<oop> &literals, oop methodClassValue, bool block, uint32_t frameSize) {
  std::vector<uint8_t> header;
  // The short form packs both counts into one byte, two bits each: 2 arguments and 1 temporary
  // give 1 | 2 << 2 = 9. A count above 3 or a frame size needs the four-byte form, marked by 0x80.
  if (numArgs > 3 || numTemps > 3 || frameSize) {
    header = {(uint8_t)(0x80 | (block ? 0x20 : 0)), (uint8_t)numArgs, (uint8_t)numTemps, (uint8_t)frameSize};
  } else {
    header = {(uint8_t)(numTemps | numArgs << 2 | (block ? 0x20 : 0))};
  }
  header.insert(header.end(), bytecodes.begin(), bytecodes.end());
  oop h = allocate(byteArrayClass, (uint32_t)header.size(), false);
  memcpy(bytesOf(headerOf(h)), header.data(), header.size());
  oop m = allocate(methodClass, 4 * (2 + (uint32_t)literals.size()), true);
  oop *body = slotsOf(headerOf(m));
  body[0] = h;
  body[1] = methodClassValue;
  for (size_t i = 0; i < literals.size(); i++) body[2 + i] = literals[i];
  return m;
}

void TranHeap::setDictionary(oop klass, const std::vector<std::pair<oop, oop>> &pairs, uint32_t words) {
  // A request too small for the pairs is raised to fit them; a larger one leaves the tail as
  // allocate filled it, with nil.
  if (words < 2 * pairs.size()) words = 2 * (uint32_t)pairs.size();
  oop d = allocate(dictionaryClass, 4 * (1 + words), true);
  oop *body = slotsOf(headerOf(d));
  body[0] = smallIntegerOop((int32_t)pairs.size());
  for (size_t i = 0; i < pairs.size(); i++) {
    body[1 + 2 * i] = pairs[i].first;
    body[2 + 2 * i] = pairs[i].second;
  }
  slotsOf(headerOf(klass))[ClassMethodDictSlot] = d;
}

void TranHeap::reset() {
  heapUsed = 0;
  identityHashSeed = 1;
  nil = 0;
  // No class exists yet, so nil is made with class 0 and gets objectClass once that is built. Its
  // empty body means the provisional 0 in nil is not copied into a slot.
  nil = allocate(0, 0, true);
  // The tests' receivers are Objects with up to 16 instance variables; the
  // translator bounds their indexes by the method class's named slots.
  objectClass = newClass(nil, FormatPointers | 16);
  headerOf(nil)->klass = objectClass;
  trueObj = allocate(objectClass, 0, true);
  falseObj = allocate(objectClass, 0, true);
  smallIntegerClass = newClass(objectClass, 0);
  characterClass = newClass(objectClass, 0);
  arrayClass = newClass(objectClass, FormatPointers | FormatIndexable);
  byteArrayClass = newClass(objectClass, FormatIndexable);
  symbolClass = newClass(objectClass, FormatIndexable);
  methodClass = newClass(objectClass, FormatPointers | FormatIndexable | 2);
  dictionaryClass = newClass(objectClass, FormatPointers | FormatIndexable | 1);
  static const char *const names[32] = {
    "+", "-", "<", ">", "<=", ">=", "=", "~=", "*", "/", "\\\\", "@", "bitShift:", "//", "bitAnd:", "bitOr:",
    "at:", "at:put:", "size", "~~", "class", "isNil", "==", "value", "value:", "value", "new", "new:", "x", "y",
    "notNil", "yourself",
  };
  static const int argCounts[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                    1, 2, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  std::vector<oop> pairs;
  specials.clear();
  for (int i = 0; i < 32; i++) {
    oop s = symbol(names[i]);
    specials.push_back(s);
    pairs.push_back(s);
    pairs.push_back(smallIntegerOop(argCounts[i]));
  }
  specialSelectors = newArray(pairs);
  for (oop &r : registry) r = nil;
  registry[SysOopNil] = nil;
  registry[SysOopTrue] = trueObj;
  registry[SysOopFalse] = falseObj;
  registry[SysOopSmallIntegerClass] = smallIntegerClass;
  registry[SysOopCharacterClass] = characterClass;
  registry[SysOopArrayClass] = arrayClass;
  registry[SysOopSpecialSelectors] = specialSelectors;
  registry[SysOopByteArrayClass] = byteArrayClass;
  sysOops = registry;
  newSpaceLimit = 0;
  permSpaceEnd = 0;
  // The zone's serialising stub is called after every patch.
  mprotect(codeZone, TranCodeZoneSize, PROT_READ | PROT_WRITE | PROT_EXEC);
  tranInit((uint32_t)(uintptr_t)codeZone, TranCodeZoneSize);
}
