// Byte-order reversal of every 2-, 4-, 8- or 16-byte unit of a byte object
// in place (1750 to 1753).
#pragma once

void registerByteSwapPrimitives();
