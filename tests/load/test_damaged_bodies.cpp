// 4 KB of zeros anywhere in the data of a kit image: the loader refuses
// the image, or it runs; a method of the image that then cannot be
// translated keeps its report, code and status, and the report adds that
// the image may be damaged.  No window ends the engine by a signal.
#include <gtest/gtest.h>
#include <algorithm>
#include <unistd.h>
#include "loadFiles.h"
#include "tqtest.h"

TEST(DamagedBodies, TranslationFailuresPointToTheImage) {
  std::string kit = loadTempPath("damagedkit.im"), damaged = loadTempPath("damaged.im");
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + kit + " " +
                        tqSourcePath("tests/images/Strings.som"));
  ASSERT_EQ(0, k.status) << k.err;
  Bytes good = readBytes(kit);
  ASSERT_GT(good.size(), 8192u);
  const std::string failure = "unexpected translation failure (selector '";
  int seen = 0;
  for (size_t at = 512; at + 4096 <= good.size(); at += 2048) {
    Bytes b = good;
    std::fill(b.begin() + at, b.begin() + at + 4096, 0);
    writeBytes(damaged, b);
    TqRunResult r = tqRun("WININI=/dev/null timeout -k 5 30 " + tqBuildPath("tesquan") + " " + damaged + " Strings");
    EXPECT_LT(r.status, 124) << "zeros at " << at << ": the engine ended by a signal or a hang\n" << r.err;
    size_t report = r.err.find(failure);
    if (report == std::string::npos) continue;
    seen++;
    size_t line = r.err.find("\n", report);
    EXPECT_EQ(0u, r.err.compare(line, 27, "\nThe image may be damaged.\n")) << "zeros at " << at << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Caused by a virtual machine bug.\n")) << "zeros at " << at << "\n" << r.out;
    EXPECT_EQ(6, r.status) << "zeros at " << at << "\n" << r.err;
  }
  // The loader's own checks refuse most of these images before anything
  // runs; those that load and fail in the translator say so.
  RecordProperty("translationFailures", seen);
  unlink(kit.c_str());
  unlink(damaged.c_str());
}

// A block's indirection vector replaced by damage: a SmallInteger, a
// Character or nil where the copied vector was, or an element past its end.
// The block's access reports the instruction as a bad bytecode (the
// library's fault line, status 1) instead of following the word.
TEST(DamagedBodies, AVectorThatIsNoneIsReported) {
  std::string source = loadTempPath("Vec.som"), kit = loadTempPath("vec.im"), damaged = loadTempPath("vecbad.im");
  const std::string text = "Vec = (\n  run = (\n    | x |\n    x := 40.\n    [:y | x := x + y] value: 2.\n"
                           "    x println\n  )\n)\n";
  writeBytes(source, Bytes(text.begin(), text.end()));
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + kit + " " + source);
  ASSERT_EQ(0, k.status) << k.err;
  Bytes good = readBytes(kit);
  // the block: copied vector into temporary 1, x := x + y, ^x
  const Bytes block = {203, 1, 77, 217, 0x10, 16, 160, 220, 0x10, 217, 0x10, 101};
  auto at = std::search(good.begin(), good.end(), block.begin(), block.end());
  ASSERT_NE(good.end(), at);
  ASSERT_EQ(good.end(), std::search(at + 1, good.end(), block.begin(), block.end()));
  size_t offset = at - good.begin();
  struct Row {
    const char *what;
    size_t index;          // into the block
    Bytes bytes;
  } rows[] = {
    {"SmallInteger 0 for the vector", 0, {73, 64}},
    {"Character A for the vector", 0, {215, 65}},
    {"nil for the vector", 0, {70, 64}},
    {"element 15 of a vector of 1", 4, {0x1F}},
    {"store into element 15 of a vector of 1", 8, {0x1F}},
  };
  TqRunResult r = tqRun("WININI=/dev/null " + tqBuildPath("tesquan") + " " + kit + " Vec");
  EXPECT_EQ("42\n", r.out);
  for (const Row &row : rows) {
    Bytes b = good;
    std::copy(row.bytes.begin(), row.bytes.end(), b.begin() + offset + row.index);
    writeBytes(damaged, b);
    r = tqRun("WININI=/dev/null timeout -k 5 30 " + tqBuildPath("tesquan") + " " + damaged + " Vec");
    const char *report = row.index == 8 ? "Bad bytecode 8 in a block of Vec." : "Bad bytecode 4 in a block of Vec.";
    EXPECT_EQ(1, r.status) << row.what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(report)) << row.what << "\n" << r.err;
  }
  unlink(source.c_str());
  unlink(kit.c_str());
  unlink(damaged.c_str());
}
