// Stand-ins for the routines of later subsystems that the run-time and the
// profiler call: the code profile's tick and the call-out service.
#include "vmGlueRoutines.h"
#include "vmFatal.h"
#include "vmSend.h"
#include "vmTranIface.h"
#include "ntalarm.h"

// The code profile: samples are counted by the profiled range they fall in.
ProfileSampleCounts tProfileSamples;

void tProfileTick(uint32_t pc) {
  const ProfileState &p = profileState;
  uint32_t *counter = pc >= p.zoneStart && pc < p.zoneEnd   ? &tProfileSamples.codeCache
                      : pc >= p.codeStart && pc < p.codeEnd ? &tProfileSamples.engineCode
                                                            : &tProfileSamples.other;
  __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

// The threaded call-out pool's service of interrupt 4.
void thapiServiceInterrupt() {}
