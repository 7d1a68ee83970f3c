/*
 * Checks the system calls of the host layer against what the processor and the C library report
 * directly: floating-point control words, page size, current directory, full paths and the desktop
 * folder. Several tests change state of the whole process, namely the control registers, the
 * working directory and an environment variable. They put it back or clear it at their end, so
 * that later tests in the same process are not affected.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include "hostError.h"
#include "hostSystem.h"

static uint16_t x87Word() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

static uint32_t mxcsrWord() {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}

// One abstract word drives two registers. For 0x9021F the rounding field 0x200 becomes 0x0800 in
// the x87 word (0x027F to 0x0A7F) and 0x4000 in MXCSR (0x1F80 to 0x5F80). The precision field
// affects only the x87 word, so the first three rows share one MXCSR value.
TEST(HostSystem, ControlWordLoadsTheFloatingPointUnit) {
  // From hostControlWords.py.
  struct Case {
    UINT abstract;
    uint16_t x87;
    uint32_t mxcsr;  // masks and rounding bits (0x7F80)
  };
  static const Case cases[] = {
      {0x9001F, 0x027F, 0x1F80}, {0x8001F, 0x037F, 0x1F80}, {0xA001F, 0x007F, 0x1F80}, {0x9031F, 0x0E7F, 0x7F80},
      {0x9000F, 0x027E, 0x1F00}, {0x90017, 0x027B, 0x1D80}, {0x9011F, 0x067F, 0x3F80}, {0x9021F, 0x0A7F, 0x5F80},
  };
  uint16_t savedX87 = x87Word();
  uint32_t savedMxcsr = mxcsrWord();
  for (const Case &c : cases) {
    EXPECT_EQ(_controlfp(c.abstract, 0xFFFFFFFF), c.abstract);
    EXPECT_EQ(x87Word(), c.x87) << std::hex << c.abstract;
    // The mask leaves out the low status flags, which earlier arithmetic may have set.
    EXPECT_EQ(mxcsrWord() & 0x7F80, c.mxcsr) << std::hex << c.abstract;
    // A mask of 0 changes nothing and reads the current word.
    EXPECT_EQ(_controlfp(0, 0), c.abstract);
  }
  // A mask changes only its own field.
  _controlfp(0x9001F, 0xFFFFFFFF);
  EXPECT_EQ(_controlfp(_RC_UP, _MCW_RC), 0x9021Fu);
  EXPECT_EQ(x87Word(), 0x0A7F);
  __asm__ volatile("fldcw %0" : : "m"(savedX87));
  __asm__ volatile("ldmxcsr %0" : : "m"(savedMxcsr));
}

TEST(HostSystem, VersionAndSystemInfo) {
  OSVERSIONINFOW v = {};
  // The caller must fill in the structure's size first; with 0 there the call is refused.
  EXPECT_FALSE(GetVersionExW(&v));
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwPlatformId, 2u);
  EXPECT_EQ(v.dwMajorVersion, 6u);
  SYSTEM_INFO s;
  GetSystemInfo(&s);
  EXPECT_EQ(s.dwPageSize, (DWORD)sysconf(_SC_PAGESIZE));
  EXPECT_GE(s.dwNumberOfProcessors, 1u);
  EXPECT_EQ(s.dwAllocationGranularity % s.dwPageSize, 0u);
}

static std::string currentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST(HostSystem, FullPathsResolveDotsByText) {
  std::string cwd = currentDirectory();
  // For a directory directly below the root the text before the last slash is empty, and the
  // parent is then the root itself.
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  if (parent.empty()) parent = "/";
  struct Case {
    const char16_t *path;
    std::string expected;
  };
  // The paths need not exist. Doubled slashes and dots disappear, ".." at the root stays at the
  // root, and a trailing slash is kept.
  const Case cases[] = {
      {u"image.im", cwd + "/image.im"},
      {u"./a/./b/../c.im", cwd + "/a/c.im"},
      {u"..", parent},
      {u"/opt//x/./y/..", "/opt/x"},
      {u"/../..", "/"},
      {u"/tmp/dir/", "/tmp/dir/"},
      {u"/no such/dir/\u00E9.im", "/no such/dir/\xC3\xA9.im"},
  };
  for (const Case &c : cases) {
    WCHAR buffer[MAX_PATH];
    ASSERT_EQ(_wfullpath(buffer, c.path, MAX_PATH), buffer) << wideToUtf8(c.path);
    EXPECT_EQ(wideToUtf8(buffer), c.expected);
    // With a null buffer the result is allocated and belongs to the caller, who releases it with
    // free.
    LPWSTR allocated = _wfullpath(nullptr, c.path, MAX_PATH);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(wideToUtf8(allocated), c.expected);
    free(allocated);
  }
  WCHAR small[8];
  // Ten characters and a terminator do not fit into 8 units, so the answer is null.
  EXPECT_EQ(_wfullpath(small, u"/a/b/c/d/e", 8), nullptr);
}

TEST(HostSystem, CurrentDirectory) {
  std::string cwd = currentDirectory();
  WCHAR buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  // On success the returned count leaves out the terminator, so n is the exact text length.
  EXPECT_EQ(wideToUtf8(buffer, n), cwd);
  // Too small: the size needed, terminator included.
  EXPECT_EQ(GetCurrentDirectoryW(2, buffer), n + 1);
  ASSERT_TRUE(SetCurrentDirectoryW(u"/tmp"));
  EXPECT_EQ(currentDirectory(), "/tmp");
  // A failed change reports its error; the directory is then set back to the one saved at the
  // start.
  EXPECT_FALSE(SetCurrentDirectoryW(u"/tmp/host-no-such-directory"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetCurrentDirectoryW(utf8ToWide(cwd.c_str()).c_str()));
}

TEST(HostSystem, DesktopFolderOnlyWhenConfigured) {
  struct Case {
    const char *desktop;
    int folder;
    HRESULT result;
    const char *path;
  };
  static const Case cases[] = {
      {nullptr, 16, E_FAIL, nullptr},
      {"", 16, E_FAIL, nullptr},
      {"/home/u/Desktop", 16, S_OK, "/home/u/Desktop"},
      {"/home/u/Desktop", 0, S_OK, "/home/u/Desktop"},
      {"/home/u/Desktop", 5, E_FAIL, nullptr},
  };
  // The variable is changed between calls in one process, so its value must be looked up again
  // each time. Folders 16 and 0 both answer the configured path; folder 5 fails even when it is
  // set, and the list stays null.
  for (const Case &c : cases) {
    if (c.desktop) setenv("XDG_DESKTOP_DIR", c.desktop, 1);
    else unsetenv("XDG_DESKTOP_DIR");
    LPITEMIDLIST list = nullptr;
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, c.folder, &list), c.result);
    if (c.path) {
      WCHAR buffer[MAX_PATH];
      ASSERT_TRUE(SHGetPathFromIDListW(list, buffer));
      EXPECT_EQ(wideToUtf8(buffer), c.path);
      CoTaskMemFree(list);
    } else {
      EXPECT_EQ(list, nullptr);
    }
  }
  unsetenv("XDG_DESKTOP_DIR");
}
