// Stand-in until the window system is built: there is nothing to register.
#include "ntwinclass.h"

int ntRegisterWindowClasses() { return 1; }
