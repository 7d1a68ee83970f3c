// The platform half of the image source: the embedded image resource and
// the image file routines, shared by the loader and the snapshot writer.
#pragma once
#include <cstdint>
#include "hostTypes.h"

// Windows error numbers the file routines treat specially.
enum : uint32_t { NtErrorNoSystemResources = 1450 };
// ntFinishImageFile's answer when the file's size is not the bytes written.
enum : uint32_t { NtImageSizeDiffers = 0xFFFFFFFF };
// Room for a snapshot's path of at most 255 characters and its ".part".
enum { SnapshotPathSize = 261 };

// 1 with the embedded image's bytes; 0 when there is no image resource;
// -1 when it exists but cannot be loaded or locked (it is then forgotten).
int ntLoadImageResource(const uint8_t **base, uint32_t *size);

// Opens the image file for reading (shared as the profile key
// SnapshotFileShared says) or, with forWrite, creates the snapshot's
// temporary file for path anew: path's name followed by ".part", in path's
// folder; path itself is left as it is until ntFinishImageFile.  A folder,
// a device or a read-only file is refused for writing (ERROR_ACCESS_DENIED).  An
// image file still open is closed first.  Answers the handle, or
// INVALID_HANDLE_VALUE with the platform error in *error.
HANDLE ntOpenImageFile(const WCHAR *path, bool forWrite, uint32_t *error);
// Ends a snapshot's file opened for path.  After a write error (writeError
// not 0) the temporary file is removed and the error answered.  Otherwise
// the file is flushed to the disk once, closed, checked to hold the bytes
// written and put in path's place (keeping the permission bits of the file
// it replaces), and the folder is flushed.  Any failure before the file
// takes path's place removes it and leaves path as it was.  Answers 0, the
// platform error, or NtImageSizeDiffers.
uint32_t ntFinishImageFile(HANDLE file, const WCHAR *path, uint32_t writeError, uint64_t bytes);
// Closes the image file; answers 0 or the platform error.
uint32_t ntCloseImageFile(HANDLE file);
// Forgets the open image file without closing it (the source was the resource).
void ntForgetImageFile();
// True while an image file opened by ntOpenImageFile is open.
bool ntImageFileIsOpen();

// Reads n bytes; answers the count read (short at the end of the file) with
// *error 0, or what was read before a failure with its error in *error.
uint32_t ntReadFully(HANDLE file, void *buffer, uint32_t n, uint32_t *error);
// Writes n bytes; answers the count written.  A failing write leaves its
// error in *error.
uint32_t ntWriteFully(HANDLE file, const void *buffer, uint32_t n, uint32_t *error);
// True when the file's size is size, read as a signed 32-bit value.
bool ntFileHasSize(const WCHAR *path, uint32_t size);
