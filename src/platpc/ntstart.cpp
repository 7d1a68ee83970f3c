// Process entry, platform start and platform main.
#include "ntstart.h"
#include "exError.h"
#include "exExit.h"
#include "exOption.h"
#include "exStart.h"
#include "ntcmdline.h"
#include "ntconsole.h"
#include "ntevent.h"
#include "ntmemory.h"
#include "ntprofile.h"
#include "ntwinclass.h"
#include "vmDump.h"
#include "hostResource.h"
#include "hostSignal.h"
#include "hostSystem.h"
#include "hostThread.h"
#include "hostUser.h"
#include "hostMessage.h"
#include <cstdlib>

HINSTANCE ntInstance;
HANDLE ntProcess;
uint8_t osMajorVersion, osMinorVersion;
int16_t osPlatformId;
WCHAR modulePath[StartPathLength];
WCHAR applicationName[StartPathLength];
HRSRC imageResource;

enum { ImageResourceId = 332, ApplicationNameString = 325, ExceptionEventId = 65535 };

static void copyWide(WCHAR *to, const WCHAR *from, size_t size) {
  size_t i = 0;
  for (; from[i] && i + 1 < size; i++) to[i] = from[i];
  to[i] = 0;
}

static bool isSeparator(WCHAR c) { return c == '\\' || c == '/'; }

static const WCHAR *afterLastSeparator(const WCHAR *path) {
  const WCHAR *name = path;
  for (const WCHAR *p = path; *p; p++)
    if (isSeparator(*p)) name = p + 1;
  return name;
}

void ntFileNameStem(const WCHAR *path, WCHAR *stem, size_t size) {
  const WCHAR *name = afterLastSeparator(path);
  size_t end = wideLength(name);
  for (size_t i = end; i > 0; i--)
    if (name[i - 1] == '.') {
      end = i - 1;
      break;
    }
  size_t i = 0;
  for (; i < end && i + 1 < size; i++) stem[i] = name[i];
  stem[i] = 0;
}

void ntSetApplicationName() {
  if (!ntInstance) ntInstance = GetModuleHandleW(nullptr);
  if (GetModuleFileNameW(nullptr, modulePath, StartPathLength) == 0) copyWide(modulePath, u"KOLPEX", StartPathLength);
  if (LoadStringW(ntInstance, ApplicationNameString, applicationName, StartPathLength) <= 0)
    ntFileNameStem(modulePath, applicationName, StartPathLength);
  ntProcess = GetCurrentProcess();
}

LONG ntExceptionFilter(EXCEPTION_POINTERS *pointers) {
  // A crash while a dump is written takes the default action at once.
  if (dbgDumping()) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD *r = pointers->ExceptionRecord;
  ntReportEventLog(ExceptionEventId, sizeof(EXCEPTION_RECORD), r);
  dbgDumpUnhandledException(r->ExceptionCode, (uint32_t)(uintptr_t)r->ExceptionAddress);
  return EXCEPTION_CONTINUE_SEARCH;
}

int ntStart(WCHAR **argv, int argc) {
  // The main thread becomes the engine thread: it gets its alternate signal
  // stack before anything can fault.
  hostSignalPrepareThread();
  exitSetEngineThread();
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  osMajorVersion = (uint8_t)version.dwMajorVersion;
  osMinorVersion = (uint8_t)version.dwMinorVersion;
  osPlatformId = (int8_t)version.dwPlatformId;
  ntMemPageSize();
  ntSetApplicationName();
  if (!consoleMode && ntIniGetInt(u"Console", 0) != 0) ntOpenConsole();
  initErrorMessages();
  // The filter of last resort sees what no guard takes, on every thread: it
  // logs and dumps, and the exception goes on to the default handling.
  dbgDumpInitialize();
  ntEventLogOpen();
  SetUnhandledExceptionFilter(ntExceptionFilter);
  SetMessageQueue(20);
  SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
  if (!ntRegisterWindowClasses()) {
    SetUnhandledExceptionFilter(nullptr);
    return 3;
  }
  _controlfp(0x9001F, 0xFFFFFFFF);
  ntMain(argv, argc);
}

int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  ntInstance = instance;
  if (ntSplitCommandLine() < 0) return 2;
  return ntStart(ntArgv, ntArgc);
}

int ntStartConsole(int argc, WCHAR **argv) {
  consoleMode = true;
  return ntStart(argv, argc);
}

