// The engine's banner line and version bytes, shown by the splash window,
// the error reporter and the release identification.
#pragma once
#include <cstdint>

// The image's herald text (at most 100 characters), read from the image
// header; empty until an image is read.
extern char heraldString[101];
extern const char builtInBanner[];
// The engine maker's notice line: 67 characters ending in a newline, then
// the terminator; shown by -v and written into every snapshot header.
extern const char engineNotice[68];

enum : uint8_t {
  vmVersion = 72,
  vmPlatform = 47,
  vmRelease = 73,
  vmMinorAndFlags = 0x90,  // release minor - 1 in the high nibble, flags in the low
};

// heraldString when it is not empty, else the built-in banner.
const char *bannerLine();
