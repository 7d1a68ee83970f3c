// Names of operating-system error numbers: a portable category and the
// platform's constant name.
#pragma once
#include <cstdint>

struct ErrorNameRow {
  int32_t code;
  const char *category;
  const char *name;
};

// The row of a code, or null.
const ErrorNameRow *ntErrorNameLookup(int32_t code);
// Registers primitives 696 (category) and 697 (specific name).
void ntErrorNamesInitialize();
