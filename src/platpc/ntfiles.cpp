// Opening file channels and the file-system primitives.  A file name
// object holds its name String in slot 0; names convert to wide paths of
// at most 260 characters.
#include <cstdlib>
#include <cstring>
#include "exPrimUtil.h"
#include "hostError.h"
#include "hostFile.h"
#include "hostSystem.h"
#include "hostVolume.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntio.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// MAX_PATH characters and a terminator.
typedef WCHAR Path[MAX_PATH + 1];

static uint32_t fail(int element, uint32_t nArgs) { return primFailCode(primitiveError(element), nArgs); }
// The OS error number travels as the argument of the error, so the image gets both the general
// code and the exact number.
static uint32_t failOs(uint32_t number, uint32_t nArgs) {
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)number)), nArgs);
}

static bool convertName(oop name, WCHAR *path) { return copyWideStringToCBuffer(name, path, MAX_PATH) != nullptr; }

// The path of a file name object's slot 0.
static bool receiverPath(oop receiver, WCHAR *path) {
  // Each test guards the next: the header is read only once the oop is known to be a pointer, and
  // slot 0 only once the object is known to have one. Any other receiver answers false, which the
  // primitives report as a bad value.
  if (!isPointerOop(receiver) || !hasPointers(headerOf(receiver)) || slotCount(headerOf(receiver)) < 1) return false;
  return convertName(slotsOf(headerOf(receiver))[0], path);
}

// Open modes by index: access, and creation.
static const DWORD openAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE,
                                   GENERIC_READ | GENERIC_WRITE};
// Both tables are indexed without a further check by numbers that modeIndex has accepted, so a new
// entry needs a new bound there.
static const DWORD openCreation[] = {OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING, CREATE_ALWAYS, CREATE_NEW};

// Accepts only the SmallIntegers 0 to 4, the index range of both tables. On false, *index is left
// unset.
static bool modeIndex(oop mode, int *index) {
  if (!isSmallInteger(mode) || smallIntegerValue(mode) < 0 || smallIntegerValue(mode) > 4) return false;
  *index = smallIntegerValue(mode);
  return true;
}

// OpenOsError is answered to the image with the OS number, OpenNoMemory with the general memory
// error.
enum OpenFailure { OpenDone, OpenOsError, OpenNoMemory };

// Opens the file and makes its handle object; on failure the file is closed
// again and *error holds the OS error number.
static OpenFailure openFile(const WCHAR *path, int access, int creation, oop *handleObject, uint32_t *error) {
  // 12 is the size of this structure with 32-bit pointers, and TRUE lets child processes inherit
  // the handle.
  SECURITY_ATTRIBUTES inheritable = {12, nullptr, TRUE};
  // Others may read and write the file while it is open, but without FILE_SHARE_DELETE they cannot
  // delete or rename it.
  HANDLE h = CreateFileW(path, openAccess[access], FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         openCreation[creation], 0x10000080, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return OpenOsError;
  }
  // Access indexes 3 and 4 carry the same rights as 1 and 2. They differ in that the file position
  // is moved to the end and the descriptor is marked as appending.
  bool append = access == 3 || access == 4;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (append && !SetFilePointerEx(h, zero, nullptr, FILE_END)) {
    *error = GetLastError();
    // Closed only after the error number has been taken, because CloseHandle may replace it.
    CloseHandle(h);
    return OpenOsError;
  }
  IoDescriptor *d = nullptr;
  // A pipe is not supported: no descriptor is made for it.
  if (GetFileType(h) != FILE_TYPE_PIPE) d = ntIoNewDescriptor(IoKindFile, error);
  oop object = d ? ntIoNewHandleObject(d) : 0;
  // A pipe, a missing descriptor and a missing handle object all arrive here and are reported
  // alike as lack of memory. The descriptor, if there is one, goes back before the file is closed.
  if (!object) {
    if (d) ntIoFreeDescriptor(d);
    CloseHandle(h);
    *error = IoErrorNoMemory;
    return OpenNoMemory;
  }
  // The fields are filled in after the last step that can fail, so the failure path above has to
  // close the file itself.
  d->handle = (uint32_t)(uintptr_t)h;
  // True for access index 0 alone, the one entry without GENERIC_WRITE.
  d->inputOnly = !(openAccess[access] & GENERIC_WRITE);
  d->append = append;
  *handleObject = object;
  return OpenDone;
}

