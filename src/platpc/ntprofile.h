// Profile (win.ini) settings of the application's section.
#pragma once
#include <cstdint>
#include "hostTypes.h"

int ntIniGetInt(const WCHAR *key, int defaultValue);
// Answers the length copied into buffer (at most size - 1 characters).
uint32_t ntIniGetString(const WCHAR *key, const WCHAR *defaultValue, WCHAR *buffer, uint32_t size);
