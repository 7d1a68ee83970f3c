// Stand-in until the window system is built: there is nothing to register,
// so registration fails only when a test asks it to.
#include "ntwinclass.h"

bool ntWindowClassesFail;

int ntRegisterWindowClasses() { return ntWindowClassesFail ? 0 : 1; }
