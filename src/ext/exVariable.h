// The registered-object table: named engine variables that the image reads
// and sets by name.
#pragma once
#include <cstdint>
#include "mmObject.h"

struct RegisteredVariable;
// Checks and stores a new value: 0 on success, else the error object.
typedef oop (*VariableSetter)(oop value, RegisteredVariable *record);

struct RegisteredVariable {
  const char *name;
  uint32_t variable;       // where the value lives; its meaning depends on kind
  VariableSetter setter;   // null: read-only
  uint8_t nameLength;
  uint8_t kind;            // 0 to 10
  int16_t fixedLength;
};

enum : uint32_t { RegisteredObjectTableSize = 32 };
extern RegisteredVariable *registeredObjectTable[RegisteredObjectTableSize];
extern uint32_t registeredObjectLast;

// Enters a record at the first empty slot from the last used index on;
// fatal "RegisteredObjectTable overflow" when none is left.
void registerEngineVariable(RegisteredVariable *record);
