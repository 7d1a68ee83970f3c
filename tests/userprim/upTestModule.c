/* The test engine's module of user primitives: each primitive runs one
   operation of the interface, chosen by number from a table, and answers
   what it gave, so that an image program shows every group of both
   families.  Checking-family failures fail the primitive with their code;
   status-family ones answer the pair {answer, upLastError}. */
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include "exUserPrim.h"

static pthread_t engineThread;
/* The engine's stack zone: an aligned address there is no oop. */
extern uint32_t stackZoneBase;

static oop integer(int32_t v) { return upSmallInteger(v); }
static int32_t intOf(oop o) { return upSmallIntegerValue(o); }
/* {answer}, or {0, upLastError} when the routine answered 0. */
static oop pair(oop answer) {
  oop a = upNewArray(answer ? answer : integer(0), answer ? 1 : 2);
  if (!answer) upIndexedAtPut(a, 2, integer(upLastError()));
  return a;
}

/* Conversions, checking family: op, x. */
typedef oop (*Op1)(oop x);
static oop cvBoolean(oop x) { return integer(upBooleanValue(x)); }
static oop cvSmallInteger(oop x) { return integer(upSmallIntegerValue(x) - 1); }
static oop cvCharacter(oop x) { return integer(upCharacterValue(x)); }
static oop cvFloatRound(oop x) { return integer((int32_t)(upFloatValue(upNewFloat((float)intOf(x) / 4)) * 1000)); }
static oop cvDouble(oop x) { return upNewDouble(upDoubleValue(x) * 2); }
static oop cvToBoolean(oop x) { return upBoolean(intOf(x)); }
static oop cvToSmallInteger(oop x) { return upSmallInteger(intOf(x) + 1); }
static oop cvToCharacter(oop x) { return upCharacter((char)intOf(x)); }
static oop cvClassOf(oop x) { return upClassOf(x); }
static oop cvFloatOfDouble(oop x) { return upNewFloat((float)upDoubleValue(x)); }
/* A misaligned word: invalid while the flag is on, the wrong class after. */
static oop cvMisaligned(oop x) { return integer(upSmallIntegerValue((oop)(intOf(x) * 4 + 2))); }
/* The Character of any code, made by its tag. */
static oop characterOf(oop x) { return (oop)(intOf(x) * 4 + 1); }
static oop cvWideCharacter(oop x) { return integer(upCharacterValue(characterOf(x))); }
static const Op1 conversions[] = {cvBoolean,   cvSmallInteger,   cvCharacter, cvFloatRound,    cvDouble,    cvToBoolean,
                                  cvToSmallInteger, cvToCharacter, cvClassOf, cvFloatOfDouble, cvMisaligned,
                                  cvWideCharacter};

static oop primConvert(oop receiver, oop op, oop x) {
  uint32_t i = (uint32_t)intOf(op);
  if (i >= sizeof conversions / sizeof *conversions) upFail(99);
  return conversions[i](x);
}

/* Conversions, status family: op, x; {answer, error}. */
static oop tryConvert(int32_t op, oop x) {
  int32_t i = 0;
  int b = 0;
  double d = 0;
  float f = 0;
  oop r;
  switch (op) {
  case 0: return (r = upTryBooleanValue(x, &b)) ? integer(b) : 0;
  case 1: return (r = upTrySmallIntegerValue(x, &i)) ? integer(i - 1) : 0;
  case 2: return (r = upTryCharacterValue(x, &b)) ? integer(b) : 0;
  case 3: return (r = upTryDoubleValue(x, &d)) ? upTryNewDouble(d * 2) : 0;
  case 4: return upTrySmallInteger(upSmallIntegerValue(x) + 1);
  case 5: return upTrySmallIntegerUnsigned((uint32_t)upSmallIntegerValue(x) * 2);
  case 6: return upTryCharacter((char)upSmallIntegerValue(x));
  case 7: return upTryClassOf(x);
  case 8: return (r = upTryFloatValue(x, &f)) ? integer((int32_t)(f * 1000)) : 0;
  case 9: return upTryClassOf((oop)(upSmallIntegerValue(x) * 4));
  case 10: return upBoolean(upBodyAddress(x) != 0);
  case 11: return (r = upTryCharacterValue(characterOf(x), &b)) ? integer(b) : 0;
  case 12: return upTryClassOf(stackZoneBase + 4 * (uint32_t)upSmallIntegerValue(x));
  }
  return 0;
}
static oop primTryConvert(oop receiver, oop op, oop x) { return pair(tryConvert(intOf(op), x)); }

