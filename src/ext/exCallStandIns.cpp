// Stand-ins; see exCallStandIns.h.
#include "exCallStandIns.h"

// No pool: no record holds a Process.
void clearProcessThreadEntries(tinfo *) {}
