// Native primitive templates: the feature mask.  No template table is
// registered yet, so every primitive is called through its handler.
#include "tTranslate.h"
#include "exOption.h"

uint32_t txFeatureMask;

void txmemInitNativePrims(uint32_t mask);

void txInitNativePrims() {
  const uint32_t templatesDisabled = 0x10;
  txFeatureMask = (engineDebugOptions & templatesDisabled) ? 0 : 1 + 4;
  txmemInitNativePrims(txFeatureMask);
}