/* Tests: a String of '0' and '1', one per test, in the order below. */
typedef int (*Test)(oop);
static const Test tests[] = {upIsValidOop, upIsImmediate,   upIsSmallInteger, upIsCharacter,   upIsBoolean,
                             upIsFloat,    upIsDouble,      upIsBytes,        upIsString,      upIsByteArray,
                             upIsIntegerArray, upIsFloatArray};
static const Test checks[] = {upCheckBytes,        upCheckCharacter,  upCheckSmallInteger,
                              upCheckString,       upCheckByteArray,  upCheckIntegerArray,
                              upCheckFloatArray,   upCheckBoolean,    upCheckFloat};
enum { TestCount = sizeof tests / sizeof *tests };

static oop primTests(oop receiver, oop x, oop klass) {
  char flags[TestCount + 2];
  for (int i = 0; i < TestCount; i++) flags[i] = tests[i](x) ? '1' : '0';
  flags[TestCount] = upIsKindOf(x, klass) ? '1' : '0';
  oop s = upNewString(' ', TestCount + 1);
  upStoreStringBytes(s, flags, TestCount + 1, 1);
  return s;
}

static oop primCheck(oop receiver, oop op, oop x) {
  uint32_t i = (uint32_t)intOf(op);
  if (i >= sizeof checks / sizeof *checks) upFail(99);
  return integer(checks[i](x));
}

/* Sizes and slots: op, object, index, value; the checking family below
   20, the status family from 20 (with {answer, error}). */
static oop slots(int32_t op, oop o, int32_t i, oop v) {
  int n = 0;
  double d = 0;
  float f = 0;
  oop r;
  switch (op) {
  case 0: return integer(upNamedSlotCount(o));
  case 1: return integer(upBasicSize(o));
  case 2: return upInstVarAt(o, i);
  case 3: upInstVarAtPut(o, i, v); return o;
  case 4: return upIndexedAt(o, i);
  case 5: upIndexedAtPut(o, i, v); return o;
  case 6: return integer(upByteAt(o, i));
  case 7: upByteAtPut(o, i, intOf(v)); return o;
  case 8: return integer(upIntegerAt(o, i));
  case 9: upIntegerAtPut(o, i, intOf(v)); return o;
  case 10: return integer((int32_t)(upFloatAt(o, i) * 1000));
  case 11: upFloatAtPut(o, i, (float)intOf(v) / 8); return o;
  case 12: return upNewDouble(upDoubleAt(o, i));
  case 13: upIntegerAtPut(o, i, 0x20000000); return o;
  case 20: return (r = upTryNamedSlotCount(o, &n)) ? integer(n) : 0;
  case 21: return (r = upTryBasicSize(o, &n)) ? integer(n) : 0;
  case 22: return upTryInstVarAt(o, i);
  case 23: return upTryInstVarAtPut(o, i, v) ? o : 0;
  case 24: return upTryIndexedAt(o, i);
  case 25: return upTryIndexedAtPut(o, i, v) ? o : 0;
  case 26: return upTryByteAt(o, i, &n) ? integer(n) : 0;
  case 27: return upTryByteAtPut(o, i, intOf(v)) ? integer(1) : 0;
  case 28: return upTryIntegerAt(o, i, (int32_t *)&n) ? integer(n) : 0;
  case 29: return upTryIntegerAtPut(o, i, intOf(v)) ? integer(1) : 0;
  case 30: return upTryFloatAt(o, i, &f) ? integer((int32_t)(f * 1000)) : 0;
  case 31: return upTryFloatAtPut(o, i, (float)intOf(v) / 8) ? integer(1) : 0;
  case 32: return upTryDoubleAt(o, i, &d) ? upTryNewDouble(d) : 0;
  }
  upFail(99);
  return 0;
}
static oop primSlots(oop receiver, oop op, oop o, oop i, oop v) {
  int32_t n = intOf(op);
  oop r = slots(n, o, intOf(i), v);
  return n < 20 ? r : pair(r);
}

/* Bulk copies: op, object, maximum, start.  Copies out answer an Array of
   what was copied; stores write 10, 20, 30 ... and answer the count. */
static oop copiedArray(int kind, const void *buffer, int count) {
  oop a = upNewArray(upNil(), count);
  for (int k = 0; k < count; k++) {
    int32_t v = kind == 0   ? ((const uint8_t *)buffer)[k]
                : kind == 1 ? ((const int32_t *)buffer)[k]
                            : (int32_t)(((const float *)buffer)[k] * 1000);
    upIndexedAtPut(a, k + 1, integer(v));
  }
  return a;
}

