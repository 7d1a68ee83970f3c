/*
 * Answers start-up and process queries in Windows form from Linux sources: sysconf, /proc, the
 * environment, the working directory and the processor's control registers. Text is handled as
 * UTF-8 inside and converted at the edges. The command line is built once and then shared, while
 * folder lists and full paths may be allocated for the caller to free. _controlfp translates the
 * x87 word to the abstract form, merges the change there and translates back.
 */
#include "hostSystem.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include "hostError.h"
#include "hostWindowTest.h"

BOOL GetVersionExW(OSVERSIONINFOW *info) {
  // The caller must fill in the size beforehand; a larger structure is accepted, but only the
  // fields of this one are written.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

void GetSystemInfo(SYSTEM_INFO *info) {
  memset(info, 0, sizeof *info);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  if (processors > 32) processors = 32;
  info->wProcessorArchitecture = 0;
  info->dwPageSize = (DWORD)sysconf(_SC_PAGESIZE);
  info->lpMinimumApplicationAddress = (LPVOID)0x10000;
  info->lpMaximumApplicationAddress = (LPVOID)0xFFFFDFFF;
  // The processor count is capped at 32 to fit a 32-bit mask. The full mask is written out because
  // shifting a 32-bit value by 32 is undefined; four processors give 0xF.
  info->dwActiveProcessorMask = processors == 32 ? 0xFFFFFFFF : ((DWORD_PTR)1 << processors) - 1;
  info->dwNumberOfProcessors = (DWORD)processors;
  info->dwProcessorType = 586;
  info->dwAllocationGranularity = info->dwPageSize;
  info->wProcessorLevel = 6;
}

// Exception masks: the abstract bit and the x87 bit (MXCSR has it 7 higher).
struct MaskBit {
  UINT abstract;
  uint16_t x87;
};

static const MaskBit maskBits[] = {
    {_EM_INVALID, 0x01}, {_EM_DENORMAL, 0x02}, {_EM_ZERODIVIDE, 0x04},
    {_EM_OVERFLOW, 0x08}, {_EM_UNDERFLOW, 0x10}, {_EM_INEXACT, 0x20},
};

static UINT abstractFromX87(uint16_t cw) {
  UINT word = 0;
  for (const MaskBit &m : maskBits)
    if (cw & m.x87) word |= m.abstract;
  // Indexed by the x87 precision field, whose value 1 is reserved and read here as 24 bits.
  static const UINT precision[4] = {_PC_24, _PC_24, _PC_53, _PC_64};
  word |= precision[(cw >> 8) & 3];
  word |= ((cw >> 10) & 3) << 8;  // rounding: same order in both forms
  if (cw & 0x1000) word |= _IC_AFFINE;
  return word;
}

// For 0x9001F the six exception masks give 0x3F, the reserved bit 0x40 and 53-bit precision 0x200,
// together 0x27F.
static uint16_t x87FromAbstract(UINT word) {
  uint16_t cw = 0x40;  // bit 6 is reserved and reads as one
  for (const MaskBit &m : maskBits)
    if (word & m.abstract) cw |= m.x87;
  UINT pc = word & _MCW_PC;
  cw |= (uint16_t)((pc == _PC_24 ? 0 : pc == _PC_53 ? 2 : 3) << 8);
  cw |= (uint16_t)(((word & _MCW_RC) >> 8) << 10);
  if (word & _IC_AFFINE) cw |= 0x1000;
  return cw;
}

UINT _controlfp(UINT newValue, UINT mask) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Only bits in mask change, so a mask of 0 reads the current word back.
  UINT word = (abstractFromX87(cw) & ~mask) | (newValue & mask);
  cw = x87FromAbstract(word);
  __asm__ volatile("fldcw %0" : : "m"(cw));
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  // Clears just the exception masks and the rounding field; the other MXCSR bits, such as the
  // sticky exception flags, keep their values.
  mxcsr &= ~(uint32_t)(0x1F80 | 0x6000);
  mxcsr |= (uint32_t)(cw & 0x3F) << 7;
  mxcsr |= (uint32_t)((word & _MCW_RC) >> 8) << 13;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  return word;
}

// A word needs quotes when it holds a blank or starts with a quote.
static bool carryWord(const std::string &word, std::string &out, std::string *problem) {
  if (word.empty()) {
    if (problem) *problem = "an empty word cannot be passed to the engine";
    return false;
  }
  // Only a space or a leading quote calls for quoting, so a"b passes bare.
  bool needsQuotes = word.find(' ') != std::string::npos || word[0] == '"' || word[0] == '\'';
  if (!needsQuotes) {
    out += word;
    return true;
  }
  bool hasDouble = word.find('"') != std::string::npos, hasSingle = word.find('\'') != std::string::npos;
  if (hasDouble && hasSingle) {
    if (problem) *problem = "the word \"" + word + "\" holds a blank or starts with a quote and holds both kinds of quote";
    return false;
  }
  // There is no escape character, so the enclosing quote must be absent from the word: say "hi"
  // becomes 'say "hi"'.
  char quote = hasDouble ? '\'' : '"';
  out += quote;
  out += word;
  out += quote;
  return true;
}

