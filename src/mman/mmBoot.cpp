// The memory boot.
#include "mmBoot.h"
#include "exError.h"

SpaceLayout spaceLayout;

void mmBootMemory() {
  reportError("The memory manager is not built yet.", ErrorSeverityFatal | ErrorCauseVMBug, __FILE__, __LINE__);
  __builtin_unreachable();
}
