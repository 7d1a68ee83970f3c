// Calls a primitive handler the way a method's prologue would, over the
// stand-in failure protocol, and records whether it answered or failed.
#pragma once
#include <cstdint>
#include <initializer_list>
#include "mmObject.h"

struct PrimOutcome {
  bool failed;
  oop result;   // the answer, when it did not fail
  oop error;    // the error object, when it failed
};

// The handler registered for a primitive number, or null.
const void *primHandler(uint32_t number);
// Calls handler with the receiver and 0 to 6 arguments.
PrimOutcome callPrimitive(const void *handler, oop receiver, std::initializer_list<oop> args = {});
// Looks the number up in the primitive table and calls it.
PrimOutcome callPrimitiveNumber(uint32_t number, oop receiver, std::initializer_list<oop> args = {});
