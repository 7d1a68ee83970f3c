// A test heap with the Float and Double classes and the arithmetic
// primitives registered, plus Integers written as signed hexadecimal.
#pragma once
#include <string>
#include "mmObject.h"
#include "testHeap.h"

struct PrimTestHeap {
  PrimTestHeap();
  TestHeap heap;
  oop floatClass = 0, doubleClass = 0;

  // Empties eden (every object a case made there is garbage) and the interrupt word.
  void resetEden();
  // "-0x1f" and the like: a SmallInteger when it fits, else a LargeInteger in eden.
  oop integer(const std::string &hex);
  // A LargeInteger object of the given magnitude bytes, even where a SmallInteger would do.
  oop largeObject(bool negative, const std::string &bytes);
  // Signed hexadecimal of an Integer, "T"/"F" for booleans, "?" for anything else.
  std::string describe(oop o) const;
  // A SmallInteger, or a LargeInteger without zero bytes on top holding no SmallInteger value.
  bool inNormalForm(oop o) const;
  oop newFloat(float f);
  oop newDouble(double d);
};
