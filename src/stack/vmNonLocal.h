// Non-local return: the search for an unwind-marked activation between a
// block and its home, and the cutting of the activations in between.
#pragma once
#include <cstdint>
#include "mmObject.h"

// The first unwind-marked activation's context, 3 when home is reached
// without one, 0 when home is not among the senders.
uint32_t nlrFindUnwindContext(oop home);
[[noreturn]] void nlrSendUnwind(oop unwindContext, oop value);
oop nlrPopToMarriedFrame();
void nlrTerminateContexts(oop from, oop home);
