// The engine must be a 32-bit i386 executable with IA-32 semantics.
#include <gtest/gtest.h>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "tqtest.h"

TEST(Target, EngineIsA32BitI386Elf) {
  std::ifstream in(tqBuildPath("tesquan"), std::ios::binary);
  ASSERT_TRUE(in.good());
  unsigned char ident[20] = {};
  in.read(reinterpret_cast<char *>(ident), sizeof ident);
  EXPECT_EQ(0, memcmp(ident, "\x7f" "ELF", 4));
  EXPECT_EQ(1, ident[4]);                       // ELFCLASS32
  EXPECT_EQ(3, ident[18] | (ident[19] << 8));   // EM_386
  EXPECT_EQ(4u, sizeof(void *));
}

// Reports name the engine's source files relative to the source tree: the
// engine's read-only data holds such names and none under the absolute
// path of the tree it was built from.
TEST(Target, ReportsNameSourceFilesRelativeToTheTree) {
  TQ_SKIP_UNDER_SANITIZER("the sanitizers\' own records name the source files by their absolute paths");
  std::string rodata = tqTempPath("tqrodata-" + std::to_string(getpid()));
  TqRunResult r = tqRun("objcopy -O binary --only-section=.rodata " + tqBuildPath("tesquan") + " " + rodata);
  ASSERT_EQ(0, r.status) << r.err;
  std::ifstream in(rodata, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  unlink(rodata.c_str());
  std::string data = s.str();
  EXPECT_NE(std::string::npos, data.find(std::string(1, '\0') + "src/mman/mmLoad.cpp" + '\0'));
  EXPECT_EQ(std::string::npos, data.find(tqSourcePath("src/")));
}
