// Calls a primitive handler the way a primitive stub does: the register block
// of the current stack page holds the receiver, the register arguments and
// the failure address of a method with that primitive; then the handler is
// called and the outcome is read back the way the stub reads it (a failing
// handler answers primFailCode's word and leaves its error in the block; a
// handler that completed the call itself built the method's frame, or
// flushed the frames and resumed that frame's context, or failed from that
// context into the method's body).
#pragma once
#include <cstdint>
#include <initializer_list>
#include "mmObject.h"

struct PrimOutcome {
  bool failed;
  oop result;   // the answer, when it did not fail
  oop error;    // the error object, when it failed
};

// Lays out a fresh code cache with an empty primitive table carved from it,
// and the stack page the handlers run against.  TestHeap calls it, so
// primitives are registered after the heap is made.
void primHarnessInit();
// Gives the blocks that stand for the primitive's method methods in old
// space, registered for them, so that a handler that flushes every frame can
// resume its method's context.  Tests that reach such handlers call it once
// their heap is made (other tests keep old space to themselves).
void primHarnessMakeMethods();
// Makes again the blocks that reclamation freed, at the same offsets, and
// registers them for the methods: called before every primitive, and where
// the engine would translate a method anew after it flushed the code cache.
void primHarnessRemakeMethods();
// The block that stands for the primitive's method of nArgs arguments;
// null when reclamation freed it since the methods were last made.
struct NMethodHeader;
NMethodHeader *primHarnessNMethod(uint32_t nArgs);
// The handler registered for a primitive number, or null.
const void *primHandler(uint32_t number);
// Calls handler with the receiver and 0 to 15 arguments.
PrimOutcome callPrimitive(const void *handler, oop receiver, std::initializer_list<oop> args = {});
// Looks the number up in the primitive table and calls it.
PrimOutcome callPrimitiveNumber(uint32_t number, oop receiver, std::initializer_list<oop> args = {});
