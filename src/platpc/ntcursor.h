// Cursors made from the image's one-bit forms or taken from the standard
// set, and the current cursor that windows show in their client area.
#pragma once
#include <cstdint>
#include "hostDesktop.h"

// The cursor the image set (null: none); read by the windows thread.
extern HCURSOR ntCurrentCursor;
// Reads the cursor size and enters 707, 708, 744 and 904.
void ntCursorInitialize();
