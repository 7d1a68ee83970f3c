// Dynamic libraries for the image: load, free and entry-point lookup.
#pragma once
#include <cstdint>

// Registers the library primitives.
void ntDllInitialize();
