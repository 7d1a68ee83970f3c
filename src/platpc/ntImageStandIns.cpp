// Stand-ins: no poll or profile thread runs yet, so there is nothing to
// pause or to tell.
#include "ntImageStandIns.h"

void ntPollDisable() {}
void ntPollEnable() {}
void ntProfileSetRange(uint32_t zoneStart, uint32_t zoneSize) {}