// Answers the new handle object and also leaves the outcome in slot 0 of the channel: nil after
// success, an error number after a failure. Only a bad channel fails without that record, since
// there is then no slot to write to.
static uint32_t primOpen(oop receiver, oop name, oop access, oop creation, oop channel) {
  // The class index is tested before it selects from sysOops, and the channel must have a slot 0
  // because each later exit stores into it.
  if (ioHandleClassIndex < 1 || !isPointerOop(channel) || !isKindOf(channel, sysOops[ioHandleClassIndex]) ||
      !hasPointers(headerOf(channel)) ||
      slotCount(headerOf(channel)) < 1)
    return fail(PrimErrBadArgument, 4);
  Path path;
  int a, c;
  if (!modeIndex(access, &a) || !modeIndex(creation, &c) || !convertName(name, path)) {
    storeSlot(channel, 0, smallIntegerOop(IoErrorBadArgument));
    return fail(PrimErrBadArgument, 4);
  }
  oop handleObject;
  uint32_t error;
  switch (openFile(path, a, c, &handleObject, &error)) {
  case OpenOsError:
    storeSlot(channel, 0, smallIntegerOop((int32_t)error));
    return failOs(error, 4);
  case OpenNoMemory:
    storeSlot(channel, 0, smallIntegerOop(IoErrorNoMemory));
    return fail(PrimErrNoMemory, 4);
  case OpenDone:
    break;
  }
  // Clears the error number an earlier failed attempt may have left.
  storeSlot(channel, 0, nilObject());
  return handleObject;
}

// Like primOpen, but the path comes from the receiver and there is no channel, so the failure code
// alone carries the error.
static uint32_t primOpenNamed(oop receiver, oop access, oop creation) {
  Path path;
  int a, c;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 2);
  if (!modeIndex(access, &a) || !modeIndex(creation, &c)) return fail(PrimErrBadArgument, 2);
  oop handleObject;
  uint32_t error;
  switch (openFile(path, a, c, &handleObject, &error)) {
  case OpenOsError: return failOs(error, 2);
  case OpenNoMemory: return fail(PrimErrNoMemory, 2);
  case OpenDone: break;
  }
  return handleObject;
}

static uint32_t primDelete(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  DWORD attributes = GetFileAttributesW(path);
  // A path whose attributes cannot be read counts as a file here. It goes on to DeleteFileW, whose
  // failure then supplies the OS error number.
  bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  // RemoveDirectoryW removes only an empty directory; one with entries fails with the OS error.
  if (!(directory ? RemoveDirectoryW(path) : DeleteFileW(path))) return failOs(GetLastError(), 0);
  return receiver;
}

static uint32_t primIsDirectory(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return failOs(GetLastError(), 0);
  return booleanObject(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static uint32_t primRename(oop receiver, oop newName) {
  Path from, to;
  if (!receiverPath(receiver, from)) return fail(PrimErrBadValue, 1);
  // The new name must be a file name object of the receiver's own class, not a bare String, since
  // its path is read from slot 0 in the same way.
  if (!isPointerOop(newName) || classOf(newName) != classOf(receiver) || !receiverPath(newName, to))
    return fail(PrimErrBadArgument, 1);
  // MoveFileW does not replace an existing target; that case comes back as an OS error.
  if (!MoveFileW(from, to)) return failOs(GetLastError(), 1);
  return receiver;
}

static uint32_t primMakeDirectory(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  SECURITY_ATTRIBUTES inheritable = {12, nullptr, TRUE};
  if (!CreateDirectoryW(path, &inheritable)) return failOs(GetLastError(), 0);
  return receiver;
}

static uint32_t primCurrentDirectory(oop receiver) {
  WCHAR buffer[4096];
  DWORD n = GetCurrentDirectoryW(4096, buffer);
  // Zero is a failure with an error number. A result of 4096 or more is the size the buffer would
  // have needed, for which the system sets no error, so one is supplied here.
  if (n == 0 || n >= 4096) return failOs(n ? ERROR_FILENAME_EXCED_RANGE : GetLastError(), 0);
  oop s = newStringFromWideChars(buffer, n);
  return s ? s : fail(PrimErrNoMemory, 0);
}

// Judges by the attributes and the drive type alone. Access rights are not consulted, so a true
// answer does not promise that a later open for writing succeeds.
static uint32_t primWritable(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return failOs(GetLastError(), 0);
  if (attributes & FILE_ATTRIBUTE_READONLY) return falseObject();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return trueObject();
  // A folder on a CD-ROM: the path's drive, or the current one (null root).
  WCHAR root[4] = {path[0], ':', '\\', 0};
  return booleanObject(GetDriveTypeW(path[0] && path[1] == ':' ? root : nullptr) != DRIVE_CDROM);
}

static uint32_t primSetWritable(oop receiver, oop writable) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 1);
  if (writable != trueObject() && writable != falseObject()) return fail(PrimErrBadArgument, 1);
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return failOs(GetLastError(), 1);
  // Only the read-only bit changes; the other attributes just read are written back as they were.
  attributes = writable == trueObject() ? attributes & ~FILE_ATTRIBUTE_READONLY : attributes | FILE_ATTRIBUTE_READONLY;
  if (!SetFileAttributesW(path, attributes)) return failOs(GetLastError(), 1);
  return receiver;
}

