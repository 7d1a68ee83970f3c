// The general allocation entry points and their fall-backs between spaces.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Largest element count an instantiation accepts.
const uint32_t MaxInstanceElements = 0x10000000;

void fillWords(uint32_t *p, uint64_t words, uint32_t value);

// Eden (then past space), else large space for byte objects, else old space.
oop allocateObject(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill);
// Eden (then past space), else old space.
oop allocateNewThenOld(oop klass, uint32_t named, uint32_t byteSize, uint32_t flags, oop fill);
// Large space, else eden, else old space: big byte bodies.
oop allocateLargeFirst(oop klass, uint32_t byteSize, uint32_t flags, oop fill);

oop instantiateClass(oop klass);
oop instantiateClassSize(oop klass, int32_t n);
oop instantiateFixedByteObject(oop klass, int32_t n);
// As instantiateClassSize for byte classes, the body left unwritten.
oop instantiateBytesUnfilled(oop klass, int32_t n);

oop shallowCopyInNewSpace(oop header);
oop shallowCopyInPermSpace(oop header);

void registerAllocationPrimitives();