static oop primBulk(oop receiver, oop op, oop o, oop maximum, oop start) {
  static uint8_t bytes[256];
  static int32_t ints[64];
  static float floats[64];
  for (int k = 0; k < 64; k++) {
    ints[k] = (k + 1) * 10;
    floats[k] = (float)(k + 1) / 4;
  }
  for (int k = 0; k < 256; k++) bytes[k] = (uint8_t)('a' + k % 26);
  int max = intOf(maximum), from = intOf(start), n = 0;
  oop r;
  switch (intOf(op)) {
  case 0: n = upCopyStringBytes(o, (char *)bytes, max, from); return copiedArray(0, bytes, n);
  case 1: n = upCopyBytes(o, bytes, max, from); return copiedArray(0, bytes, n);
  case 2: n = upCopyIntegers(o, ints, max, from); return copiedArray(1, ints, n);
  case 3: n = upCopyFloats(o, floats, max, from); return copiedArray(2, floats, n);
  case 4: return integer(upStoreStringBytes(o, (const char *)bytes, max, from));
  case 5: return integer(upStoreBytes(o, bytes, max, from));
  case 6: return integer(upStoreIntegers(o, ints, max, from));
  case 7: return integer(upStoreFloats(o, floats, max, from));
  case 8: r = upTryCopyBytes(o, bytes, max, from, &n); return pair(r ? copiedArray(0, bytes, n) : 0);
  case 9: r = upTryStoreIntegers(o, ints, max, from, &n); return pair(r ? integer(n) : 0);
  case 10: r = upTryCopyIntegers(o, ints, max, from, &n); return pair(r ? copiedArray(1, ints, n) : 0);
  case 11: ints[1] = 0x20000000; return integer(upStoreIntegers(o, ints, max, from));
  }
  upFail(99);
  return 0;
}

/* New objects: op, a, b. */
static oop primNew(oop receiver, oop op, oop a, oop b) {
  int k = 0;
  oop r;
  switch (intOf(op)) {
  case 0: return upNewString(intOf(a), intOf(b));
  case 1: return upNewByteArray(intOf(a), intOf(b));
  case 2: return upNewArray(a, intOf(b));
  case 3: return upInstantiate(a);
  case 4: return upInstantiateSized(a, intOf(b));
  case 5: return integer(upClassKind(a));
  case 6: return pair(upTryNewString(intOf(a), intOf(b)));
  case 7: return pair(upTryInstantiate(a));
  case 8: return pair(upInstantiateFixed(a, intOf(b)));
  case 9: return pair((r = upTryClassKind(a, &k)) ? integer(k) : 0);
  case 10: return pair(upTryNewArray((oop)(intOf(a) * 4), intOf(b)));
  }
  upFail(99);
  return 0;
}

/* Well-known objects of the status family, in the order of the interface. */
typedef oop (*Known)(void);
static const Known knowns[] = {upTryNil, upTryTrue, upTryFalse, upTryClassSmallInteger, upTryClassCharacter,
                               upTryClassFloat, upTryClassPoint, upTryClassArray, upTryClassSemaphore,
                               upTryClassByteString, upTryClassLargePositiveInteger,
                               upTryClassLargeNegativeInteger, upTryClassByteArray, upTryClassTwoByteString,
                               upTryClassTwoByteSymbol, upTryClassDouble};

/* The link-registry hook runs at start-up, before primitive 333 is registered. */
static int linkHookRan;
void upLinkRegistryHook(void) { linkHookRan = 1; }

/* Registry and Semaphores: op, a, b. */
static oop primRegistry(oop receiver, oop op, oop a, oop b) {
  int32_t i = 0;
  switch (intOf(op)) {
  case 0: return upRegistryAt(intOf(a));
  case 1: i = upRegistryNewIndex(); upRegistryAtPut(i, a); return integer(i);
  case 2: return upBoolean(upSignalSemaphore(a));
  case 3: return pair(upTryRegistryAt(intOf(a)));
  case 4: return pair(upTryRegistryAtPut(intOf(a), b));
  case 5: return knowns[intOf(a)]();
  case 6: return integer((int32_t)(sizeof knowns / sizeof *knowns));
  case 7: return pair(upTryRegistryAtPut(intOf(a), (oop)(intOf(b) * 4 + 2)));
  case 8: return upBoolean(linkHookRan);
  }
  upFail(99);
  return 0;
}

/* The error hook and the sentinel after a checking failure. */
static int hookCalls, hookCode, sentinel;
static void recordError(int code) {
  hookCalls++;
  hookCode = code;
}
static oop primHookedFailure(oop receiver, oop x) {
  upSetErrorHook(recordError);
  int32_t v = upSmallIntegerValue(x);
  sentinel = 1;
  upSetErrorHook(0);
  return integer(v);
}
/* {hook calls, last code, sentinel, whether the hook was still set} */
static oop primHookReport(oop receiver) {
  int wasSet = upSetErrorHook(0) == recordError;
  oop a = upNewArray(upNil(), 4);
  upIndexedAtPut(a, 1, integer(hookCalls));
  upIndexedAtPut(a, 2, integer(hookCode));
  upIndexedAtPut(a, 3, integer(sentinel));
  upIndexedAtPut(a, 4, upBoolean(wasSet));
  return a;
}

