// Dynamic libraries for the image: load, free and entry-point lookup.
#pragma once
#include <cstdint>

// Type of a library's handle-registry entries.
enum : uint32_t { HandleTypeLibrary = 0x100000 };

// Registers the library primitives.
void ntDllInitialize();
