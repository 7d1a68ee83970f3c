// Puts the option variables back to their defaults between cases.
#pragma once
#include "exOption.h"

inline void resetEngineOptions() {
  edenSize = survivorSize = largeSpaceSize = stackSpaceSize = codeCacheSize = 0;
  oldSpaceHeadroom = fixedSpaceSize = heapExcessSize = nmethodZoneSize = 0;
  loadPolicyText = nullptr;
  heraldBitmapPath[0] = heraldSoundPath[0] = 0;
  heraldEnabled = true;
  IEEEFloatingPointPrimitives = false;
  engineDebugOptions = 0;
  printVersionOnly = dumpOnExit = verboseUsage = false;
  imageName = nullptr;
}
