// Bit-block transfer between one-bit bitmaps held in image byte objects:
// rows of raster big-endian 32-bit words, pixel 0 in the top bit.
#pragma once

// Enters primitives 933 (source bitmap or none) and 934 (32 by 32 pattern).
void ntBitBltInitialize();
