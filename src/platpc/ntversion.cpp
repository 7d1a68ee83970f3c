/*
 * Compares the platform id held in osPlatformId; nothing is queried here.
 */
#include "ntversion.h"
#include "hostSystem.h"
#include "ntstart.h"

bool ntIsWindowsNT() { return osPlatformId == VER_PLATFORM_WIN32_NT; }
