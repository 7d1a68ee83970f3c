// The image file routines of the snapshot writer and the loader, and the
// header the writer builds from a loaded heap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "exImage.h"
#include "hostError.h"
#include "hostFile.h"
#include "loadFiles.h"
#include "mmBoot.h"
#include "mmImage.h"
#include "ntImage.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "tqtest.h"

namespace {

std::u16string wide(const std::string &s) { return utf8ToWide(s.c_str()); }

}  // namespace

TEST(ImageFiles, WriteReadAndSize) {
  std::string path = loadTempPath("files.im");
  Bytes data = pattern(100000, 5);
  uint32_t error = 99;
  HANDLE out = ntOpenImageFile(wide(path).c_str(), true, &error);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  EXPECT_EQ(0u, error);
  EXPECT_EQ(100000u, ntWriteFully(out, data.data(), 100000, &error));
  EXPECT_EQ(0u, error);
  // Until it is finished the image is written beside the name.
  EXPECT_NE(0, access(path.c_str(), F_OK));
  EXPECT_EQ(0, access((path + ".part").c_str(), F_OK));
  EXPECT_EQ(0u, ntFinishImageFile(out, wide(path).c_str(), 0, 100000));
  EXPECT_FALSE(ntImageFileIsOpen());
  EXPECT_NE(0, access((path + ".part").c_str(), F_OK));
  struct SizeCase {
    uint32_t size;
    bool equal;
  } sizes[] = {{100000, true}, {99999, false}, {100001, false}, {0, false}};
  for (SizeCase &c : sizes) EXPECT_EQ(c.equal, ntFileHasSize(wide(path).c_str(), c.size)) << c.size;

  HANDLE in = ntOpenImageFile(wide(path).c_str(), false, &error);
  ASSERT_NE(INVALID_HANDLE_VALUE, in);
  Bytes back(60000);
  EXPECT_EQ(60000u, ntReadFully(in, back.data(), 60000, &error));
  EXPECT_EQ(0u, error);
  EXPECT_EQ(0, memcmp(back.data(), data.data(), 60000));
  // At the end of the file a read answers what was left.
  EXPECT_EQ(40000u, ntReadFully(in, back.data(), 60000, &error));
  EXPECT_EQ(0u, error);
  EXPECT_EQ(0, memcmp(back.data(), data.data() + 60000, 40000));
  EXPECT_EQ(0u, ntReadFully(in, back.data(), 60000, &error));
  // Opening another image file closes this one: the new descriptor is the
  // lowest free one, the one just given back.
  int before = hostFileDescriptor(in);
  HANDLE again = ntOpenImageFile(wide(path).c_str(), false, &error);
  ASSERT_NE(INVALID_HANDLE_VALUE, again);
  EXPECT_EQ(before, hostFileDescriptor(again));
  EXPECT_EQ(0u, ntCloseImageFile(again));
  unlink(path.c_str());
}

// A snapshot's file replaces the image named only once it is complete and
// of the size written, keeping the replaced file's permission bits; every
// failure removes the temporary file and leaves the named file as it was.
TEST(ImageFiles, SnapshotFileReplacesTheImageWhole) {
  std::string path = loadTempPath("whole.im"), part = path + ".part";
  Bytes previous = pattern(3000, 1), data = pattern(5000, 2);
  struct Case {
    const char *title;
    bool exists;           // the named image exists before
    bool leftover;         // a temporary file of an interrupted snapshot exists before
    uint32_t writeError;   // given to ntFinishImageFile
    int64_t sizeOffset;    // bytes given minus bytes written
    uint32_t answer;
  } cases[] = {
    {"replaces", true, false, 0, 0, 0},
    {"creates", false, false, 0, 0, 0},
    {"replaces a leftover temporary file", true, true, 0, 0, 0},
    {"write error", true, false, ERROR_DISK_FULL, 0, ERROR_DISK_FULL},
    {"size differs", true, false, 0, 1, NtImageSizeDiffers},
    {"size past 2^31", true, false, 0, 0x80000000ll, NtImageSizeDiffers},
  };
  for (const Case &c : cases) {
    unlink(path.c_str());
    if (c.exists) {
      writeBytes(path, previous);
      ASSERT_EQ(0, chmod(path.c_str(), 0604));
    }
    if (c.leftover) writeBytes(part, pattern(9000, 3));
    uint32_t error = 99;
    HANDLE out = ntOpenImageFile(wide(path).c_str(), true, &error);
    ASSERT_NE(INVALID_HANDLE_VALUE, out) << c.title;
    EXPECT_EQ(data.size(), ntWriteFully(out, data.data(), (uint32_t)data.size(), &error)) << c.title;
    EXPECT_EQ(c.answer, ntFinishImageFile(out, wide(path).c_str(), c.writeError, data.size() + c.sizeOffset)) << c.title;
    EXPECT_FALSE(ntImageFileIsOpen()) << c.title;
    EXPECT_NE(0, access(part.c_str(), F_OK)) << c.title << ": no temporary file is left";
    bool replaced = c.answer == 0;
    if (replaced || c.exists) {
      EXPECT_EQ(replaced ? data : previous, readBytes(path)) << c.title;
    } else {
      EXPECT_NE(0, access(path.c_str(), F_OK)) << c.title;
    }
    struct stat st;
    if (c.exists && stat(path.c_str(), &st) == 0) {
      EXPECT_EQ(0604u, st.st_mode & 0777) << c.title;
    }
  }
  // A folder, a device and a read-only file are refused before a byte is
  // written (the read-only file in a child that is not root).
  uint32_t error = 0;
  for (const char *refused : {"/tmp", "/dev/null"}) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, ntOpenImageFile(wide(refused).c_str(), true, &error)) << refused;
    EXPECT_EQ((uint32_t)ERROR_ACCESS_DENIED, error) << refused;
    EXPECT_NE(0, access((std::string(refused) + ".part").c_str(), F_OK)) << refused;
  }
  std::string folder = loadTempPath("lockedfolder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
  ASSERT_EQ(0, chmod(folder.c_str(), 0777));
  TqChildResult r = tqRunChild([&] {
    if (!tqBecomeUnprivileged()) _exit(2);
    std::string locked = folder + "/locked.im";
    writeBytes(locked, previous);
    if (chmod(locked.c_str(), 0444) != 0) _exit(3);
    uint32_t e = 0;
    if (ntOpenImageFile(wide(locked).c_str(), true, &e) != INVALID_HANDLE_VALUE || e != ERROR_ACCESS_DENIED) _exit(4);
    if (access((locked + ".part").c_str(), F_OK) == 0) _exit(5);
  });
  EXPECT_EQ(0, r.status) << r.err;
  system(("rm -rf " + folder).c_str());
  unlink(path.c_str());
}

