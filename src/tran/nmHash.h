// The six nMethod hash tables: blocks by argument count (0, 1, 2, 3 or
// more), methods, and PICs.  A bucket holds the first block of a chain
// linked through the header's link word, most recently found first.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "nmCache.h"

enum NMTableIndex { NMBlockTable0 = 0, NMMethodTable = 4, NMPicTable = 5, NMTableCount = 6 };

struct NMHashTable {
  uint32_t *buckets;
  uint32_t mask;
};
extern NMHashTable nmHashTables[NMTableCount];
// Why nmIsRegistered last answered 0 (for the debug printers).
extern uint32_t nmRegisteredDiagnostic;

NMHashTable *nmTableForMethod(oop method);
NMHashTable *nmTableForNMethod(const NMethodHeader *nMethod);
// Identity hash of a method or selector, assigned when 0; an immediate's value.
uint32_t nmOopHash(oop o);

NMethodHeader *nmHashFind(NMHashTable *table, oop method, oop selector);
NMethodHeader *nmFindForMethod(oop method, oop selector);
NMethodHeader *nmLookupBlock(oop block, uint32_t numArgs);
// Puts an nMethod (or a PIC) at the head of its bucket.
void nmHashInsert(NMethodHeader *nMethod);
// Takes an nMethod out of its chain; answers whether it was there.
bool nmHashRemove(NMethodHeader *nMethod);
// Moves an nMethod to the end of its chain; answers the block that followed it.
NMethodHeader *nmHashMoveToEnd(NMethodHeader *nMethod);
int nmIsRegistered(const NMethodHeader *block);
void nmHashClear();
