// Stand-ins for the routines of later subsystems that the glue and the
// run-time call: the user-primitive hooks.
#include "vmGlueRoutines.h"
#include "vmFatal.h"
#include "vmSend.h"

extern "C" {

uint32_t upGlueHook1(uint32_t handler, oop receiver) { return 0; }
uint32_t upGlueHook2(uint32_t handler, oop receiver, oop a0) { return 0; }
uint32_t upGlueHook3(uint32_t handler, oop receiver, oop a0, oop a1) { return 0; }
uint32_t upGlueHook4(uint32_t handler, oop receiver, oop a0, oop a1) { return 0; }
uint32_t upGlueHook5(uint32_t handler, oop a0, oop a1, uint32_t count) { return 0; }
}
