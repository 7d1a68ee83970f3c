// Stand-in image source until the image reader is built: no image can be
// opened yet, so start-up stops here with the open failure report.
#include "exImage.h"
#include "exError.h"
#include <cstdio>
#include <string>

uint8_t imageVersionBytes[4];
uint8_t imageFromVersionBytes[4];

static const uint32_t ImageOpenError = ErrorSeverityError | ErrorCauseUser | 7;

bool openImage(const WCHAR *name, bool report) {
  for (int i = 0; i < 4; i++) imageVersionBytes[i] = imageFromVersionBytes[i] = 0;
  if (!report) return false;
  if (!name) {
    reportError("No image filename supplied.", ImageOpenError, nullptr, 0);
    return false;
  }
  char message[300];
  snprintf(message, sizeof message, "Can't open %s", wideToUtf8(name).c_str());
  reportError(message, ImageOpenError, nullptr, 0);
  return false;
}

void closeImageSource() {}

void mmBootMemory() {
  reportError("The memory manager is not built yet.", ErrorSeverityFatal | ErrorCauseVMBug, __FILE__, __LINE__);
  __builtin_unreachable();
}
