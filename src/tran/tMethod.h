// A CompiledMethod or CompiledBlock as the translator reads it: the header
// (a SmallInteger, or a byte object of short or extended form), the
// bytecodes, the literals and the primitive.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Slots of a method object: the header, the method class; literals follow
// the named slots.
enum : uint32_t { MethodHeaderSlot = 0, MethodClassSlot = 1 };
enum : int32_t { PrimNone = -1, PrimMismatch = 65536 };
enum : uint8_t { NoErrorTemp = 255 };
enum : uint32_t { NoSlotBound = 0xFFFFFFFF };

struct MethodInfo {
  oop method;
  uint8_t largeFrame, block, unwind, handle;
  const uint8_t *bytecodes;     // start; for a SmallInteger header, inlineBytes
  const uint8_t *bytecodesEnd;
  uint8_t inlineBytes[6];
  uint8_t frameSize, numArgs, numTemps;
  uint8_t receiverTag;          // 3 SmallInteger methods, 1 Character methods, else 0
  uint8_t errorTemp;            // error temporary, or NoErrorTemp
  oop *literals;
  uint32_t literalCount;
  int32_t primitive;            // PrimNone, a number, or PrimMismatch
  uint32_t primitiveEnd;        // offset of the first bytecode after the primitive (and 67)
  uint32_t receiverSlots;       // named slots of the method class's instances: the bound of
                                // instance-variable indexes (NoSlotBound without a class: none)
};

// Fills info; 0 when method is not a translatable method object.
int tCheckMethod(oop method, MethodInfo *info);
inline uint32_t tBytecodeCount(const MethodInfo *info) { return (uint32_t)(info->bytecodesEnd - info->bytecodes); }
// The primitive number a method names (0 when none), read from its header alone.
uint32_t methodPrimitiveNumber(oop method);
// Whether the method object translates a block (header flag), and its argument count.
int tMethodIsBlock(oop method, uint32_t *numArgs);
// The argument count a selector (a byte object) spells: colons of a keyword,
// 1 for a binary selector, else 0; -1 for an empty text.
int32_t tSelectorArity(oop selector);
