/* C primitives that images call through primitives 375 (method, receiver,
   argument count, argument vector) and 394 (receiver, then the arguments),
   using the user-primitive interface that the engine exports.  Only an
   engine executable can load this library: the interface's symbols are
   resolved against it. */
#include <stdint.h>
#include "exUserPrim.h"

/* 375: the sum of the SmallInteger arguments. */
oop upcSum(oop method, oop receiver, uint32_t argCount, const oop *args) {
  int32_t sum = 0;
  for (uint32_t i = 0; i < argCount; i++) sum += upSmallIntegerValue(args[i]);
  return upSmallInteger(sum);
}

/* 375: the argument's value; a non-SmallInteger fails the primitive with
   -4, and the sentinel after the conversion is never written. */
static int sentinel;
oop upcValueOf(oop method, oop receiver, uint32_t argCount, const oop *args) {
  int32_t v = upSmallIntegerValue(args[0]);
  sentinel = 1;
  return upSmallInteger(v);
}
oop upcSentinel(oop method, oop receiver, uint32_t argCount, const oop *args) { return upSmallInteger(sentinel); }

/* 394: a new String of the argument's bytes reversed, through the status
   family; a non-byte argument answers nil. */
oop upcReversed(oop receiver, oop text) {
  char buffer[256];
  int n = 0;
  if (!upTryCopyBytes(text, buffer, sizeof buffer, 1, &n)) return upTryNil();
  for (int i = 0; i < n / 2; i++) {
    char c = buffer[i];
    buffer[i] = buffer[n - 1 - i];
    buffer[n - 1 - i] = c;
  }
  oop s = upTryNewString(0, n);
  if (s) upTryStoreStringBytes(s, buffer, n, 1, &n);
  return s ? s : upTryNil();
}

/* 394: answers through upReturn, so the C return is never reached. */
oop upcAnswerFirst(oop receiver, oop a, oop b) {
  upReturn(a);
  return b;
}
