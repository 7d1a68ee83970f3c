// A heap for the C-call tests with the classes the marshalling knows, and the
// library of test callees.
#pragma once
#include <cstdint>
#include <string>
#include "mmObject.h"
#include "testHeap.h"

// Paths of the callee library and of its user-primitive twin.
const std::string &calleeLibraryPath();
const std::string &userPrimitiveLibraryPath();
// The address of a callee, or 0.
uint32_t callee(const char *name);

struct FfiHeap {
  FfiHeap();
  ~FfiHeap();
  TestHeap heap;
  oop floatClass = 0, doubleClass = 0, cDataClass = 0, twoByteStringClass = 0;
  oop structClass = 0, pointerClass = 0, pointerSubclass = 0, holderClass = 0, resultClass = 0;

  oop bytes(oop klass, const std::string &contents);
  oop string(const std::string &s) { return bytes(heap.byteStringClass, s); }
  oop newFloat(float f);
  oop newDouble(double d);
  // An instance of klass (two slots) holding slot0.
  oop holding(oop klass, oop slot0);
  // Decimal text of an Integer, "true"/"false"/"nil", else "?".
  std::string describe(oop o) const;
  // The word of an Integer as C sees it.
  uint32_t word(oop integer) const;
};
