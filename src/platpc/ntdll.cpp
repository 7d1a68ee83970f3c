// Library primitives: 330 loads a library (refusing user-primitive
// libraries), 331 frees one that 330 loaded, 332 looks up an entry point.
#include "ntdll.h"
#include <cstring>
#include "hostError.h"
#include "hostLibrary.h"
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "nthandle.h"
#include "ntstart.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

enum : uint32_t { NameBufferLength = 260, PrimErrUserPrimitiveLibrary = 25 };

static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(primitiveError(index), nArgs); }

// Error 9 carrying GetLastError, or error 1 when its Integer cannot be made.
static uint32_t failWithOsError(uint32_t nArgs) {
  // The code is fetched before the error objects are built, since calls made while building them
  // could replace it.
  oop number = int64ToInteger(GetLastError(), 0);
  if (!number) return fail(PrimErrNoMemory, nArgs);
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), number), nArgs);
}

// Accepts a SmallInteger or a 32-bit unsigned Integer. A negative SmallInteger is taken by its
// bits: -1 becomes 0xFFFFFFFF.
static bool decodeHandle(oop value, uint32_t *out) {
  if (isSmallInteger(value)) {
    *out = (uint32_t)smallIntegerValue(value);
    return true;
  }
  return oopToCInteger(out, value, 1, 4) != 0;
}

static uint32_t primLoadLibrary(oop receiver, oop name) {
  (void)receiver;
  WCHAR buffer[NameBufferLength + 1];
  // Passing nil keeps this path; any other name must copy into the buffer.
  const WCHAR *path = modulePath;
  if (name != nilObject()) {
    if (!copyWideStringToCBuffer(name, buffer, NameBufferLength)) return fail(PrimErrBadArgument, 1);
    path = buffer;
  }
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return failWithOsError(1);
  // Either export marks a user-primitive library. Exports can be looked up only in a loaded
  // module, so the refusal comes after the load and has to release it.
  if (GetProcAddress(module, "UPLoadInitialize") || GetProcAddress(module, "oeLoadInitialize")) {
    FreeLibrary(module);
    return fail(PrimErrUserPrimitiveLibrary, 1);
  }
  uint32_t handle = (uint32_t)(uintptr_t)module;
  // The Integer is made before the handle is registered, so when either step fails there is only
  // the module to release and no registry entry to undo.
  oop answer = uint64ToInteger(handle, 0);
  if (!answer || !ntHandleRegister(handle, HandleTypeLibrary)) {
    FreeLibrary(module);
    return fail(PrimErrNoMemory, 1);
  }
  return answer;
}

static uint32_t primFreeLibrary(oop receiver, oop handleOop) {
  uint32_t handle;
  // FreeLibrary is reached only with a handle the registry knows as a library; others fail as bad
  // arguments.
  if (!decodeHandle(handleOop, &handle) || handle == 0 || !ntHandleId(handle, HandleTypeLibrary))
    return fail(PrimErrBadArgument, 1);
  BOOL freed = FreeLibrary(reinterpret_cast<HMODULE>((uintptr_t)handle));
  ntHandleUnregister(handle, HandleTypeLibrary);
  return freed ? receiver : failWithOsError(1);
}

static uint32_t primGetProcAddress(oop receiver, oop name, oop handleOop) {
  (void)receiver;
  // One spare byte in front takes the "_" of the second lookup.
  char buffer[1 + NameBufferLength + 1];
  char *text = buffer + 1;
  bool ordinal = isSmallInteger(name);
  if (!ordinal && !copyStringToCBuffer(name, text, NameBufferLength)) return fail(PrimErrBadArgument, 2);
  uint32_t handle;
  if (!decodeHandle(handleOop, &handle)) return fail(PrimErrBadArgument, 2);
  HMODULE module = reinterpret_cast<HMODULE>((uintptr_t)handle);
  FARPROC address;
  if (ordinal) {
    // An ordinal travels in the pointer argument itself, which GetProcAddress tells from a name by
    // its zero high part.
    address = GetProcAddress(module, reinterpret_cast<LPCSTR>((uintptr_t)(uint32_t)smallIntegerValue(name)));
  } else {
    address = GetProcAddress(module, text);
    if (!address) {
      // The name already starts at buffer[1], so filling the spare byte turns "f" into "_f"
      // without moving it.
      buffer[0] = '_';
      address = GetProcAddress(module, buffer);
    }
  }
  if (!address) return failWithOsError(2);
  // Made as an unsigned Integer, so an address at or above 0x80000000 stays positive.
  oop answer = uint64ToInteger((uint32_t)(uintptr_t)address, 0);
  return answer ? answer : fail(PrimErrNoMemory, 2);
}

void ntDllInitialize() {
  tPrimDefine(330, (const void *)primLoadLibrary, 1);
  tPrimDefine(331, (const void *)primFreeLibrary, 1);
  tPrimDefine(332, (const void *)primGetProcAddress, 2);
}
