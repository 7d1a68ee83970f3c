// Process entry of the engine executable.
#include "ntstart.h"
#include "hostResource.h"
#include "hostSystem.h"

int main(int argc, char **argv) { return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), 1); }
