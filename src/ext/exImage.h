// The image source: the embedded image resource or the image file, read
// as stored or, after the header, inflated from a gzip stream.
#pragma once
#include <cstdint>
#include "hostString.h"
#include "mmBoot.h"

// The image's version bytes (version, minor, release, variant) and its
// "From" version (version, platform, release, minor and flags), stored when
// the header is read; zero when no header was read.
extern uint8_t imageVersionBytes[4];
extern uint8_t imageFromVersionBytes[4];

// Opens the embedded image or, without one, the named file, and reads its
// header; with report clear, failures are silent.
bool openImage(const WCHAR *name, bool report);
// Reads n bytes: answers n, or for a file read as stored the count read
// (smaller at the end of the file), or 0 after a failure.
uint32_t readImageBytes(void *buffer, uint32_t n);
// Starts inflating the body after the header; answers false after a report.
bool initImageInflate();
// After the last segment of a compressed body: reads the gzip trailer and
// checks its CRC-32 and length against the inflated bytes.  True for an
// uncompressed body.
bool endImageInflate();
// Ends reading; the inflate stream and its heap are abandoned.
void closeImageSource();
