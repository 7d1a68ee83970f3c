// The primitive table: 256 pointers to sub-tables of 256 entries, each
// sub-table carved from the code cache's permanent area when a number of its
// range is first defined.
#include "tPrim.h"
#include "nmCache.h"
#include "exError.h"

static PrimitiveTableEntry primDefaultEntry = {0, 0, PrimKindExternal, 0};
static PrimitiveTableEntry *primitiveTable[256];

void tPrimTableInit() {
  for (auto &p : primitiveTable) p = nullptr;
  primDefaultEntry = {0, 0, PrimKindExternal, 0};
}

// The entry of a number, its sub-table made when missing; null when the
// permanent area has no room for one.
static PrimitiveTableEntry *entryMade(uint32_t number) {
  PrimitiveTableEntry *&sub = primitiveTable[number >> 8];
  if (!sub) {
    sub = reinterpret_cast<PrimitiveTableEntry *>(nmAllocPermanent(256 * sizeof(PrimitiveTableEntry)));
    if (!sub) return nullptr;
    for (int i = 0; i < 256; i++) sub[i] = primDefaultEntry;
  }
  return &sub[number & 255];
}

PrimitiveTableEntry *tPrimDefineEntry(uint32_t number, const void *handler, uint32_t nArgs, uint32_t kind, uint32_t flags) {
  if (number > 65535) return nullptr;
  PrimitiveTableEntry *e = entryMade(number);
  if (!e) reportError("Can't allocate primitive sub-table", ErrorSeverityFatal | ErrorCauseVMBug, "tprim", 60);
  *e = {(uint32_t)(uintptr_t)handler, (uint8_t)nArgs, (uint8_t)kind, (uint8_t)flags};
  return e;
}

void tPrimDefine(uint32_t number, const void *handler, uint32_t nArgs) { tPrimDefineEntry(number, handler, nArgs, PrimKindCall, 0); }
void tPrimDefineExternal(uint32_t number, const void *handler) { tPrimDefineEntry(number, handler, 0, PrimKindExternal, 0); }
// A user primitive may be defined while the engine runs: no room for its
// sub-table is refused, not fatal.
bool tPrimDefineUser(uint32_t number, const void *handler, uint32_t nArgs) {
  PrimitiveTableEntry *e = number <= 65535 ? entryMade(number) : nullptr;
  if (!e) return false;
  *e = {(uint32_t)(uintptr_t)handler, (uint8_t)nArgs, (uint8_t)PrimKindUser, 0};
  return true;
}
void tPrimDefineKind4(uint32_t number, const void *handler) { tPrimDefineEntry(number, handler, 0, PrimKindKind4, 0); }
void tPrimDefineRange(uint32_t first, uint32_t last, const void *handler) {
  for (uint32_t n = first; n < last; n++) tPrimDefineEntry(n, handler, 0, PrimKindExternal, 0);
}

PrimitiveTableEntry *tPrimEntry(uint32_t number) {
  if (number > 65535 || !primitiveTable[number >> 8]) return &primDefaultEntry;
  return &primitiveTable[number >> 8][number & 255];
}
