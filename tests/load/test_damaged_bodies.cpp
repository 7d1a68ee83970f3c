// 4 KB of zeros anywhere in the data of a kit image: the loader refuses
// the image, or it runs; a method of the image that then cannot be
// translated keeps its report, code and status, and the report adds that
// the image may be damaged.  No window ends the engine by a signal.
#include <gtest/gtest.h>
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
