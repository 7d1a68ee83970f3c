// A busy loop in a code section of its own, so that a sampled instruction
// pointer can be told to lie in it or not.
#pragma once
#include <cstdint>

void tqSpin(uint32_t count);
// The loop's extent: [tqSpinStart(), tqSpinEnd()).
uint32_t tqSpinStart();
uint32_t tqSpinEnd();