static uint32_t primExists(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  // Whatever the reason the attributes cannot be read, denied access included, the answer is false
  // and not a failure.
  return booleanObject(GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES);
}

// Turns 100-nanosecond ticks counted from 1601 into whole seconds counted from a start 9467020800
// seconds later. For example, 94670208010000000 ticks become 1. A time of 0 stays 0, as the
// subtraction would otherwise wrap around to a meaningless large number.
void ntFileTimesToSeconds(uint32_t n, const uint64_t *fileTimes, uint32_t *seconds) {
  for (uint32_t i = 0; i < n; i++)
    seconds[i] = fileTimes[i] ? (uint32_t)((fileTimes[i] - 94670208000000000ull) / 10000000) : 0;
}

static uint64_t ticksOf(FILETIME t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

// The entry of a path; false with found unset when the path exists but
// cannot be searched (a root), false with the OS error otherwise.
static bool findEntry(const WCHAR *path, WIN32_FIND_DATAW *data, bool *exists, uint32_t *error) {
  // One search record gives both times and size without opening the file. On failure the error
  // number is taken before GetFileAttributesW can replace it. *exists is written only on failure,
  // so callers set it beforehand.
  HANDLE find = FindFirstFileW(path, data);
  if (find != INVALID_HANDLE_VALUE) {
    // Only the first entry is wanted, so the search ends at once.
    FindClose(find);
    return true;
  }
  *error = GetLastError();
  *exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  return false;
}

static uint32_t primFileTimes(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  WIN32_FIND_DATAW data;
  bool exists = false;
  uint32_t error = 0, seconds[4] = {};
  if (findEntry(path, &data, &exists, &error)) {
    // The order is the layout of the answer: last access, last write, an unused word that stays 0,
    // creation.
    uint64_t times[4] = {ticksOf(data.ftLastAccessTime), ticksOf(data.ftLastWriteTime), 0, ticksOf(data.ftCreationTime)};
    ntFileTimesToSeconds(4, times, seconds);
  } else if (!exists) {
    return failOs(error, 0);
  }
  // For a path that exists but cannot be searched, such as a root, seconds is still all zero and
  // the answer is 16 zero bytes.
  oop answer = instantiateClassSize(sysOops[SysOopByteArrayClass], 16);
  if (!answer) return fail(PrimErrNoMemory, 0);
  // Four 32-bit words in the machine's own byte order.
  memcpy(bytesOf(headerOf(answer)), seconds, 16);
  return answer;
}

static uint32_t primFileSize(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  WIN32_FIND_DATAW data;
  bool exists = false;
  uint32_t error = 0;
  // Stays 0 for an existing path that cannot be searched.
  uint64_t size = 0;
  if (findEntry(path, &data, &exists, &error)) size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  else if (!exists) return failOs(error, 0);
  // The low word is passed first. A null result means the Integer could not be allocated, not a
  // size of zero.
  oop answer = uint64ToInteger((uint32_t)size, (uint32_t)(size >> 32));
  return answer ? answer : fail(PrimErrNoMemory, 0);
}

// Looks the letter up in the mask of present drives, where bit 0 is A: "c:\x" is raised to C and
// tests bit 2. A path without a colon in second place is never missing, while a colon after
// anything but a letter always is.
bool ntDriveMissing(const WCHAR *path) {
  if (!path[0] || path[1] != ':') return false;
  WCHAR letter = path[0] >= 'a' && path[0] <= 'z' ? path[0] - 32 : path[0];
  if (letter < 'A' || letter > 'Z') return true;
  return !(GetLogicalDrives() & (1u << (letter - 'A')));
}

static bool isSeparator(WCHAR c) { return c == '\\' || c == '/'; }

// The volume root of a full path: "X:\" for a drive, "\\server\share\" for a
// share; false for any other form.
static bool volumeRoot(const WCHAR *path, WCHAR *root) {
  if (path[0] && path[1] == ':') {
    root[0] = path[0], root[1] = ':', root[2] = '\\', root[3] = 0;
    return true;
  }
  if (!isSeparator(path[0]) || !isSeparator(path[1])) return false;
  size_t i = 2;
  while (path[i] && !isSeparator(path[i])) i++;
  // Rejects an empty server name and a path that ends before a share name.
  if (i == 2 || !path[i]) return false;
  size_t share = ++i;
  while (path[i] && !isSeparator(path[i])) i++;
  if (i == share) return false;
  for (size_t k = 0; k < i; k++) root[k] = path[k];
  // For "\\srv\pub\a" the scan stops at i = 9, nine characters are copied and the root is
  // "\\srv\pub\". A share name may reach the end of a 260-character path, putting the terminator
  // at index 261, so root needs MAX_PATH + 2 elements.
  root[i] = '\\', root[i + 1] = 0;
  return true;
}

static bool argumentRoot(oop name, WCHAR *root) {
  Path path;
  return convertName(name, path) && volumeRoot(path, root);
}

static uint32_t primFileSystemName(oop receiver, oop name) {
  WCHAR root[MAX_PATH + 2], fileSystem[MAX_PATH + 1];
  if (!argumentRoot(name, root)) return fail(PrimErrBadArgument, 1);
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
    // A volume that gives no information is a bad argument only if its drive letter does not
    // exist. A drive that is present, or a share, is answered as "FAT".
    if (ntDriveMissing(root)) return fail(PrimErrBadArgument, 1);
    oop fat = newStringFromBytes("FAT", 3);
    return fat ? fat : fail(PrimErrNoMemory, 1);
  }
  oop s = newStringFromWideChars(fileSystem, (uint32_t)wideLength(fileSystem));
  return s ? s : fail(PrimErrNoMemory, 1);
}

