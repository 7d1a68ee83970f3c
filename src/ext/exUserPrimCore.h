// The operations behind both user-primitive families, each written once:
// it answers UpOk or the status family's error code, and its value
// through an out argument.  validate asks for the oop test of every oop
// argument; the checking family passes its flag, the status family true.
#pragma once
#include <cstdint>
#include "exUserPrim.h"

enum UpStatus { UpOk = 0, UpRange = UpErrorRange, UpBadOop = UpErrorOop, UpBadClass = UpErrorClass,
                UpBadIndex = UpErrorIndex, UpNoMemory = UpErrorMemory };

// The checking family's flag: on until upDefinePrimitiveUnchecked.
extern bool upValidating;
// The status family's last error.
extern int upLastErrorCode;
extern UpErrorHook upErrorHook;

// The registry slots of the well-known objects, in the status family's order.
enum UpWellKnown { UpKnownNil, UpKnownTrue, UpKnownFalse, UpKnownSmallInteger, UpKnownCharacter, UpKnownFloat,
                   UpKnownPoint, UpKnownArray, UpKnownSemaphore, UpKnownByteString, UpKnownLargePositive,
                   UpKnownLargeNegative, UpKnownByteArray, UpKnownTwoByteString, UpKnownTwoByteSymbol,
                   UpKnownDouble, UpKnownCount };
oop upcWellKnown(UpWellKnown which);

// An immediate, or an aligned address at or above new space outside the stack zone.
bool upcValidOop(oop o);

UpStatus upcBooleanValue(oop o, bool validate, int *value);
UpStatus upcSmallIntegerValue(oop o, bool validate, int32_t *value);
UpStatus upcCharacterValue(oop o, bool validate, int *value);
UpStatus upcFloatValue(oop o, bool validate, float *value);
UpStatus upcDoubleValue(oop o, bool validate, double *value);
UpStatus upcSmallInteger(int64_t value, oop *out);
UpStatus upcNewFloat(float value, oop *out);
UpStatus upcNewDouble(double value, oop *out);
UpStatus upcClassOf(oop o, bool validate, oop *out);

UpStatus upcNamedSlotCount(oop o, bool validate, int *count);
UpStatus upcBasicSize(oop o, bool validate, int *size);
UpStatus upcInstVarAt(oop o, bool validate, int index, oop *value);
UpStatus upcInstVarAtPut(oop o, bool validate, int index, oop value);
UpStatus upcIndexedAt(oop o, bool validate, int index, oop *value);
UpStatus upcIndexedAtPut(oop o, bool validate, int index, oop value);
UpStatus upcByteAt(oop o, bool validate, int index, int *byte);
UpStatus upcByteAtPut(oop o, bool validate, int index, int byte);
UpStatus upcIntegerAt(oop array, bool validate, int index, int32_t *value);
UpStatus upcIntegerAtPut(oop array, bool validate, int index, int32_t value);
UpStatus upcFloatAt(oop array, bool validate, int index, float *value);
UpStatus upcFloatAtPut(oop array, bool validate, int index, float value);
UpStatus upcDoubleAt(oop array, bool validate, int index, double *value);

// What a bulk copy reads or writes.
enum UpBulkKind { UpBulkStringBytes, UpBulkBytes, UpBulkIntegers, UpBulkFloats };
// Copies between the object, from its element start, and the C buffer:
// out of the object, or into it with store set.
UpStatus upcBulk(UpBulkKind kind, bool store, oop o, bool validate, void *buffer, int maximum, int start, int *count);

UpStatus upcNewBytes(oop klass, int fill, int size, oop *out);
UpStatus upcNewArray(oop fill, bool validate, int size, oop *out);
UpStatus upcInstantiate(oop klass, bool validate, oop *out);
UpStatus upcInstantiateSized(oop klass, bool validate, int size, bool fixed, oop *out);
UpStatus upcClassKind(oop o, bool validate, int *kind);

UpStatus upcRegistryAt(int index, oop *value);
UpStatus upcRegistryAtPut(int index, oop value, bool validate);
UpStatus upcRegistryNewIndex(int *index);
