#include "primHarness.h"
#include "tPrim.h"
#include <cstdio>
#include <cstdlib>
#include <vector>

extern bool primStandInFailed;
extern oop primStandInError;

const void *primHandler(uint32_t number) {
  PrimitiveTableEntry *e = tPrimEntry(number);
  return e->kind == PrimKindCall ? (const void *)(uintptr_t)e->handler : nullptr;
}

PrimOutcome callPrimitive(const void *handler, oop receiver, std::initializer_list<oop> args) {
  std::vector<oop> a(args);
  primStandInFailed = false;
  primStandInError = 0;
  uint32_t answer = 0;
  switch (a.size()) {
  case 0: answer = ((uint32_t(*)(oop))handler)(receiver); break;
  case 1: answer = ((uint32_t(*)(oop, oop))handler)(receiver, a[0]); break;
  case 2: answer = ((uint32_t(*)(oop, oop, oop))handler)(receiver, a[0], a[1]); break;
  case 3: answer = ((uint32_t(*)(oop, oop, oop, oop))handler)(receiver, a[0], a[1], a[2]); break;
  case 4: answer = ((uint32_t(*)(oop, oop, oop, oop, oop))handler)(receiver, a[0], a[1], a[2], a[3]); break;
  case 5: answer = ((uint32_t(*)(oop, oop, oop, oop, oop, oop))handler)(receiver, a[0], a[1], a[2], a[3], a[4]); break;
  case 6:
    answer = ((uint32_t(*)(oop, oop, oop, oop, oop, oop, oop))handler)(receiver, a[0], a[1], a[2], a[3], a[4], a[5]);
    break;
  default: fprintf(stderr, "callPrimitive: too many arguments\n"); abort();
  }
  if (primStandInFailed) return {true, 0, primStandInError};
  return {false, answer, 0};
}

PrimOutcome callPrimitiveNumber(uint32_t number, oop receiver, std::initializer_list<oop> args) {
  const void *h = primHandler(number);
  if (!h) {
    fprintf(stderr, "callPrimitiveNumber: primitive %u is not registered\n", number);
    abort();
  }
  return callPrimitive(h, receiver, args);
}