static uint32_t primLogicalDrives(oop receiver) {
  DWORD drives = GetLogicalDrives();
  int count = 0;
  // Counted first so that the Array gets its exact size. A mask of 5 counts 2 and yields "A:\" and
  // "C:\".
  for (int i = 0; i < 26; i++) count += (drives >> i) & 1;
  oop array = instantiateClassSize(sysOops[SysOopArrayClass], count);
  if (!array) return fail(PrimErrNoMemory, 0);
  for (int i = 0, k = 0; i < 26; i++) {
    if (!((drives >> i) & 1)) continue;
    char root[4] = {(char)('A' + i), ':', '\\', 0};
    oop s = newStringFromBytes(root, 3);
    if (!s) return fail(PrimErrNoMemory, 0);
    storeSlot(array, (uint32_t)k++, s);
  }
  return array;
}

// Answers an Array of nine: the file system's name, the longest name component, the longest path,
// then six flags as Booleans.
static uint32_t primVolumeInformation(oop receiver, oop name) {
  WCHAR root[MAX_PATH + 2], fileSystem[MAX_PATH + 1];
  DWORD serial, maximumComponent, flags;
  if (!argumentRoot(name, root)) return fail(PrimErrBadArgument, 1);
  if (!GetVolumeInformationW(root, nullptr, 0, &serial, &maximumComponent, &flags, fileSystem, MAX_PATH + 1))
    return failOs(GetLastError(), 1);
  oop info = instantiateClassSize(sysOops[SysOopArrayClass], 9);
  // Each allocation is tried only if the one before succeeded, so the single test of component
  // covers all three.
  oop fsName = info ? newStringFromWideChars(fileSystem, (uint32_t)wideLength(fileSystem)) : 0;
  oop component = fsName ? uint64ToInteger(maximumComponent, 0) : 0;
  if (!component) return fail(PrimErrNoMemory, 1);
  storeSlot(info, 0, fsName);
  storeSlot(info, 1, component);
  storeSlot(info, 2, smallIntegerOop(MAX_PATH));
  // The order here fixes the order in the answer: the first bit goes to slot 3, the last to slot
  // 8.
  static const DWORD flagBits[] = {0x2, 0x1, 0x4, 0x8, 0x8000, 0x10};
  for (int i = 0; i < 6; i++) storeSlot(info, (uint32_t)(3 + i), booleanObject(flags & flagBits[i]));
  return info;
}

