/*
 * Both readers pass straight to the Windows profile calls with applicationName as the section, so
 * callers supply only the key.
 */
#include "ntprofile.h"
#include "ntstart.h"
#include "hostProfile.h"

int ntIniGetInt(const WCHAR *key, int defaultValue) {
  return (int)GetProfileIntW(applicationName, key, defaultValue);
}

uint32_t ntIniGetString(const WCHAR *key, const WCHAR *defaultValue, WCHAR *buffer, uint32_t size) {
  return GetProfileStringW(applicationName, key, defaultValue, buffer, size);
}