// A copy that lives for the whole process: options keep pointers into it.
static WCHAR *keptCopy(const WCHAR *text) {
  size_t n = wideLength(text);
  WCHAR *copy = static_cast<WCHAR *>(malloc((n + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  for (size_t i = 0; i <= n; i++) copy[i] = text[i];
  return copy;
}

static WCHAR *resourceString(int id) {
  WCHAR text[StartPathLength];
  if (LoadStringW(ntInstance, id, text, StartPathLength) <= 0) return nullptr;
  return keptCopy(text);
}

void ntGatherOptions(WCHAR **argv, int argc) {
  WCHAR *option = resourceString(1);
  for (int n = 1; option; ) {
    WCHAR *argument = resourceString(n + 1);
    // A string resource's first character is dropped, whatever it is.
    int used = parseEngineOption(option + 1, argument);
    n += 1 + used;
    option = used ? resourceString(n) : argument;
  }
  if (imageResource || imageName) return;
  // Only "-" introduces an option: with "/" an absolute path would read as one.
  for (int i = 1; i < argc && !imageName; i++) {
    if (argv[i][0] == '-') i += parseEngineOption(argv[i] + 1, i + 1 < argc ? argv[i + 1] : nullptr);
    else parseEngineOption(u"=", argv[i]);
  }
}

void ntMain(WCHAR **argv, int argc) {
  // The console entry brings a vector of its own: the image reads it too.
  if (argv != ntArgv) {
    ntArgc = argc < MaxCommandWords ? argc : MaxCommandWords;
    for (int i = 0; i < ntArgc; i++) ntArgv[i] = argv[i];
    ntArgv[ntArgc] = nullptr;
  }
  programName = applicationName;
  if (!applicationName[0] && argc > 0) programName = afterLastSeparator(argv[0]);
  imageResource = FindResourceW(nullptr, MAKEINTRESOURCEW(ImageResourceId), MAKEINTRESOURCEW(ImageResourceId));
  copyWide(heraldBitmapPath, modulePath, HeraldPathLength);
  copyWide(heraldSoundPath, modulePath, HeraldPathLength);
  // Beside the executable: the name after the last backslash is replaced.
  for (WCHAR *path : {heraldBitmapPath, heraldSoundPath}) {
    WCHAR *name = nullptr;
    for (WCHAR *p = path; *p; p++)
      if (isSeparator(*p)) name = p + 1;
    if (name) copyWide(name, path == heraldBitmapPath ? u"herald.bmp" : u"herald.wav", HeraldPathLength - (name - path));
  }
  ntGatherOptions(argv, argc);
  if (!printVersionOnly && !imageName) {
    static WCHAR defaultImageName[StartPathLength + 3];
    size_t n = wideLength(applicationName);
    copyWide(defaultImageName, applicationName, StartPathLength);
    copyWide(defaultImageName + n, u".IM", 4);
    parseEngineOption(u"=", defaultImageName);
  }
  if (!imageResource && imageName) ntEnterImageDirectory(imageName);
  // Crash dumps go to the folder the start-up leaves current.
  dbgDumpFileMake();
  startEngine();
}

static WCHAR lowerWide(WCHAR c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static bool samePathIgnoringCase(const WCHAR *a, const WCHAR *b) {
  for (; *a && lowerWide(*a) == lowerWide(*b); a++, b++) {}
  return lowerWide(*a) == lowerWide(*b);
}

void ntEnterImageDirectory(const WCHAR *imagePath) {
  WCHAR current[StartPathLength];
  if (GetCurrentDirectoryW(StartPathLength, current) == 0) current[0] = 0;
  LPITEMIDLIST list = nullptr;
  WCHAR desktop[StartPathLength];
  if (SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list) != S_OK) return;
  BOOL found = SHGetPathFromIDListW(list, desktop);
  CoTaskMemFree(list);
  if (!found) return;
  WCHAR folder[StartPathLength];
  if (!_wfullpath(folder, imagePath, StartPathLength)) return;
  size_t cut = 0;
  for (size_t i = 1; folder[i]; i++)
    if (isSeparator(folder[i])) cut = i;
  if (cut >= 3) folder[cut] = 0;
  else if (cut == 2 && folder[1] == ':' && folder[2] == '\\') folder[3] = 0;
  else if (cut != 0) return;
  if (folder[0] && samePathIgnoringCase(current, desktop)) SetCurrentDirectoryW(folder);
}
