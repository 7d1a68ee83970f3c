/*
 * Looks up the width in bits of a C type code, answering 0 for codes outside the table.
 */
#include "exCType.h"

static const uint8_t cTypeBits[CTypeTableSize] = {
    8, 8, 16, 16, 32, 32, 32, 32, 32, 64,   // 0-9
    0, 16, 32, 32, 0, 32, 0, 0, 0, 32,      // 10-19
    32, 32, 32, 0, 64, 64, 8, 16, 32, 32,   // 20-29
    64, 32, 32, 32, 0,                      // 30-34
};

uint32_t ntCTypeBits(uint32_t code) { return code < CTypeTableSize ? cTypeBits[code] : 0; }
