// The primitive table: numbers 0..65535 mapped to what a method's prologue
// calls or expands for its primitive.
#pragma once
#include <cstdint>

enum PrimitiveKind : uint8_t {
  PrimKindCall = 0,        // out-of-line handler through an arity stub
  PrimKindNative = 1,      // machine-code template expanded in place
  PrimKindUser = 2,        // user primitive through the user stubs
  PrimKindExternal = 3,    // counted call, or no primitive (the default entry)
  PrimKindKind4 = 4,
};

struct PrimitiveTableEntry {
  uint32_t handler;        // C function, or a native-primitive record for kind 1; 0 none
  uint8_t nArgs;
  uint8_t kind;
  uint8_t flags;
};

void tPrimTableInit();
PrimitiveTableEntry *tPrimDefineEntry(uint32_t number, const void *handler, uint32_t nArgs, uint32_t kind, uint32_t flags);
void tPrimDefine(uint32_t number, const void *handler, uint32_t nArgs);
void tPrimDefineExternal(uint32_t number, const void *handler);
// False when no sub-table could be made for the number.
bool tPrimDefineUser(uint32_t number, const void *handler, uint32_t nArgs);
void tPrimDefineKind4(uint32_t number, const void *handler);
void tPrimDefineRange(uint32_t first, uint32_t last, const void *handler);
PrimitiveTableEntry *tPrimEntry(uint32_t number);
static_assert(sizeof(PrimitiveTableEntry) == 8, "primitive table entry");
