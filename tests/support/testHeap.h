// A small heap built in memory: every space laid out in one block in the
// engine's address order (new space, perm, large, fixed, old), a registry
// holding nil, true, false and classes of each format, the Rt, the OldRt
// and the primitive error array.  One TestHeap exists at a time.
#pragma once
#include <cstdint>
#include "mmObject.h"

struct TestHeapSizes {
  uint32_t edenWords = 16384;
  uint32_t edenReserveWords = 1024;
  uint32_t survivorWords = 4096;
  uint32_t permWords = 8192;
  uint32_t largeWords = 16384;
  uint32_t fixedWords = 8192;
  uint32_t oldWords = 65536;
  uint32_t rtSlots = 64;
};

struct TestHeap {
  explicit TestHeap(const TestHeapSizes &sizes = TestHeapSizes());
  ~TestHeap();
  TestHeap(const TestHeap &) = delete;
  TestHeap &operator=(const TestHeap &) = delete;

  TestHeapSizes sizes;
  uint32_t block = 0, blockBytes = 0;

  oop nil = 0, trueObj = 0, falseObj = 0;
  oop objectClass = 0, classClass = 0, metaclassClass = 0;
  oop arrayClass = 0, byteArrayClass = 0, byteStringClass = 0, symbolClass = 0;
  oop weakArrayClass = 0, ephemeronClass = 0, pointClass = 0;
  oop smallIntegerClass = 0, characterClass = 0, largePositiveClass = 0, largeNegativeClass = 0;
  oop methodContextClass = 0, blockContextClass = 0, finalizationQueueClass = 0;

  // A class named with its metaclass; format is the class format value.
  oop makeClass(oop superclass, uint32_t format);
  // A class of four slots (superclass, methods, format, name) with a
  // metaclass of four (superclass, methods, format, thisClass), for the
  // printers that read names; and a symbol of the text.
  oop namedClass(oop superclass, uint32_t format, const char *name);
  oop symbol(const char *text);
  // Objects made directly in a space, nil-filled (pointers) or zeroed (bytes).
  oop newObject(oop klass, uint32_t slots);
  oop newBytes(oop klass, uint32_t bytes);
  oop oldObject(oop klass, uint32_t slots);
  oop oldBytes(oop klass, uint32_t bytes);
  oop permObject(oop klass, uint32_t slots);
  // Index of an error object in the primitive error array (copies made by
  // errorWithArgument carry it in slot 1); -1 when it is none of them.
  int primErrorIndex(oop error) const;
  // Gives the standard indexed classes in the registry (Array, ByteString,
  // ByteArray, TwoByteString) methods for size, at: and at:put: with
  // primitives of their own, so that the lookup finds the standard class of
  // a subclass through what it inherits.
  void giveStandardAccessors();
};

// Clears every pending engine interrupt bit.
void clearInterrupts();
