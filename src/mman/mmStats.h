// The memory statistics primitive (326): the state of every space as an
// instance of a class the image supplies.
#pragma once
#include <cstdint>

// The largest free chunk on the old free lists and the tree, in words.
uint32_t largestFreeChunk();

void registerMemoryStatisticsPrimitives();
