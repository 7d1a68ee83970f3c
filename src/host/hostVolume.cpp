/*
 * Answers drive and volume queries from the arguments alone, without looking at the file system.
 */
#include "hostVolume.h"
#include "hostError.h"

DWORD GetLogicalDrives() {
  SetLastError(ERROR_SUCCESS);
  return 0;
}

UINT GetDriveTypeW(LPCWSTR root) { return DRIVE_NO_ROOT_DIR; }

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, DWORD *serialNumber,
                           DWORD *maximumComponentLength, DWORD *fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  // Either slash counts in both places, so //server/share is a share root; a null root is not.
  bool share = root && (root[0] == '\\' || root[0] == '/') && (root[1] == '\\' || root[1] == '/');
  SetLastError(share ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND);
  return FALSE;
}
