/* The user-primitive interface: C functions that a program linked with the
   engine registers under primitive numbers 10000 to 65535, and the routines
   they use to read, make and answer objects.  The executable exports every
   routine here, so that libraries called through primitives 375 and 394
   may use them too.  Plain C, so that modules may be written in C.

   Two families: the checking family (upSmallIntegerValue, ...) leaves the
   running user primitive on any error, failing it with a negative
   SmallInteger code after calling the error hook; the status family
   (upTrySmallIntegerValue, ...) records a positive code for upLastError and
   answers 0.  Value answers of the status family come through an out
   argument while the routine answers the object or 0.

   Every routine but upPostInterrupt runs on the engine thread, inside a
   user primitive. */
#ifndef TESQUAN_USER_PRIMITIVES_H
#define TESQUAN_USER_PRIMITIVES_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t oop;

/* Checking-family failure codes, and the status family's upLastError. */
enum {
  UpFailRange = -1, UpFailOop = -3, UpFailClass = -4, UpFailIndex = -7, UpFailMemory = -10, UpFailStore = -16,
  UpErrorRange = 1, UpErrorOop = 2, UpErrorClass = 3, UpErrorIndex = 4, UpErrorMemory = 5,
};

typedef void (*UpErrorHook)(int code);
typedef void (*UpInterruptHook)(void);

/* Registration and control (both families). */
int upDefinePrimitive(int number, const void *function, int argCount);
int upDefinePrimitiveUnchecked(int number, const void *function, int argCount);
void upFail(int code);
void upFailCode(int code);
void upReturn(oop value);
void upReturnNil(void);
void upReturnTrue(void);
UpErrorHook upSetErrorHook(UpErrorHook hook);
UpInterruptHook upSetInterruptHook(UpInterruptHook hook);
void upPostInterrupt(void);
int upLastError(void);
int upMainConsole(int argc, char **argv);
/* A linked-in module defines these to register its primitives and its
   link-registry names; the engine's own are empty. */
void upiInitialize(void);
void upLinkRegistryHook(void);

/* Tests: true (1) or false (0); invalid oops answer false. */
int upIsValidOop(oop o);
int upIsImmediate(oop o);
int upIsSmallInteger(oop o);
int upIsCharacter(oop o);
int upIsBoolean(oop o);
int upIsFloat(oop o);
int upIsDouble(oop o);
int upIsBytes(oop o);
int upIsString(oop o);
int upIsByteArray(oop o);
int upIsIntegerArray(oop o);
int upIsFloatArray(oop o);
int upIsKindOf(oop o, oop klass);
/* Answers true when o is a Semaphore (or a kind of one) and signals it. */
int upSignalSemaphore(oop o);

/* The checking family. */
oop upNil(void);
int upBooleanValue(oop o);
int32_t upSmallIntegerValue(oop o);
int upCharacterValue(oop o);
float upFloatValue(oop o);
double upDoubleValue(oop o);
oop upBoolean(int value);
oop upSmallInteger(int32_t value);
oop upCharacter(char value);
oop upNewFloat(float value);
oop upNewDouble(double value);
oop upClassOf(oop o);
int upCheckBytes(oop o);
int upCheckCharacter(oop o);
int upCheckSmallInteger(oop o);
int upCheckString(oop o);
int upCheckByteArray(oop o);
int upCheckIntegerArray(oop o);
int upCheckFloatArray(oop o);
int upCheckBoolean(oop o);
int upCheckFloat(oop o);
int upNamedSlotCount(oop o);
int upBasicSize(oop o);
oop upInstVarAt(oop o, int index);
oop upInstVarAtPut(oop o, int index, oop value);
oop upIndexedAt(oop o, int index);
oop upIndexedAtPut(oop o, int index, oop value);
int upByteAt(oop o, int index);
int upByteAtPut(oop o, int index, int byte);
int32_t upIntegerAt(oop array, int index);
int32_t upIntegerAtPut(oop array, int index, int32_t value);
float upFloatAt(oop array, int index);
float upFloatAtPut(oop array, int index, float value);
double upDoubleAt(oop array, int index);
int upCopyStringBytes(oop o, char *buffer, int maximum, int start);
int upStoreStringBytes(oop o, const char *buffer, int maximum, int start);
int upCopyBytes(oop o, void *buffer, int maximum, int start);
int upStoreBytes(oop o, const void *buffer, int maximum, int start);
int upCopyIntegers(oop o, int32_t *buffer, int maximum, int start);
int upStoreIntegers(oop o, const int32_t *buffer, int maximum, int start);
int upCopyFloats(oop o, float *buffer, int maximum, int start);
int upStoreFloats(oop o, const float *buffer, int maximum, int start);
oop upNewString(int fill, int size);
oop upNewByteArray(int fill, int size);
oop upNewArray(oop fill, int size);
oop upInstantiate(oop klass);
oop upInstantiateSized(oop klass, int size);
int upClassKind(oop o);
oop upRegistryAt(int index);
oop upRegistryAtPut(int index, oop value);
int upRegistryNewIndex(void);

