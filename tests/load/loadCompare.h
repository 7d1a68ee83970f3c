// Compares the heap the engine loaded with an image file read by the
// tests' own reader, walking both object graphs from the registry.
#pragma once
#include <string>

// Answers "" when every object reachable from the registry has the same
// class, size, hash, slots and bytes in both; otherwise the first
// difference.  *identity tells whether every object kept its address.
std::string compareLoadedHeap(const std::string &imagePath, bool *identity);