// The line comes from malloc and belongs to the caller. A count of 0 gives an empty line, not
// null.
LPWSTR hostJoinCommandLine(int count, const char *const *words, std::string *problem) {
  std::string text;
  for (int i = 0; i < count; i++) {
    if (i) text += ' ';
    if (!carryWord(words[i], text, problem)) return nullptr;
  }
  std::u16string wide = utf8ToWide(text.c_str(), text.size());
  WCHAR *line = (WCHAR *)malloc((wide.size() + 1) * sizeof(WCHAR));
  if (!line) {
    if (problem) *problem = "no memory for the command line";
    return nullptr;
  }
  memcpy(line, wide.data(), wide.size() * sizeof(WCHAR));
  line[wide.size()] = 0;
  return line;
}

// Filled by the first GetCommandLineW and kept for the life of the process; callers share this
// pointer and must not free it.
static LPWSTR commandLine;

LPWSTR GetCommandLineW() {
  if (commandLine) return commandLine;
  std::string raw;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) raw.append(buffer, (size_t)n);
    close(fd);
  }
  // Every word ends with a zero byte.
  std::vector<std::string> words;
  size_t start = 0;
  // Consecutive zero bytes yield empty words, which are kept so that the joining can refuse them.
  for (size_t i = 0; i < raw.size(); i++)
    if (raw[i] == 0) {
      words.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  // These pointers borrow the strings' storage, so words must not change until the line is joined.
  std::vector<const char *> pointers;
  for (const std::string &w : words) pointers.push_back(w.c_str());
  std::string problem;
  commandLine = hostJoinCommandLine((int)pointers.size(), pointers.data(), &problem);
  if (!commandLine) {
    fprintf(stderr, "%s: %s\n", words.empty() ? "engine" : words[0].c_str(), problem.c_str());
    // _exit does not flush the C streams, so output waiting in stdout is written first.
    fflush(stdout);
    _exit(7);
  }
  return commandLine;
}

struct ITEMIDLIST {
  WCHAR path[MAX_PATH];
};

HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST *list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  if (folder != CSIDL_DESKTOP && folder != CSIDL_DESKTOPDIRECTORY) return E_FAIL;
  const char *desktop = getenv("XDG_DESKTOP_DIR");
  if (!desktop || !*desktop) return E_FAIL;
  std::u16string wide = utf8ToWide(desktop);
  // A path of MAX_PATH units would leave no place for the terminator, which the zeroed allocation
  // supplies.
  if (wide.size() >= MAX_PATH) return E_FAIL;
  ITEMIDLIST *l = (ITEMIDLIST *)calloc(1, sizeof(ITEMIDLIST));
  if (!l) return E_FAIL;
  memcpy(l->path, wide.data(), wide.size() * sizeof(WCHAR));
  *list = l;
  return S_OK;
}

BOOL SHGetPathFromIDListW(const ITEMIDLIST *list, LPWSTR buffer) {
  if (!list || !buffer) return FALSE;
  memcpy(buffer, list->path, sizeof list->path);
  return buffer[0] != 0;
}

void CoTaskMemFree(LPVOID memory) { free(memory); }

// A null or empty path gives the current directory; other paths not starting with '/' are taken
// from it.
LPWSTR _wfullpath(LPWSTR buffer, LPCWSTR path, size_t size) {
  std::string text = path ? wideToUtf8(path) : std::string();
  std::string full;
  if (text.empty() || text[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      hostSetErrorFromErrno(errno);
      return nullptr;
    }
    full = cwd;
    full += '/';
  }
  full += text;
  // Resolve "." and ".." by the text alone, as the platform does.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= full.size()) {
    size_t slash = full.find('/', pos);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string &p : parts) result += "/" + p;
  if (result.empty()) result = "/";
  // Splitting loses a trailing slash, so it is put back, except on the root, which already is one.
  if (!text.empty() && text.back() == '/' && result != "/") result += '/';
  std::u16string wide = utf8ToWide(result.c_str(), result.size());
  if (!buffer) {
    // For an allocated buffer size is a minimum, raised to what the path needs so that the length
    // check below passes.
    size = wide.size() + 1 > size ? wide.size() + 1 : size;
    buffer = (LPWSTR)malloc(size * sizeof(WCHAR));
    if (!buffer) return nullptr;
  }
  if (wide.size() + 1 > size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
  buffer[wide.size()] = 0;
  return buffer;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    hostSetErrorFromErrno(errno);
    return 0;
  }
  std::u16string wide = utf8ToWide(cwd);
  // For "/home" a size of 6 succeeds and answers 5; a size of 5 writes nothing and answers 6.
  if (!buffer || wide.size() + 1 > size) return (DWORD)wide.size() + 1;
  memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
  buffer[wide.size()] = 0;
  return (DWORD)wide.size();
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path || chdir(wideToUtf8(path).c_str()) != 0) {
    // With a null path chdir is not called and errno would be stale, so EINVAL stands in.
    hostSetErrorFromErrno(path ? errno : EINVAL);
    return FALSE;
  }
  return TRUE;
}

void ExitProcess(UINT code) {
  // _exit runs no exit handlers and flushes nothing, so both steps must come before it. A code of
  // 256 ends as status 0.
  hostWindowsAtExit();
  fflush(nullptr);
  _exit((int)(code & 255));
}
