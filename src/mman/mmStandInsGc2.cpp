// Stand-ins; see mmStandInsGc2.h.
#include "mmStandInsGc2.h"

uint64_t nmFlushCount;

void codeCacheEmpty() {}
