#include "exVariable.h"
#include "exError.h"

RegisteredVariable *registeredObjectTable[RegisteredObjectTableSize];
uint32_t registeredObjectLast;

void registerEngineVariable(RegisteredVariable *record) {
  while (registeredObjectTable[registeredObjectLast]) {
    if (++registeredObjectLast >= RegisteredObjectTableSize) {
      registeredObjectLast = RegisteredObjectTableSize - 1;
      reportError("RegisteredObjectTable overflow", 0x8400, __FILE__, __LINE__);
    }
  }
  registeredObjectTable[registeredObjectLast] = record;
}
