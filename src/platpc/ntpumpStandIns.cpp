// Stand-ins; see ntpumpStandIns.h.  No window exists, so no message waits.
#include "ntpumpStandIns.h"
#include "ntherald.h"

bool ntMessagePending() { return false; }
void ntDispatchPendingMessages() {}
void ntHeraldDestroy() { ntHeraldClose(); }
