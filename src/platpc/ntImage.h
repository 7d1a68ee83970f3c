// The platform half of the image source: the embedded image resource and
// the image file routines, shared by the loader and the snapshot writer.
#pragma once
#include <cstdint>
#include "hostTypes.h"

// Windows error numbers the file routines treat specially.
enum : uint32_t { NtErrorNoSystemResources = 1450 };

// 1 with the embedded image's bytes; 0 when there is no image resource;
// -1 when it exists but cannot be loaded or locked (it is then forgotten).
int ntLoadImageResource(const uint8_t **base, uint32_t *size);

// Opens the image file for reading (shared as the profile key
// SnapshotFileShared says) or, with forWrite, creates it for writing.  An
// image file still open is closed first.  Answers the handle, or
// INVALID_HANDLE_VALUE with the platform error in *error.
HANDLE ntOpenImageFile(const WCHAR *path, bool forWrite, uint32_t *error);
// Closes the image file; answers 0 or the platform error.
uint32_t ntCloseImageFile(HANDLE file);
// Forgets the open image file without closing it (the source was the resource).
void ntForgetImageFile();
// True while an image file opened by ntOpenImageFile is open.
bool ntImageFileIsOpen();

// Reads n bytes; answers the count read (short at the end of the file) with
// *error 0, or what was read before a failure with its error in *error.
uint32_t ntReadFully(HANDLE file, void *buffer, uint32_t n, uint32_t *error);
// Writes n bytes and flushes; answers the count written.  A failing write
// or flush leaves its error in *error.
uint32_t ntWriteFully(HANDLE file, const void *buffer, uint32_t n, uint32_t *error);
// True when the file's size is size, read as a signed 32-bit value.
bool ntFileHasSize(const WCHAR *path, uint32_t size);