/* The status family. */
oop upTryNil(void);
oop upTryTrue(void);
oop upTryFalse(void);
oop upTryClassSmallInteger(void);
oop upTryClassCharacter(void);
oop upTryClassFloat(void);
oop upTryClassPoint(void);
oop upTryClassArray(void);
oop upTryClassSemaphore(void);
oop upTryClassByteString(void);
oop upTryClassLargePositiveInteger(void);
oop upTryClassLargeNegativeInteger(void);
oop upTryClassByteArray(void);
oop upTryClassTwoByteString(void);
oop upTryClassTwoByteSymbol(void);
oop upTryClassDouble(void);
oop upTryBooleanValue(oop o, int *value);
oop upTrySmallIntegerValue(oop o, int32_t *value);
oop upTryCharacterValue(oop o, int *value);
oop upTryFloatValue(oop o, float *value);
oop upTryDoubleValue(oop o, double *value);
oop upTryBoolean(int value);
oop upTrySmallInteger(int32_t value);
oop upTrySmallIntegerUnsigned(uint32_t value);
oop upTryCharacter(char value);
oop upTryNewFloat(float value);
oop upTryNewDouble(double value);
oop upTryClassOf(oop o);
void *upBodyAddress(oop o);
oop upTryNamedSlotCount(oop o, int *count);
oop upTryBasicSize(oop o, int *size);
oop upTryInstVarAt(oop o, int index);
oop upTryInstVarAtPut(oop o, int index, oop value);
oop upTryIndexedAt(oop o, int index);
oop upTryIndexedAtPut(oop o, int index, oop value);
oop upTryByteAt(oop o, int index, int *byte);
oop upTryByteAtPut(oop o, int index, int byte);
oop upTryIntegerAt(oop array, int index, int32_t *value);
oop upTryIntegerAtPut(oop array, int index, int32_t value);
oop upTryFloatAt(oop array, int index, float *value);
oop upTryFloatAtPut(oop array, int index, float value);
oop upTryDoubleAt(oop array, int index, double *value);
oop upTryCopyStringBytes(oop o, char *buffer, int maximum, int start, int *count);
oop upTryStoreStringBytes(oop o, const char *buffer, int maximum, int start, int *count);
oop upTryCopyBytes(oop o, void *buffer, int maximum, int start, int *count);
oop upTryStoreBytes(oop o, const void *buffer, int maximum, int start, int *count);
oop upTryCopyIntegers(oop o, int32_t *buffer, int maximum, int start, int *count);
oop upTryStoreIntegers(oop o, const int32_t *buffer, int maximum, int start, int *count);
oop upTryCopyFloats(oop o, float *buffer, int maximum, int start, int *count);
oop upTryStoreFloats(oop o, const float *buffer, int maximum, int start, int *count);
oop upTryNewString(int fill, int size);
oop upTryNewByteArray(int fill, int size);
oop upTryNewArray(oop fill, int size);
oop upTryInstantiate(oop klass);
oop upTryInstantiateSized(oop klass, int size);
oop upInstantiateFixed(oop klass, int size);
oop upTryClassKind(oop o, int *kind);
oop upTryRegistryAt(int index);
oop upTryRegistryAtPut(int index, oop value);
int upTryRegistryNewIndex(void);

#ifdef __cplusplus
}
#endif
#endif
