// Environment queries beside the channels: command-line words, the process
// environment and id, the code-page mode and the platform description.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include "exPrimUtil.h"
#include "hostLocale.h"
#include "hostThread.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcmdline.h"
#include "ntcodepage.h"
#include "ntio.h"
#include "ntstart.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

extern char **environ;

static uint32_t fail(int element, uint32_t nArgs) { return primFailCode(primitiveError(element), nArgs); }

// An Array of n Strings made by make(i); 0 when an allocation fails.
template <typename Make> static oop arrayOfStrings(uint32_t n, Make make) {
  // The size is fixed here, so callers must know the count beforehand. When a later String fails,
  // the partly filled Array is dropped and the caller sees only 0.
  oop array = instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)n);
  if (!array) return 0;
  for (uint32_t i = 0; i < n; i++) {
    oop s = make(i);
    if (!s) return 0;
    storeSlot(array, i, s);
  }
  return array;
}

static uint32_t primCommandLine(oop receiver) {
  // Relies on ntSplitCommandText having filled the vector; until then ntArgc is 0 and the answer
  // is an empty Array.
  oop words = arrayOfStrings((uint32_t)ntArgc, [](uint32_t i) {
    return newStringFromWideChars(ntArgv[i], (uint32_t)wideLength(ntArgv[i]));
  });
  return words ? words : fail(PrimErrNoMemory, 0);
}

static uint32_t primEnvironment(oop receiver) {
  // The list ends with a null pointer, so it is counted in a first pass before the Array is made;
  // environ itself may be null, which counts as empty.
  uint32_t n = 0;
  while (environ && environ[n]) n++;
  // An empty environment is a failure, not an empty Array, and shares its error with a failed
  // allocation below.
  if (n == 0) return fail(PrimErrGeneric, 0);
  oop entries = arrayOfStrings(n, [](uint32_t i) { return newStringFromBytes(environ[i], (uint32_t)strlen(environ[i])); });
  return entries ? entries : fail(PrimErrGeneric, 0);
}

static uint32_t primProcessId(oop receiver) {
  oop id = uint64ToInteger(GetCurrentProcessId(), 0);
  return id ? id : fail(PrimErrNoMemory, 0);
}

static uint32_t primRawCodePage(oop receiver) {
  // Nothing here switches the mode back: once this has run, the conversions in ntcodepage.cpp pass
  // bytes through unchanged.
  ucs2RawMode = true;
  return trueObject();
}

static uint32_t primPlatform(oop receiver, oop classes) {
  // The Array must have exactly three elements, although only the first is used below.
  if (!isPointerOop(classes) || classOf(classes) != sysOops[SysOopArrayClass] || slotCount(headerOf(classes)) != 3)
    return fail(PrimErrGeneric, 1);
  char text[64];
  // Versions 5 and 1 give "win32 V5.1 nt i386 ucs2". Even two numbers of 11 characters make only
  // 43, so the text fits and n is its true length.
  int n = snprintf(text, sizeof text, "win32 V%d.%d %s i386 ucs2", osMajorVersion, osMinorVersion, "nt");
  oop description = newStringFromBytes(text, (uint32_t)n);
  if (!description) return fail(PrimErrNoMemory, 1);
  // The index is allocated once and kept, so a repeated call replaces the class stored there
  // instead of using up another index.
  if (ioHandleClassIndex < 1) {
    int32_t index = sysOopAllocateIndex();
    if (index < 1) return fail(PrimErrNoMemory, 1);
    ioHandleClassIndex = index;
  }
  sysOopAtPut(slotsOf(headerOf(classes))[0], (uint32_t)ioHandleClassIndex);
  return description;
}

static uint32_t primLocale(oop receiver) {
  WCHAR language[16], country[16];
  if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, language, 16) ||
      !GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, 16))
    return fail(22, 0);
  char locale[40], codePage[24];
  int n = snprintf(locale, sizeof locale, "%s_%s", wideToUtf8(language).c_str(), wideToUtf8(country).c_str());
  // At most 8 + 10 = 18 characters, so the buffer of 24 holds the text and m is its true length.
  int m = snprintf(codePage, sizeof codePage, "windows-%u", GetACP());
  oop pair = instantiateClassSize(sysOops[SysOopArrayClass], 2);
  // Each allocation runs only if the one before it succeeded, so the single test of the last
  // result covers all three.
  oop first = pair ? instantiateClassSize(sysOops[SysOopByteStringClass], n) : 0;
  oop second = first ? instantiateClassSize(sysOops[SysOopByteStringClass], m) : 0;
  if (!second) return fail(PrimErrNoMemory, 0);
  // Only the characters are copied; the String's own size gives the length, so no terminator is
  // stored.
  memcpy(bytesOf(headerOf(first)), locale, (size_t)n);
  memcpy(bytesOf(headerOf(second)), codePage, (size_t)m);
  storeSlot(pair, 0, first);
  storeSlot(pair, 1, second);
  return pair;
}

void ntRegisterEnvironmentPrimitives() {
  tPrimDefine(346, (const void *)primLocale, 0);
  tPrimDefine(472, (const void *)primRawCodePage, 0);
  tPrimDefine(690, (const void *)primEnvironment, 0);
  tPrimDefine(691, (const void *)primCommandLine, 0);
  tPrimDefine(692, (const void *)primProcessId, 0);
  tPrimDefine(699, (const void *)primPlatform, 1);
}
