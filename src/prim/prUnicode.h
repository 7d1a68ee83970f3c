// Unicode support over character data held by the image: range copy between
// two-byte strings (414), the quick normal-form test (1710), decomposition
// with canonical ordering (1711) and primary-level collation (1712).
#pragma once
#include <cstdint>
#include "mmObject.h"

// Roles of the Unicode data holder's slots (the receiver of 1710 to 1712).
enum UnicodeDataSlot {
  UnicodeDecompositions = 0,      // pages of decomposition strings
  UnicodeProperties = 2,          // 16 bits: class, decomposition level and kind
  UnicodeCollationClasses = 3,    // 16 bits, after slot 7
  UnicodeContractions = 4,        // after slot 8
  UnicodePrimaryWeights = 5,      // two 16-bit values: weight and flags, after slot 9
  UnicodeCollationClassesFirst = 7,
  UnicodeContractionsFirst = 8,
  UnicodePrimaryWeightsFirst = 9,
};

// Fields of a property entry.
enum : uint32_t {
  UnicodeClassMask = 0xFF,         // canonical combining class
  UnicodeLevelShift = 8,           // 4-bit decomposition level
  UnicodeKindShift = 14,           // 0 none, 2 Hangul syllable, 1 or 3 mapped
  UnicodeKindHangul = 2,
  UnicodeQuickTestMask = 0xC0FF,
};

// Collation class entries.
enum : uint32_t {
  CollationSimple = 1,             // one primary weight
  CollationContractionStart = 4,   // may begin a contraction
  CollationCountsAsZero = 8,
};

// Body bytes of a sized table: one page slot per 256 code points up to U+10FFFF.
const uint32_t UnicodeTableMinimumBytes = 17408;

void mmUnicodeRegisterPrimitives();
