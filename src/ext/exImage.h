// The image source, as the start-up uses it.
#pragma once
#include <cstdint>
#include "hostString.h"

// The image's version bytes (version, minor, release, variant) and its
// "From" version (version, platform, release, minor and flags), stored when
// the header is read; zero when no header was read.
extern uint8_t imageVersionBytes[4];
extern uint8_t imageFromVersionBytes[4];

// Opens the embedded image or the named file and reads its header; with
// report clear, failures are silent.
bool openImage(const WCHAR *name, bool report);
// Ends reading the image source.
void closeImageSource();
// The memory boot: lays out the spaces, reads the image and runs it.
[[noreturn]] void mmBootMemory();
