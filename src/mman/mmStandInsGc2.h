// Stand-ins for routines and counters of the code cache that the global
// collector and the memory statistics use.  Each keeps its final name and
// signature; its owner replaces it.
#pragma once
#include <cstdint>

// Discards all translated code; how often that happened.
void codeCacheEmpty();
extern uint64_t nmFlushCount;