// True for "." and ".." alone; names such as ".a" or "..." are ordinary entries.
static bool isDotName(const WCHAR *name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

static uint32_t primDirectoryListing(oop receiver) {
  Path path;
  if (!receiverPath(receiver, path)) return fail(PrimErrBadValue, 0);
  // Tested before the path is touched, so that a missing drive gets an error number of its own.
  if (ntDriveMissing(path)) return failOs(IoErrorDriveMissing, 0);
  DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return failOs(IoErrorNotDirectory, 0);
  size_t n = wideLength(path);
  // Room for a path of 260 characters, the added slash, the star and the terminator.
  WCHAR pattern[MAX_PATH + 3];
  memcpy(pattern, path, n * sizeof(WCHAR));
  if (n == 0 || (pattern[n - 1] != '/' && pattern[n - 1] != '\\')) pattern[n++] = '/';
  pattern[n++] = '*';
  pattern[n] = 0;
  // The names are gathered first: their count is known only at the end.
  oop *names = nullptr;
  uint32_t count = 0, capacity = 0;
  bool ok = true;
  WIN32_FIND_DATAW data;
  // If the search cannot start, the loop is skipped and the answer is an empty Array.
  HANDLE find = FindFirstFileW(pattern, &data);
  for (bool more = find != INVALID_HANDLE_VALUE; more && ok; more = FindNextFileW(find, &data)) {
    if (isDotName(data.cFileName)) continue;
    if (count == capacity) {
      // Grows 64, 128, 256 and so on, so the copying stays small for large directories.
      capacity = capacity ? 2 * capacity : 64;
      oop *grown = (oop *)realloc(names, capacity * sizeof(oop));
      // A failed realloc leaves the old block in names, and the free below still releases it.
      if (!grown) {
        ok = false;
        break;
      }
      names = grown;
    }
    oop name = newStringFromWideChars(data.cFileName, (uint32_t)wideLength(data.cFileName));
    if (!name) ok = false;
    else names[count++] = name;
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // After any failure array is null, so the copying is skipped, the buffer is freed and the memory
  // error is answered.
  oop array = ok ? instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)count) : 0;
  for (uint32_t i = 0; array && i < count; i++) storeSlot(array, i, names[i]);
  free(names);
  return array ? array : fail(PrimErrNoMemory, 0);
}

// The last argument of each definition counts the arguments beside the receiver. It must agree
// with the function's parameters and with the nArgs it passes to fail and failOs.
void ntRegisterFilePrimitives() {
  tPrimDefine(1600, (const void *)primFileTimes, 0);
  tPrimDefine(1606, (const void *)primFileSize, 0);
  tPrimDefine(1690, (const void *)primDirectoryListing, 0);
  tPrimDefine(1620, (const void *)primFileSystemName, 1);
  tPrimDefine(1621, (const void *)primLogicalDrives, 0);
  tPrimDefine(1622, (const void *)primVolumeInformation, 1);
  tPrimDefine(650, (const void *)primOpen, 4);
  tPrimDefine(1610, (const void *)primOpenNamed, 2);
  tPrimDefine(1601, (const void *)primDelete, 0);
  tPrimDefine(1602, (const void *)primIsDirectory, 0);
  tPrimDefine(1603, (const void *)primRename, 1);
  tPrimDefine(1604, (const void *)primMakeDirectory, 0);
  tPrimDefine(1605, (const void *)primCurrentDirectory, 0);
  tPrimDefine(1607, (const void *)primWritable, 0);
  tPrimDefine(1608, (const void *)primSetWritable, 1);
  tPrimDefine(1609, (const void *)primExists, 0);
}
