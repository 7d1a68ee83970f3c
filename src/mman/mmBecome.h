// Become: two-way exchange of two objects' identities by exchanging the
// contents of their headers, and one-way redirection of every reference.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Exchanges the contents of two headers, keeping each body in the space
// its new header requires; 1, or 0 when memory ran out (nothing changed).
int becomeDispatch(oop a, oop b);
// For the engine's own use: 1 when exchanged, 0 when refused (immediates,
// married contexts, objects the memory manager addresses by body) or out of
// memory.  No retry.
int becomeObjects(oop a, oop b);
// Whether become must leave o alone.
bool becomeRefuses(oop o);

void registerBecomePrimitives();
