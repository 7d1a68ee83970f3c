// Drives and volumes.  A Linux file system has no drive letters and no
// shares named \\server\share: there are no logical drives, and a volume
// root of either form is not found.
#pragma once
#include "hostTypes.h"

enum : UINT { DRIVE_UNKNOWN = 0, DRIVE_NO_ROOT_DIR = 1, DRIVE_REMOTE = 4, DRIVE_CDROM = 5 };

// Bit n for drive letter A + n: none here.
DWORD GetLogicalDrives();
// A null root names the current directory's drive.
UINT GetDriveTypeW(LPCWSTR root);
// Fails: ERROR_BAD_NETPATH for a \\server\share\ root, else ERROR_PATH_NOT_FOUND.
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, DWORD *serialNumber,
                           DWORD *maximumComponentLength, DWORD *fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize);
