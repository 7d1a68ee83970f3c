// Stand-ins for the routines of later subsystems that the glue, the
// run-time and the profiler call: the code profile's tick and the
// user-primitive hooks.
#include "vmGlueRoutines.h"
#include "vmFatal.h"
#include "vmSend.h"
#include "vmTranIface.h"
#include "ntalarm.h"

extern "C" {

uint32_t upGlueHook1(uint32_t handler, oop receiver) { return 0; }
uint32_t upGlueHook2(uint32_t handler, oop receiver, oop a0) { return 0; }
uint32_t upGlueHook3(uint32_t handler, oop receiver, oop a0, oop a1) { return 0; }
uint32_t upGlueHook4(uint32_t handler, oop receiver, oop a0, oop a1) { return 0; }
uint32_t upGlueHook5(uint32_t handler, oop a0, oop a1, uint32_t count) { return 0; }
}

// The code profile: samples are counted by the profiled range they fall in.
ProfileSampleCounts tProfileSamples;

void tProfileTick(uint32_t pc) {
  const ProfileState &p = profileState;
  uint32_t *counter = pc >= p.zoneStart && pc < p.zoneEnd   ? &tProfileSamples.codeCache
                      : pc >= p.codeStart && pc < p.codeEnd ? &tProfileSamples.engineCode
                                                            : &tProfileSamples.other;
  __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}
