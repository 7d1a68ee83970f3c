// Stand-ins for routines of other layers that the core primitives call.
// Each keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Input-method support: enters the input-method entry points in the link registry.
void ntImeInitialize();
