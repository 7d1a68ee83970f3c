// Stand-ins; see ntpumpStandIns.h.
#include "ntpumpStandIns.h"
#include "ntherald.h"

void ntHeraldDestroy() { ntHeraldClose(); }
