// A small object memory built in a plain buffer for the translator's tests:
// the kernel classes the translator and the lookup read, methods, symbols
// and method dictionaries, and a code cache.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "mmObject.h"

struct TranHeap {
  oop nil, trueObj, falseObj;
  oop objectClass, smallIntegerClass, characterClass, arrayClass, byteArrayClass, symbolClass;
  oop methodClass, dictionaryClass;
  oop specialSelectors;
  std::vector<oop> specials;   // selectors by special-selector number
  oop registry[64];

  // Sets up the heap, the registry and a fresh code cache.
  void reset();
  oop allocate(oop klass, uint32_t bytes, bool pointers);
  oop newClass(oop superclass, uint32_t format);
  oop newArray(const std::vector<oop> &elements);
  oop symbol(const std::string &name);
  // A method with a byte-object header: short form unless extended is set
  // or the counts need the extended form.
  oop method(const std::vector<uint8_t> &bytecodes, uint32_t numArgs, uint32_t numTemps,
             const std::vector<oop> &literals, oop methodClassValue, bool block = false, uint32_t frameSize = 0);
  // Replaces the class's dictionary with one holding these pairs, padded
  // with nil pairs to words indexed words when given.
  void setDictionary(oop klass, const std::vector<std::pair<oop, oop>> &pairs, uint32_t words = 0);
};

extern TranHeap tranHeap;
uint8_t *tranCodeZone();
const uint32_t TranCodeZoneSize = 1u << 20;
