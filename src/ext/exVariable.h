// The registered-object table: named engine variables, settings and slots
// of the engine that the image reads and writes by name.  A record says where the value lives, how it
// becomes an object (its kind) and which setter checks a new value.
#pragma once
#include <cstdint>
#include "mmObject.h"

struct RegisteredVariable;
// Checks and stores a new value: 0, or the error object to fail with.
typedef oop (*VariableSetter)(oop value, RegisteredVariable *record);

struct RegisteredVariable {
  const char *name;
  uint32_t variable;       // its meaning depends on the kind
  VariableSetter setter;   // null: read-only
  uint8_t nameLength;
  uint8_t kind;
  int16_t fixedLength;     // bytes of kinds 2 and 3 and of the text setter
};

enum VariableKind : uint8_t {
  VarRegistryIndexAt = 0,  // address of an i32 registry index
  VarRegistryIndex = 1,    // the registry index itself
  VarBytesAt = 2,          // address of a pointer to fixedLength bytes
  VarTextBuffer = 3,       // an 8-bit text buffer of fixedLength bytes
  VarTextAt = 4,           // address of an 8-bit text (read-only)
  VarWideTextAt = 5,       // address of a pointer to a UTF-16 text
  VarOopAt = 6,            // address of an oop (read-only)
  VarBooleanAt = 7,        // address of a C int
  VarBoolean = 8,          // a C int in the record (read-only)
  VarIntegerAt = 9,        // address of a C int
  VarInteger = 10,         // a C int in the record (read-only)
};

enum : uint32_t { RegisteredObjectTableSize = 32 };
extern RegisteredVariable *registeredObjectTable[RegisteredObjectTableSize];
// The last used index: lookup and listing cover the table up to it.
extern uint32_t registeredObjectLast;

// Enters a record at the first empty slot from the last used index; a full
// table is fatal.
void registerEngineVariable(RegisteredVariable *record);
// The record of a name object; 0 when the name is not a byte object, 1 when no record has it.
RegisteredVariable *lookupEngineVariable(oop name);
// The value of a record as an object; 0 when a String cannot be allocated.
oop engineVariableValue(RegisteredVariable *record, oop receiver);

oop booleanSetter(oop value, RegisteredVariable *record);
oop integerSetter(oop value, RegisteredVariable *record);
oop textSetter(oop value, RegisteredVariable *record);
oop byteSetter(oop value, RegisteredVariable *record);

// Read by the window procedures: whether the image takes the quit events.
extern int acceptQuitEvents;

// Sets the length of "imageFilename" from the start-up image name and
// registers primitives 140-142, 255, 302, 340, 341, 400, 401 and 470.
void registerEnvironmentPrimitives();
// Primitive 489 and the handle Array it keeps.
void registerHandleTablePrimitive();
oop handleTableAt(uint32_t i);
int32_t handleTableRelease(uint32_t i);
