// The profile (win.ini): an INI file named by the environment variable
// WININI, else $XDG_CONFIG_HOME/win.ini, else ~/.config/win.ini.  Sections
// and keys compare without case; values are trimmed of blanks, and of one
// pair of enclosing quotes.  Lines starting with ';' are comments.  A missing
// file, section or key gives the default.  The file is read at each call.
#pragma once
#include "hostTypes.h"

// The value's leading integer (optional sign, decimal or 0x hexadecimal); 0
// when the value does not start with digits.
UINT GetProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue);
// Copies at most size - 1 characters and a terminator; answers the length.
// A null key lists the section's keys, a null section the sections, each
// terminated, with a second terminator at the end.
DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size);

// The path of the profile file as the rule above gives it.
std::string hostProfilePath();
