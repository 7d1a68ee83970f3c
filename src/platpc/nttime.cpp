// Stand-in until the clock and the alarm threads are built.
#include "nttime.h"

void ntTimeInitialize() {}