TEST(ImageFiles, Failures) {
  uint32_t error = 0;
  EXPECT_EQ(INVALID_HANDLE_VALUE, ntOpenImageFile(u"/nonexistent/x.im", false, &error));
  EXPECT_EQ((uint32_t)ERROR_PATH_NOT_FOUND == error || (uint32_t)ERROR_FILE_NOT_FOUND == error, true) << error;
  EXPECT_FALSE(ntFileHasSize(u"/nonexistent/x.im", 0));
  // A full device takes nothing.
  HANDLE full = CreateFileW(u"/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, full);
  uint8_t bytes[4096] = {};
  EXPECT_EQ(0u, ntWriteFully(full, bytes, sizeof bytes, &error));
  EXPECT_EQ((uint32_t)ERROR_DISK_FULL, error);
  CloseHandle(full);
  // Sizes are compared as signed 32-bit values widened to 64 bits.
  std::string big = loadTempPath("sparse.im");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_LARGEFILE, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate64(fd, 0x80000000ll));
  close(fd);
  EXPECT_FALSE(ntFileHasSize(wide(big).c_str(), 0x80000000u));
  unlink(big.c_str());
}

// The header the writer builds from a loaded kit image repeats the fields
// the load did not change, with the writer's own constants.
TEST(ImageFiles, HeaderWrittenFromTheLoadedHeap) {
  for (const char *options : {"--new --large 64", "--perm --fixed 64"}) {
    std::string image = loadTempPath("written.im"), out = loadTempPath("header.bin");
    TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " + options +
                          " " + tqSourcePath("tests/images/Strings.som"));
    ASSERT_EQ(0, k.status) << k.err;
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      if (!openImage(wide(image).c_str(), true) || !mmInitSpaces()) _exit(10);
      mmBootAfterRead();
      uint32_t error;
      HANDLE f = ntOpenImageFile(wide(out).c_str(), true, &error);
      if (f == INVALID_HANDLE_VALUE || mmWriteImageHeader(2, f) != 0) _exit(11);
      if (ntFinishImageFile(f, wide(out).c_str(), 0, 512) != 0) _exit(13);
      HANDLE full = CreateFileW(u"/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (mmWriteImageHeader(0, full) != ERROR_DISK_FULL) _exit(12);
    });
    ASSERT_EQ(0, r.status) << r.err;
    Bytes stored = readBytes(image), written = readBytes(out);
    ASSERT_EQ(512u, written.size());
    auto word = [](const Bytes &b, uint32_t at) {
      return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
    };
    EXPECT_EQ(0, memcmp(stored.data(), written.data(), 40)) << "launcher and magic";
    EXPECT_EQ(0, memcmp(stored.data() + 68, written.data() + 68, 4)) << "image release";
    EXPECT_EQ(0, memcmp(stored.data() + 310, written.data() + 310, 101)) << "herald";
    const uint32_t constants[][2] = {{40, 9}, {41, 4}, {42, 2}, {43, 0}, {44, 1}, {72, 72}, {73, 47},
                                    {74, 73}, {411, 'D'}, {479, 0}};
    for (auto &c : constants) EXPECT_EQ(c[1], written[c[0]]) << c[0];
    EXPECT_EQ(0x90 | (stored[75] & 15), written[75]);
    EXPECT_EQ(stored[45], written[45]);
    EXPECT_EQ('\n', written[478]);
    for (uint32_t at : {56u, 60u, 64u, 76u, 80u, 84u, 88u, 92u, 96u, 104u, 112u, 124u, 160u, 164u, 168u, 172u,
                        176u, 180u, 184u, 188u, 192u, 196u, 204u, 208u, 212u, 224u})
      EXPECT_EQ(word(stored, at), word(written, at)) << options << " field " << at;
    // Large space always has its one free chunk's descriptor.
    EXPECT_EQ(word(stored, 100) ? word(stored, 100) : 20, word(written, 100));
    EXPECT_EQ(64u, word(written, 128));
    EXPECT_EQ(0xF6D10000u, word(written, 200));
    EXPECT_EQ(0u, word(written, 144));
    // The load added the headroom segment.
    EXPECT_EQ(word(stored, 120) + 1, word(written, 120));
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 508; i += 2) sum += written[i] + written[i + 1] * 65536u;
    EXPECT_EQ(sum, word(written, 508));
    unlink(image.c_str());
    unlink(out.c_str());
  }
}
