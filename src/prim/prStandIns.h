// Stand-ins for routines of other layers that the core primitives call.
// Each keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Primitive utilities: a terminated copy of a byte string's characters (at
// most size) into buffer, which holds size + 1 bytes; null when the object
// is no string or too long.
char *copyStringToCBuffer(oop object, char *buffer, uint32_t size);
// Whether the object's class is klass or inherits from it.
bool isKindOf(oop object, oop klass);
// Input-method support: enters the input-method entry points in the link registry.
void ntImeInitialize();
// User-primitive interface: the place where a linked-in library adds link-registry names.
void upLinkRegistryHook();
