// Stand-ins for the alarm-thread controls that the image loading calls.
// Each keeps its final name and signature; the alarm threads replace them.
#pragma once
#include <cstdint>

// Nesting-counted pause and resume of the poll thread.
void ntPollDisable();
void ntPollEnable();
// Tells the profiler the code cache's bounds.
void ntProfileSetRange(uint32_t zoneStart, uint32_t zoneSize);
