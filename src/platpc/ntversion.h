// The platform family read at start-up.
#pragma once

// True on the NT family (platform id 2).
bool ntIsWindowsNT();
