#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "hostError.h"
#include "hostFile.h"

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/hostfile-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() {
    std::string command = "rm -rf " + path;
    if (system(command.c_str()) != 0) ADD_FAILURE() << command;
  }
  std::u16string wide(const char *name) const { return utf8ToWide((path + "/" + name).c_str()); }
};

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
    DWORD error;
    LONGLONG sizeAfter;  // -1: no file
  };
  static const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, 0},           {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1}, {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},          {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::u16string name = dir.wide("f\u00E9.dat");
    if (c.exists) makeFile(name, "12345");
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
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
  far.QuadPart = 5LL << 30;  // past 4 GB
  ASSERT_TRUE(SetFilePointerEx(h, far, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, far.QuadPart);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "tail", 4, &done, nullptr)) << GetLastError();
  EXPECT_EQ(done, 4u);
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, far.QuadPart + 4);
  LARGE_INTEGER back;
  back.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, back, &position, FILE_END));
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
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
}

TEST(HostFile, DirectoriesNeedBackupSemantics) {
  TempDir dir;
  std::u16string name = utf8ToWide(dir.path.c_str());
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(name.c_str()));
}
