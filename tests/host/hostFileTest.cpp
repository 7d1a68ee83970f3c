/*
 * Runs the host's Windows-style file calls on real files, FIFOs and directories, and checks both
 * the result and the last error. Each test works in a TempDir of its own, which builds the wide
 * names and removes the whole tree when it goes out of scope. POSIX calls such as stat, chmod and
 * mkfifo prepare or inspect the same files by their UTF-8 paths, so much of the outcome is judged
 * by something other than the host calls themselves.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "hostError.h"
#include "hostFile.h"
#include "tqchild.h"
#include "tqtest.h"

struct TempDir {
  std::string path;
  TempDir() {
    path = tqTempPath("hostfile-XXXXXX");
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // buffer.
    mkdtemp(&path[0]);
  }
  ~TempDir() {
    std::string command = "rm -rf " + path;
    if (system(command.c_str()) != 0) ADD_FAILURE() << command;
  }
  std::u16string wide(const char *name) const { return utf8ToWide((path + "/" + name).c_str()); }
};

// Replaces any earlier content, so a shorter text leaves no old tail. The handle is closed before
// returning, which lets the caller open the name again at once although no sharing was allowed
// here.
static void makeFile(const std::u16string &name, const char *content) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done;
  WriteFile(h, content, (DWORD)strlen(content), &done, nullptr);
  CloseHandle(h);
}

TEST(HostFile, Dispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    // Not a sign of failure by itself: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file
    // and still set ERROR_ALREADY_EXISTS.
    DWORD error;
    LONGLONG sizeAfter;  // -1: no file
  };
  // An existing file holds 5 bytes beforehand, so a size of 5 means its content was kept, while 0
  // means it was emptied or newly made.
  static const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, 0},           {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1}, {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},          {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0},
  };
  for (const Case &c : cases) {
    TempDir dir;
    // The accented letter makes each case depend on the name's conversion from UTF-16 to UTF-8.
    std::u16string name = dir.wide("f\u00E9.dat");
    if (c.exists) makeFile(name, "12345");
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read straight after the open, before CloseHandle or another call can change it.
    DWORD error = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
    EXPECT_EQ(error, c.error) << c.disposition << " " << c.exists;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    struct stat s;
    std::string utf8 = wideToUtf8(name.c_str());
    LONGLONG size = stat(utf8.c_str(), &s) == 0 ? s.st_size : -1;
    EXPECT_EQ(size, c.sizeAfter) << c.disposition << " " << c.exists;
  }
  TempDir dir;
  // Here the parent directory is missing, which is told apart from a missing file in an existing
  // directory.
  EXPECT_EQ(CreateFileW(dir.wide("no/such").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(HostFile, ReadWriteSeekWith64BitOffsets) {
  TempDir dir;
  std::u16string name = dir.wide("big");
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
  LARGE_INTEGER far, position, size;
  // The offset is 5368709120; cut to 32 bits it would become 1073741824, and the position check
  // below would fail.
  far.QuadPart = 5LL << 30;  // past 4 GB
  ASSERT_TRUE(SetFilePointerEx(h, far, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, far.QuadPart);
  DWORD done = 0;
  // Writing beyond the end stretches the file to 5368709124 bytes.
  ASSERT_TRUE(WriteFile(h, "tail", 4, &done, nullptr)) << GetLastError();
  EXPECT_EQ(done, 4u);
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, far.QuadPart + 4);
  LARGE_INTEGER back;
  // Four bytes before the end is offset 5368709120 again, where the text starts.
  back.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, back, &position, FILE_END));
  // The zero fill supplies the terminator that the string comparison needs after the 4 bytes read.
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(h, buffer, 8, &done, nullptr));
  EXPECT_EQ(done, 4u);
  EXPECT_STREQ(buffer, "tail");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, buffer, 8, &done, nullptr));
  EXPECT_EQ(done, 0u);
  back.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, back, &position, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  far.QuadPart = 3;
  // The new position may be left out. SetEndOfFile then cuts at the current position, which leaves
  // 3 bytes.
  ASSERT_TRUE(SetFilePointerEx(h, far, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 3);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(nullptr, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HostFile, FifoOpensWithoutBlocking) {
  TempDir dir;
  std::u16string name = dir.wide("fifo");
  ASSERT_EQ(mkfifo(wideToUtf8(name.c_str()).c_str(), 0600), 0);
  // No writer: opening for reading must not wait.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), FILE_TYPE_PIPE);
  CloseHandle(h);
  // No reader: opening for writing fails at once.
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // POSIX answers ENXIO when a FIFO without a reader is opened for writing without blocking; the
  // caller sees this error.
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
}

TEST(HostFile, DirectoriesNeedBackupSemantics) {
  TempDir dir;
  std::u16string name = utf8ToWide(dir.path.c_str());
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The same open as above, with only the flag added, now succeeds.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(name.c_str()));
}

// Reads at most 64 bytes, enough for the short texts used here. A file that cannot be opened gives
// "(none)", which keeps it distinct from an empty one.
static std::string contentOf(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "(none)";
  char buffer[64];
  size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  return std::string(buffer, n);
}

// The replacement takes the replaced file's name in one rename, with the
// replaced file's permission bits; anything but a writable regular file is
// left alone, and so is the replacement.
TEST(HostFile, ReplaceKeepsTheReplacedPermissions) {
  TempDir dir;
  std::string target = dir.path + "/image", part = dir.path + "/image.part";
  makeFile(dir.wide("image"), "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  makeFile(dir.wide("image.part"), "new");
  // The two files get different modes, so the 0640 found afterwards can only have been carried
  // over from the replaced file.
  ASSERT_EQ(chmod(part.c_str(), 0600), 0);
  ASSERT_TRUE(ReplaceFileW(dir.wide("image").c_str(), dir.wide("image.part").c_str(), nullptr, 0, nullptr, nullptr));
  struct stat s;
  ASSERT_EQ(stat(target.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_NE(access(part.c_str(), F_OK), 0);

  // One replacement serves all the refusals below, because each refusal has to leave it in place.
  makeFile(dir.wide("image.part"), "newer");
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((dir.path + "/folder").c_str(), 0777), 0);
  struct {
    const char *replaced;
    DWORD error;
  } refusals[] = {{"missing", ERROR_FILE_NOT_FOUND}, {"fifo", ERROR_ACCESS_DENIED}, {"folder", ERROR_ACCESS_DENIED}};
  for (auto &r : refusals) {
    EXPECT_FALSE(ReplaceFileW(dir.wide(r.replaced).c_str(), dir.wide("image.part").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), r.error) << r.replaced;
    EXPECT_EQ(contentOf(part), "newer") << r.replaced;
  }
  // Asking for a backup copy is refused even though both files are fit for replacement.
  EXPECT_FALSE(ReplaceFileW(dir.wide("image").c_str(), dir.wide("image.part").c_str(), dir.wide("backup").c_str(), 0,
                            nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(contentOf(target), "new");

  // A read-only file is not replaced (as root too: the child gives up root).
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  TqChildResult child = tqRunChild([&] {
    // The directory was opened to everyone so that the child can create files in it without root.
    // Exit codes 2 to 6 tell which step failed, and _exit skips destructors, so these exits do not
    // remove the directory the parent still uses.
    if (!tqBecomeUnprivileged()) _exit(2);
    std::string locked = dir.path + "/locked", fresh = dir.path + "/fresh";
    makeFile(utf8ToWide(locked.c_str()), "kept");
    makeFile(utf8ToWide(fresh.c_str()), "fresh");
    if (chmod(locked.c_str(), 0444) != 0) _exit(3);
    // A rename needs write permission on the directory, not on the file, and would succeed here.
    // The refusal therefore has to come from a check of the replaced file itself.
    if (ReplaceFileW(utf8ToWide(locked.c_str()).c_str(), utf8ToWide(fresh.c_str()).c_str(), nullptr, 0, nullptr, nullptr))
      _exit(4);
    if (GetLastError() != ERROR_ACCESS_DENIED) _exit(5);
    if (contentOf(locked) != "kept" || contentOf(fresh) != "fresh") _exit(6);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST(HostFile, AttributesTellDevicesApart) {
  TempDir dir;
  makeFile(dir.wide("file"), "x");
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0666), 0);
  // A FIFO counts as a device by its attributes, although GetFileType calls an open one a pipe.
  struct {
    std::u16string name;
    DWORD kind;   // the attributes besides the read-only one
  } cases[] = {{dir.wide("file"), FILE_ATTRIBUTE_NORMAL},
               {dir.wide("fifo"), FILE_ATTRIBUTE_DEVICE},
               {u"/dev/null", FILE_ATTRIBUTE_DEVICE},
               {utf8ToWide(dir.path.c_str()), FILE_ATTRIBUTE_DIRECTORY}};
  for (auto &c : cases) EXPECT_EQ(GetFileAttributesW(c.name.c_str()) & ~(DWORD)FILE_ATTRIBUTE_READONLY, c.kind);
}
