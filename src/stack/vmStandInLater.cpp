// Stand-ins for the routines of later subsystems that the run-time calls:
// the call-out service.
#include "vmGlueRoutines.h"
#include "vmFatal.h"
#include "vmSend.h"

// The threaded call-out pool's service of interrupt 4.
void thapiServiceInterrupt() {}
