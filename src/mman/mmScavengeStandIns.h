// Stand-ins for routines of other layers that the scavenger and the
// finalization code call.  Each keeps its final name and signature; its
// owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Code cache: forwards and prunes its new-space references after a scavenge.
void nmAfterScavenge();
