// The well-known-oop registry: the Array of objects the engine knows by number.
#pragma once
#include <cstdint>
#include "mmObject.h"

enum SysOopSlot {
  SysOopNil = 0,
  SysOopTrue = 1,
  SysOopFalse = 2,
  SysOopScheduler = 3,
  SysOopMethodContextClass = 4,
  SysOopBlockContextClass = 5,
  SysOopBlockClosureClass = 6,
  SysOopSmallIntegerClass = 7,
  SysOopCharacterClass = 8,
  SysOopFloatClass = 9,
  SysOopPointClass = 10,
  SysOopMessageClass = 11,
  SysOopArrayClass = 12,
  SysOopSemaphoreClass = 13,
  SysOopDoesNotUnderstandSelector = 14,
  SysOopCannotReturnSelector = 15,
  SysOopSpecialSendSelector = 16,
  SysOopSpecialSelectors = 17,
  SysOopPrimitiveErrors = 18,
  SysOopByteStringClass = 19,
  SysOopLargePositiveIntegerClass = 20,
  SysOopCDataClass = 21,
  SysOopOneByteSymbolClass = 22,
  SysOopThisContextSelector = 23,
  SysOopByteArrayClass = 24,
  // Three selectors whose primitives decide whether a class keeps the
  // standard indexed access of its format (method lookup).
  SysOopIndexedSelector25 = 25,
  SysOopIndexedSelector26 = 26,
  SysOopIndexedSelector27 = 27,
  SysOopLargeNegativeIntegerClass = 28,
  SysOopTwoByteStringClass = 29,
  SysOopTwoByteSymbolClass = 30,
  SysOopRtArray = 31,
  SysOopDoubleClass = 32,
  SysOopUnwindSelector = 33,
  SysOopFinalizationQueueClass = 34,
  SysOopOldRt = 35,
  SysOopFinalizationQueue = 36,
  SysOopTombstone = 37,
  SysOopBadBytecodeSelector = 38,
  SysOopNoModificationSelector = 39,
  SysOopEngineSlots = 40,  // slots 0..39 are the ones the engine reads
  SysOopFixedCount = 64,   // slots 0..63 have fixed meanings
};

// Elements of the primitive error array.
enum PrimError {
  PrimErrGeneric = 0,
  PrimErrNoMemory = 1,
  PrimErrNoHostMemory = 2,
  PrimErrBadArgument = 3,
  PrimErrBadValue = 4,
  PrimErrBadReceiver = 5,
  PrimErrIndex = 6,
  PrimErrArgCount = 7,
  PrimErrNotRunnable = 8,
  PrimErrOsError = 9,
  PrimErrImmutable = 23,
  PrimErrQueueFull = 26,
};

extern oop sysOopRegistry;
extern uint32_t sysOopCount;

inline oop nilObject() { return sysOops[SysOopNil]; }
inline oop trueObject() { return sysOops[SysOopTrue]; }
inline oop falseObject() { return sysOops[SysOopFalse]; }
inline oop booleanObject(bool b) { return b ? trueObject() : falseObject(); }
inline oop primitiveError(int index) { return slotsOf(headerOf(sysOops[SysOopPrimitiveErrors]))[index]; }
inline uint32_t sysOopSize() { return slotCount(headerOf(sysOopRegistry)); }

// Stores with the store check; no bounds test.
void sysOopAtPut(oop value, uint32_t index);
int32_t sysOopAllocateIndex();
int32_t sysOopRegister(oop value);
oop sysOopRelease(uint32_t index);
int sysOopGrow(uint32_t n);
int32_t sysOopLastIndex();
// Start-up, after relocation: knownCount is the image's count of fixed slots.
void sysOopInitialize(uint32_t knownCount);
void sysOopShrink();
void sysOopRelocate(int followForwarding);
// Re-reads the body pointer and the immediate classes.
void sysOopRefresh();
