// Stand-ins; see prStandIns.h.
#include "prStandIns.h"

// No input-method entry points exist yet.
void ntImeInitialize() {}