/* Answers and explicit failures: op, x. */
static oop primAnswer(oop receiver, oop op, oop x) {
  switch (intOf(op)) {
  case 0: upReturn(x); break;
  case 1: upReturnNil(); break;
  case 2: upReturnTrue(); break;
  case 3: upFail(intOf(x)); break;
  case 4: upFailCode(intOf(x)); break;
  case 5: upReturn((oop)(intOf(x) * 4 + 2)); break;
  case 6: return 0;
  }
  sentinel = 2;
  return integer(-999);
}

/* Registration: the interface's rows, then 65535 is run from the image. */
static oop primLast(oop receiver, oop a0, oop a1, oop a2, oop a3, oop a4, oop a5, oop a6, oop a7, oop a8, oop a9,
                    oop a10, oop a11, oop a12, oop a13, oop a14) {
  return integer(intOf(a0) + intOf(a7) * 10 + intOf(a14) * 100);
}
/* The rows run at start-up, as a module registers; the answers are kept. */
static char defined[7];
static void defineRows(void) {
  const void *f = (const void *)primLast;
  const int rows[][2] = {{9999, 1}, {10000, 16}, {10000, -1}, {65536, 1}, {65535, 15}};
  for (int k = 0; k < 5; k++) defined[k] = upDefinePrimitive(rows[k][0], f, rows[k][1]) ? '1' : '0';
  defined[5] = upDefinePrimitive(10100, 0, 1) ? '1' : '0';
}
static oop primDefine(oop receiver) {
  oop s = upNewString(' ', 6);
  upStoreStringBytes(s, defined, 6, 1);
  return s;
}

/* Interrupts posted from a pthread: the hook runs on the engine thread
   and signals the Semaphore kept in the registry. */
static int semaphoreIndex, interruptRuns, onEngineThread = 1;
static void interruptHook(void) {
  interruptRuns++;
  if (!pthread_equal(pthread_self(), engineThread)) onEngineThread = 0;
  upSignalSemaphore(upRegistryAt(semaphoreIndex));
}
static void *poster(void *unused) {
  upPostInterrupt();
  return unused;
}
static oop primPostFromThread(oop receiver, oop semaphore) {
  if (!semaphoreIndex) semaphoreIndex = upRegistryNewIndex();
  upRegistryAtPut(semaphoreIndex, semaphore);
  upSetInterruptHook(interruptHook);
  pthread_t t;
  if (pthread_create(&t, 0, poster, 0) != 0) upFail(98);
  pthread_detach(t);
  return receiver;
}
/* {hook runs, all on the engine thread, the hook answered when removed} */
static oop primInterruptReport(oop receiver) {
  oop a = upNewArray(upNil(), 3);
  upIndexedAtPut(a, 1, integer(interruptRuns));
  upIndexedAtPut(a, 2, upBoolean(onEngineThread));
  upIndexedAtPut(a, 3, upBoolean(upSetInterruptHook(0) == interruptHook));
  return a;
}

/* Turns validation off for good. */
static oop primUnchecked(oop receiver) {
  return upBoolean(upDefinePrimitiveUnchecked(10099, (const void *)primConvert, 2));
}

static const struct {
  int number;
  const void *function;
  int argCount;
} primitives[] = {
  {10000, (const void *)primConvert, 2},      {10001, (const void *)primTryConvert, 2},
  {10002, (const void *)primTests, 2},        {10003, (const void *)primCheck, 2},
  {10004, (const void *)primSlots, 4},        {10005, (const void *)primBulk, 4},
  {10006, (const void *)primNew, 3},          {10007, (const void *)primRegistry, 3},
  {10008, (const void *)primHookedFailure, 1}, {10009, (const void *)primHookReport, 0},
  {10010, (const void *)primAnswer, 2},       {10011, (const void *)primDefine, 0},
  {10012, (const void *)primPostFromThread, 1}, {10013, (const void *)primInterruptReport, 0},
  {10014, (const void *)primUnchecked, 0},
};

void upiInitialize(void) {
  engineThread = pthread_self();
  for (unsigned k = 0; k < sizeof primitives / sizeof *primitives; k++)
    upDefinePrimitive(primitives[k].number, primitives[k].function, primitives[k].argCount);
  defineRows();
}

int main(int argc, char **argv) { return upMainConsole(argc, argv); }
